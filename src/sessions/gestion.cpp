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

using Horloge = std::chrono::steady_clock;

}  // namespace

namespace detail {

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

// The session's writers, one at a time, in the order they took their place.
class Ligne {
 public:
  std::uint64_t Prendre() {
    std::lock_guard v(mu_);
    return prochain_++;
  }
  // True once n is served, on this thread; false when closed, stopped or late.
  bool Attendre(std::uint64_t n, std::stop_token arret, Horloge::time_point echeance) {
    std::unique_lock v(mu_);
    if (!cv_.wait_until(v, arret, echeance, [&] { return servi_ == n || fermee_; })) return false;
    if (fermee_ || arret.stop_requested()) return false;
    titulaire_ = std::this_thread::get_id();
    return true;
  }
  // The line is already this thread's: its writes go on without a place.
  bool Tenue() {
    std::lock_guard v(mu_);
    return titulaire_ == std::this_thread::get_id();
  }
  void Rendre(std::uint64_t n) {
    std::lock_guard v(mu_);
    if (n < servi_) return;
    if (n != servi_) {
      rendus_.insert(n);  // gave up before its turn: skipped when it comes
      return;
    }
    titulaire_ = {};
    ++servi_;
    while (rendus_.erase(servi_) > 0) ++servi_;
    cv_.notify_all();
  }
  void Fermer() {
    std::lock_guard v(mu_);
    fermee_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t prochain_ = 1;  // 0 is no place
  std::uint64_t servi_ = 1;
  std::set<std::uint64_t> rendus_;
  std::thread::id titulaire_;
  bool fermee_ = false;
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
  Ligne ligne;

  void fermerConsole() {
    ligne.Fermer();
    std::call_once(ferme, [&] { (void)con->Fermer(); });
  }
};

}  // namespace detail

namespace {

using detail::Session;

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
  SignalerChangement();  // the list of screens changed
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
    // Answers to the program's queries go past the line: they are short, and
    // the program may wait for them before it reads a paste.
    if (!reponses.empty()) (void)s->con->Write(reponses, {{}, Horloge::now() + g.delais.ecriture});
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
  SignalerChangement();  // the list of screens changed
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

namespace {

// Runs one write unit holding the session's line: at once on the thread that
// already holds it, else after every writer that came before.
template <class F>
bool enTour(const Delais& d, Session& s, std::stop_token arret, F&& unite) {
  if (s.ligne.Tenue()) return unite();
  const auto n = s.ligne.Prendre();
  bool fait = s.ligne.Attendre(n, arret, Horloge::now() + d.tour) && unite();
  s.ligne.Rendre(n);
  return fait;
}

console::Borne borne(const Delais& d, std::stop_token arret) {
  return {std::move(arret), Horloge::now() + d.ecriture};
}

bool ecrireTouches(const Delais& d, Session& s, const std::vector<std::string>& touches, std::stop_token arret) {
  bool application;
  {
    std::lock_guard v(s.mu);
    application = s.vt.CurseurApplication();
  }
  for (std::size_t i = 0; i < touches.size(); ++i) {
    auto octets = Sequence(touches[i], application);
    if (!octets) return false;
    // Full-screen programs need distinct key events.
    if (i > 0 && !taches::Dormir(arret, d.entreTouches)) return false;
    if (!s.con->Write(*octets, borne(d, arret))) return false;
  }
  return true;
}

}  // namespace

Tour::Tour(Tour&& t) noexcept : session_(std::move(t.session_)), numero_(std::exchange(t.numero_, 0)) {}

Tour& Tour::operator=(Tour&& t) noexcept {
  if (this != &t) {
    if (session_) session_->ligne.Rendre(numero_);
    session_ = std::move(t.session_);
    numero_ = std::exchange(t.numero_, 0);
  }
  return *this;
}

Tour::~Tour() {
  if (session_) session_->ligne.Rendre(numero_);
}

Tour Gestion::PrendreTour(const std::string& nom) {
  Tour t;
  if (auto s = etat_->trouver(nom)) {
    t.numero_ = s->ligne.Prendre();
    t.session_ = std::move(s);
  }
  return t;
}

bool Gestion::AttendreTour(Tour& tour, std::stop_token arret) {
  return tour.session_ && tour.session_->ligne.Attendre(tour.numero_, std::move(arret), Horloge::now() + delais.tour);
}

bool Gestion::Ecrire(const std::string& nom, std::string_view octets, std::stop_token arret) {
  auto s = etat_->trouver(nom);
  if (!s) return false;
  return enTour(delais, *s, arret, [&] { return s->con->Write(octets, borne(delais, arret)).has_value(); });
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

bool Gestion::Coller(const std::string& nom, std::string_view texte, bool entree, std::stop_token arret) {
  auto s = etat_->trouver(nom);
  if (!s) return false;
  const std::string octets = detail::Emballer(texte);
  // The paste and its Enter are one unit: nothing typed in between.
  return enTour(delais, *s, arret, [&] {
    if (!octets.empty()) {
      if (!s->con->Write(octets, borne(delais, arret))) return false;
      // Let the program take the paste in before Enter.
      if (!taches::Dormir(arret, delais.collage)) return false;
    }
    return !entree || ecrireTouches(delais, *s, {"Enter"}, arret);
  });
}

bool Gestion::Touches(const std::string& nom, const std::vector<std::string>& touches, std::stop_token arret) {
  auto s = etat_->trouver(nom);
  if (!s) return false;
  return enTour(delais, *s, arret, [&] { return ecrireTouches(delais, *s, touches, arret); });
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
