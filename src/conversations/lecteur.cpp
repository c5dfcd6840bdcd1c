// The incremental reader: each call reads only what was appended since the
// previous one, so polling a long transcript costs only its growth.
#include <algorithm>
#include <fstream>

#include "conversations/conversations.h"
#include "conversations/interne.h"

namespace tovani::conversations {

namespace {
// Appended bytes are read and analysed piece by piece, so a first read of a
// long transcript never holds the whole file in memory.
constexpr std::size_t morceauLecture = 1 << 20;

// Room for the messages of a long read, judged from its first piece: as
// many again per byte for the rest, with an eighth more, so the list is not
// moved as it grows. The room never takes more memory than the bytes read
// take on disk, so a first piece dense in messages cannot reserve much more
// than the rest brings.
std::size_t prevision(std::size_t messages, std::uint64_t lus, std::uint64_t total) {
  const auto parOctet = static_cast<double>(messages) / static_cast<double>(lus);
  const auto estime = parOctet * static_cast<double>(total) * 9 / 8;
  const auto plafond = static_cast<double>(total / sizeof(MessageChat));
  return static_cast<std::size_t>(std::min(estime, plafond));
}
}  // namespace

struct Lecteur::Etat {
  std::uint64_t decalage = 0;  // bytes consumed, the partial line included
  detail::Flux flux;
  std::vector<MessageChat> messages;
  std::uint64_t versionTodo = 0;
  bool lu = false;  // Lire ran at least once
};

Lecteur::Lecteur(fs::path chemin, int maximum)
    : chemin_(std::move(chemin)), maximum_(maximum), etat_(std::make_unique<Etat>()) {}

Lecteur::~Lecteur() = default;

std::vector<MessageChat> Lecteur::Lire() {
  std::lock_guard verrou(mu_);
  auto& e = *etat_;
  e.lu = true;
  // A transcript that did not grow costs one stat, not an open.
  std::error_code ec;
  if (const auto taille = fs::file_size(chemin_, ec); !ec && taille == e.decalage) return {};
  std::ifstream fichier(chemin_, std::ios::binary);
  if (!fichier) return {};
  fichier.seekg(0, std::ios::end);
  const auto fin = fichier.tellg();
  if (!fichier || fin < 0) return {};
  const auto taille = static_cast<std::uint64_t>(fin);
  if (taille < e.decalage) {
    // Cut or replaced by a shorter file: start over, but a to-do list seen
    // before still stands until a new one is written.
    e.decalage = 0;
    e.flux.Recommencer();
    e.messages.clear();
  }
  if (e.decalage >= taille) return {};
  fichier.seekg(static_cast<std::streamoff>(e.decalage));
  if (!fichier) return {};

  std::vector<MessageChat> nouveaux;
  const auto todoAvant = e.flux.Todo();
  // Past the piece read, the margin that lets its lines be parsed in place.
  const auto lecture = static_cast<std::size_t>(std::min<std::uint64_t>(taille - e.decalage, morceauLecture));
  std::string morceau(lecture + detail::margeLecture(), '\0');
  // Read to the end, which may lie past the size seen if the file grows meanwhile.
  // A read error keeps what was consumed before it: offset and state agree.
  const auto total = taille - e.decalage;
  for (bool premier = true;
       fichier.read(morceau.data(), static_cast<std::streamsize>(lecture)) || fichier.gcount() > 0; premier = false) {
    const auto lus = static_cast<std::size_t>(fichier.gcount());
    e.flux.Ajouter(std::string_view(morceau.data(), lus), nouveaux, morceau.size() - lus);
    e.decalage += lus;
    if (fichier.eof() || fichier.bad()) break;
    if (premier && lus < total) nouveaux.reserve(prevision(nouveaux.size(), lus, total));
  }
  if (e.flux.Todo() != todoAvant) ++e.versionTodo;

  // Only the tail that can be kept is copied: a first read may bring thousands.
  auto garder = nouveaux.begin();
  if (maximum_ > 0 && nouveaux.size() > static_cast<std::size_t>(maximum_)) garder = nouveaux.end() - maximum_;
  e.messages.insert(e.messages.end(), garder, nouveaux.end());
  if (maximum_ > 0 && e.messages.size() > static_cast<std::size_t>(maximum_)) {
    e.messages.erase(e.messages.begin(), e.messages.end() - maximum_);
  }
  return nouveaux;
}

std::vector<MessageChat> Lecteur::Messages(std::size_t derniers) const {
  std::lock_guard verrou(mu_);
  const auto& m = etat_->messages;
  const auto n = std::min(derniers, m.size());
  return {m.end() - static_cast<std::ptrdiff_t>(n), m.end()};
}

std::optional<std::vector<tovani::Todo>> Lecteur::Todo() const {
  std::lock_guard verrou(mu_);
  const auto& t = etat_->flux.Todo();
  if (!t.aTodo) return std::nullopt;
  return t.todo;
}

std::optional<std::string> Lecteur::Tache() const {
  std::lock_guard verrou(mu_);
  return etat_->flux.Todo().tache;
}

std::optional<int> Lecteur::Avancement() const {
  std::lock_guard verrou(mu_);
  return detail::avancement(etat_->flux.Todo());
}

bool Lecteur::DejaLu() const {
  std::lock_guard verrou(mu_);
  return etat_->lu;
}

std::uint64_t Lecteur::VersionTodo() const {
  std::lock_guard verrou(mu_);
  return etat_->versionTodo;
}

}  // namespace tovani::conversations
