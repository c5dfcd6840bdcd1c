#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "sessions/emulateur.h"
#include "sessions/sessions.h"
#include "systeme/taches.h"

namespace tovani::sessions {

namespace {

constexpr std::size_t tailleLecture = 32768;

// Raised once, waited on with a time limit.
class Signal {
 public:
  void Lever() {
    std::lock_guard v(mu_);
    leve_ = true;
    cv_.notify_all();
  }
  bool Attendre(std::chrono::milliseconds d) {
    std::unique_lock v(mu_);
    return cv_.wait_for(v, d, [&] { return leve_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool leve_ = false;
};

struct Session {
  Session(Info i, std::uint64_t r, std::unique_ptr<console::Console> c)
      : info(std::move(i)), rang(r), con(std::move(c)), vt(info.Colonnes, info.Lignes) {}

  Info info;           // Lignes and Colonnes change under mu
  const std::uint64_t rang;  // opening order, for equal times
  std::mutex mu;       // guards the emulator and the size
  const std::unique_ptr<console::Console> con;
  detail::Emulateur vt;
  Signal finie;
  std::once_flag ferme;

  void fermerConsole() {
    std::call_once(ferme, [&] { (void)con->Fermer(); });
  }
};

}  // namespace

struct Gestion::Etat {
  mutable std::mutex mu;  // guards the map and the reserved names only
  std::map<std::string, std::shared_ptr<Session>> sessions;
  std::set<std::string> reserves;  // names being launched, not yet registered
  std::atomic<std::uint64_t> ouvertes{0};
  taches::Groupe taches;

  std::shared_ptr<Session> trouver(const std::string& nom) const {
    std::lock_guard v(mu);
    auto it = sessions.find(nom);
    return it == sessions.end() ? nullptr : it->second;
  }
};

namespace {

// Removal, whichever path ends the session first; the others find it gone.
void oublier(Gestion& g, Gestion::Etat& e, const std::shared_ptr<Session>& s) {
  {
    std::lock_guard v(e.mu);
    auto it = e.sessions.find(s->info.Nom);
    if (it == e.sessions.end() || it->second != s) return;
    e.sessions.erase(it);
  }
  s->finie.Lever();
  s->fermerConsole();
  if (g.SurFin) g.SurFin(s->info.Nom);
}

void lire(Gestion& g, Gestion::Etat& e, const std::shared_ptr<Session>& s) {
  auto tampon = std::make_unique<char[]>(tailleLecture);
  for (;;) {
    auto n = s->con->Read(std::span<char>(tampon.get(), tailleLecture));
    if (!n || *n == 0) break;
    std::string reponses;
    {
      std::lock_guard v(s->mu);
      s->vt.Recevoir(std::string_view(tampon.get(), *n));
      if (s->vt.AReponses()) reponses = s->vt.PrendreReponses();
    }
    // Outside the lock: the program may be slow to read its input.
    if (!reponses.empty()) (void)s->con->Write(reponses);
  }
  oublier(g, e, s);
}

void attendre(Gestion& g, Gestion::Etat& e, const std::shared_ptr<Session>& s, std::stop_token arret) {
  (void)s->con->Attendre();
  // Leave the reader time to drain the last output.
  taches::Dormir(arret, g.delais.vidange);
  oublier(g, e, s);
}

}  // namespace

Gestion::Gestion() : etat_(std::make_unique<Etat>()) {}

Gestion::~Gestion() {
  FermerTout();
  etat_->taches.Arreter();
}

Resultat<> Gestion::Ouvrir(const std::string& nom, std::vector<std::string> commande, std::string dossier,
                           std::vector<std::string> env, int colonnes, int lignes) {
  if (colonnes <= 0 || lignes <= 0) {
    colonnes = colonnesParDefaut;
    lignes = lignesParDefaut;
  }
  {
    // The name stays reserved across the launch, so that two openings of
    // one name cannot both register.
    std::lock_guard v(etat_->mu);
    if (etat_->sessions.contains(nom) || etat_->reserves.contains(nom))
      return echec("session déjà ouverte : " + nom);
    etat_->reserves.insert(nom);
  }
  auto liberer = [&] {
    std::lock_guard v(etat_->mu);
    etat_->reserves.erase(nom);
  };
  Resultat<std::unique_ptr<console::Console>> con =
      Lancer ? Lancer(console::Programme{std::move(commande), dossier, std::move(env), colonnes, lignes})
             : echec("aucun lanceur");
  if (con && !*con) con = echec("aucune console");
  if (!con) {
    liberer();
    return std::unexpected(con.error());
  }
  Info info{nom, std::chrono::system_clock::now(), std::move(dossier), lignes, colonnes, {}};
  auto s = std::make_shared<Session>(std::move(info), etat_->ouvertes++, std::move(*con));
  {
    std::lock_guard v(etat_->mu);
    etat_->reserves.erase(nom);
    etat_->sessions.emplace(nom, s);
  }
  Etat& e = *etat_;
  e.taches.Lancer([this, &e, s](std::stop_token) { lire(*this, e, s); });
  e.taches.Lancer([this, &e, s](std::stop_token arret) { attendre(*this, e, s, arret); });
  return {};
}

std::vector<Info> Gestion::Sessions() const {
  std::vector<std::shared_ptr<Session>> liste;
  {
    std::lock_guard v(etat_->mu);
    for (const auto& [nom, s] : etat_->sessions) liste.push_back(s);
  }
  std::ranges::sort(liste, [](const auto& a, const auto& b) {
    return a->info.Creee != b->info.Creee ? a->info.Creee < b->info.Creee : a->rang < b->rang;
  });
  std::vector<Info> infos;
  infos.reserve(liste.size());
  for (const auto& s : liste) {
    std::lock_guard v(s->mu);
    infos.push_back(s->info);
    infos.back().Titre = s->vt.Titre();
  }
  return infos;
}

bool Gestion::Existe(const std::string& nom) const { return etat_->trouver(nom) != nullptr; }

std::optional<std::string> Gestion::Ecran(const std::string& nom, std::uint64_t* changements) const {
  auto s = etat_->trouver(nom);
  if (!s) return std::nullopt;
  std::lock_guard v(s->mu);
  if (changements) *changements = s->vt.Changements();
  return s->vt.Ecran();
}

std::optional<Grille> Gestion::GrilleDe(const std::string& nom, std::uint64_t* changements) const {
  auto s = etat_->trouver(nom);
  if (!s) return std::nullopt;
  std::lock_guard v(s->mu);
  if (changements) *changements = s->vt.Changements();
  return s->vt.LireGrille();
}

std::optional<std::string> Gestion::GrilleJSON(const std::string& nom, std::uint64_t* changements) const {
  auto s = etat_->trouver(nom);
  if (!s) return std::nullopt;
  std::lock_guard v(s->mu);
  if (changements) *changements = s->vt.Changements();
  return s->vt.LireGrilleJSON();
}

std::optional<std::uint64_t> Gestion::Changements(const std::string& nom) const {
  auto s = etat_->trouver(nom);
  if (!s) return std::nullopt;
  return s->vt.Changements();
}

bool Gestion::Ecrire(const std::string& nom, std::string_view octets) {
  auto s = etat_->trouver(nom);
  return s && s->con->Write(octets).has_value();
}

bool Gestion::Redimensionner(const std::string& nom, int colonnes, int lignes) {
  if (colonnes < colonnesMin || lignes < lignesMin || colonnes > colonnesMax || lignes > lignesMax)
    return false;
  auto s = etat_->trouver(nom);
  if (!s) return false;
  std::lock_guard v(s->mu);
  if (s->info.Colonnes == colonnes && s->info.Lignes == lignes) return true;
  if (!s->con->Redimensionner(colonnes, lignes)) return false;
  s->vt.Redimensionner(colonnes, lignes);
  s->info.Colonnes = colonnes;
  s->info.Lignes = lignes;
  return true;
}

bool Gestion::Coller(const std::string& nom, std::string_view texte, bool entree) {
  if (!Existe(nom)) return false;
  std::string octets = detail::Emballer(texte);
  if (!octets.empty()) {
    if (!Ecrire(nom, octets)) return false;
    // Let the program take the paste in before Enter.
    std::this_thread::sleep_for(delais.collage);
  }
  if (entree) return Touches(nom, {"Enter"});
  return true;
}

bool Gestion::Touches(const std::string& nom, const std::vector<std::string>& touches) {
  auto s = etat_->trouver(nom);
  if (!s) return false;
  bool application;
  {
    std::lock_guard v(s->mu);
    application = s->vt.CurseurApplication();
  }
  for (std::size_t i = 0; i < touches.size(); ++i) {
    auto octets = Sequence(touches[i], application);
    if (!octets) return false;
    // Full-screen programs need distinct key events.
    if (i > 0) std::this_thread::sleep_for(delais.entreTouches);
    if (!s->con->Write(*octets)) return false;
  }
  return true;
}

void Gestion::Fermer(const std::string& nom) {
  auto s = etat_->trouver(nom);
  if (!s) return;
  s->fermerConsole();
  // A program that survives its kill must not keep its name forever.
  if (!s->finie.Attendre(delais.fermeture)) oublier(*this, *etat_, s);
}

void Gestion::FermerTout() {
  for (const auto& info : Sessions()) Fermer(info.Nom);
}

}  // namespace tovani::sessions
