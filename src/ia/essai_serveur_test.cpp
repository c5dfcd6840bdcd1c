/*
 * Serves scripted replies over a loopback socket. One thread accepts connections and hands each to
 * a thread of its own, which reads one request, records it, takes the next planned reply for its
 * path and sends it. Plans and records are shared under mu_, so a test may add replies while
 * requests run. Waits are cut into short slices so that fin_, set by the destructor, ends them. A
 * reply must be planned before its request is read, or the path answers 500.
 */
#include "ia/essai_serveur_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

#include "modeles/modeles.h"

namespace tovani::ia::essai {

namespace {

constexpr auto tic = std::chrono::milliseconds(20);

// Waits for input on fd; false when the server stops first.
bool attendre(int fd, const std::atomic<bool>& fin) {
  // A poll that times out gives 0, passes both tests below and loops, so a stop is noticed within
  // about one tic.
  while (!fin) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(tic.count()));
    if (n > 0) return true;
    if (n < 0) return false;
  }
  return false;
}

std::string minuscules(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for the negative values that bytes
  // above 127 can take as char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view raison(int statut) {
  switch (statut) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    default: return "Other";
  }
}

struct Message {
  std::string Content;
  static constexpr auto champs() { return std::tuple{json::champ("content", &Message::Content)}; }
};
struct Choix {
  Message Msg;
  static constexpr auto champs() { return std::tuple{json::champ("message", &Choix::Msg)}; }
};
struct Chat {
  std::vector<Choix> Choices;
  static constexpr auto champs() { return std::tuple{json::champ("choices", &Chat::Choices)}; }
};

}  // namespace

std::string ReponseChat(const std::string& contenu) { return json::Encoder(Chat{{Choix{Message{contenu}}}}); }

Agent UnAgent(std::string id, std::string nom, std::string dossier, std::optional<std::string> tache) {
  Agent a{};
  a.ID = std::move(id);
  a.Nom = std::move(nom);
  a.Dossier = std::move(dossier);
  a.Tache = std::move(tache);
  return a;
}

Serveur::Serveur() {
  ecoute_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so several servers can run at once; getsockname then
  // reads the number back.
  a.sin_port = 0;
  if (ecoute_ < 0 || ::bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ecoute_, 16) != 0) {
    throw std::runtime_error("serveur d'essai : écoute impossible");
  }
  socklen_t n = sizeof a;
  ::getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &n);
  port_ = ntohs(a.sin_port);
  // Started last, once the socket listens and port_ is set.
  accepteur_ = std::thread([this] { accepter(); });
}

Serveur::~Serveur() {
  // The order matters: the flag ends the waits, then joining the accepting thread guarantees that
  // connexions_ no longer grows while it is walked.
  fin_ = true;
  accepteur_.join();
  for (auto& t : connexions_) t.join();
  ::close(ecoute_);
}

void Serveur::Prevoir(const std::string& chemin, Prevue p) {
  std::lock_guard verrou(mu_);
  prevues_[chemin].push_back(std::move(p));
}

std::vector<Recue> Serveur::Recues() const {
  std::lock_guard verrou(mu_);
  return recues_;
}

void Serveur::accepter() {
  while (attendre(ecoute_, fin_)) {
    const int fd = ::accept(ecoute_, nullptr, nullptr);
    if (fd < 0) continue;
    connexions_.emplace_back([this, fd] {
      servir(fd);
      ::close(fd);
    });
  }
}

void Serveur::servir(int fd) {
  std::string lu;
  char tampon[4096];
  auto lire = [&] {
    if (!attendre(fd, fin_)) return false;
    const auto n = ::recv(fd, tampon, sizeof tampon, 0);
    if (n <= 0) return false;
    lu.append(tampon, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t finTete;
  // The head may arrive in several pieces, and the last piece may already hold part of the body,
  // so everything stays in lu.
  while ((finTete = lu.find("\r\n\r\n")) == std::string::npos) {
    if (!lire()) return;
  }
  Recue r;
  const std::string tete = lu.substr(0, finTete);
  const auto finLigne = tete.find("\r\n");
  const std::string premiere = tete.substr(0, finLigne);
  const auto e1 = premiere.find(' ');
  const auto e2 = premiere.find(' ', e1 + 1);
  r.methode = premiere.substr(0, e1);
  // For "GET /api/tags HTTP/1.1", e1 is 3 and e2 is 13, which leaves the 9 characters of
  // "/api/tags".
  r.chemin = premiere.substr(e1 + 1, e2 - e1 - 1);
  std::size_t i = finLigne == std::string::npos ? tete.size() : finLigne + 2;
  while (i < tete.size()) {
    auto j = tete.find("\r\n", i);
    // The last header has no line end of its own, because tete stops just before the blank line.
    if (j == std::string::npos) j = tete.size();
    const std::string ligne = tete.substr(i, j - i);
    if (const auto deux = ligne.find(':'); deux != std::string::npos) {
      auto valeur = ligne.substr(deux + 1);
      valeur.erase(0, valeur.find_first_not_of(' '));
      r.entetes[minuscules(ligne.substr(0, deux))] = valeur;
    }
    i = j + 2;
  }
  std::size_t longueur = 0;
  if (auto it = r.entetes.find("content-length"); it != r.entetes.end()) longueur = std::stoul(it->second);
  while (lu.size() < finTete + 4 + longueur) {
    if (!lire()) return;
  }
  r.corps = lu.substr(finTete + 4, longueur);

  Prevue p{500, "plus rien de prévu", {}, false};
  {
    std::lock_guard verrou(mu_);
    // Recorded before the answer goes out, so a client that has its reply finds its request in
    // Recues().
    recues_.push_back(r);
    auto& file = prevues_[r.chemin];
    if (!file.empty()) {
      p = file.front();
      file.pop_front();
    }
  }
  if (p.jamais) {
    // Until the client hangs up or the server stops.
    while (attendre(fd, fin_) && ::recv(fd, tampon, sizeof tampon, 0) > 0) {
    }
    return;
  }
  const auto echeance = std::chrono::steady_clock::now() + p.delai;
  while (!fin_ && std::chrono::steady_clock::now() < echeance) std::this_thread::sleep_for(tic);
  const std::string reponse = "HTTP/1.1 " + std::to_string(p.statut) + " " + std::string(raison(p.statut)) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(p.corps.size()) + "\r\nConnection: close\r\n\r\n" + p.corps;
  std::size_t envoye = 0;
  while (envoye < reponse.size()) {
    // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error instead of a signal that would end the process.
    const auto n = ::send(fd, reponse.data() + envoye, reponse.size() - envoye, MSG_NOSIGNAL);
    if (n <= 0) return;
    envoye += static_cast<std::size_t>(n);
  }
}

}  // namespace tovani::ia::essai
