// The power manager: settings, keep-awake requests, the watch loop and the
// low-battery sequence.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "energie/interne.h"
#include "systeme/journal.h"
#include "systeme/taches.h"

namespace tovani::energie {

// Keeps one power state and lets two background tasks act on it. Settings change through Regler,
// which saves them and calls Appliquer; that queues the keep-awake wish for one worker, which
// passes it to the Eveil hook. The other task calls Verifier periodically, which publishes a
// changed state and starts the low-battery sequence. Hooks are plain members read without a lock,
// so set them before Demarrer. They are called with neither mu nor muDemandes held.
struct Gestion::Impl {
  std::mutex mu;  // r, dernier, arret
  fs::path fichier;
  detail::Reglages r;
  std::optional<tovani::Energie> dernier;
  bool arret = false;  // a low-battery sleep started during this discharge

  // Saves one at a time, each the newest settings, so an older one never
  // lands last.
  std::mutex muFichier;

  // Guards demandes alone, so queueing a wish never waits for a settings change.
  std::mutex muDemandes;
  std::condition_variable_any cvDemandes;
  std::deque<bool> demandes;

  std::atomic<bool> demarre{false};
  taches::Groupe taches;  // last: joined before the rest goes
};

Gestion::Gestion() : impl_(std::make_unique<Impl>()) {}

// The tasks use the hooks, so they must have ended before the members are destroyed.
Gestion::~Gestion() { Arreter(); }

std::unique_ptr<Gestion> Gestion::Nouvelle(const fs::path& dossier, Options options) {
  std::unique_ptr<Gestion> g(new Gestion());
  g->impl_->fichier = dossier / nomReglages;
  g->impl_->r = detail::LireReglages(g->impl_->fichier);
  // The lambda keeps its own copy of the path, since options ends with this call.
  g->Lire = [racine = options.alimentation] { return Alimentation(racine); };
  g->MettreEnVeille = [s = options.systeme] { energie::MettreEnVeille(s); };
  g->Eveil = energie::Eveil(options.systeme);
  return g;
}

void Gestion::Demarrer() {
  auto& i = *impl_;
  // A second call would otherwise start a second worker and a second watch.
  if (i.demarre.exchange(true)) return;
  // The keep-awake state belongs to one thread for its whole life.
  i.taches.Lancer([this, &i](std::stop_token arret) {
    for (;;) {
      bool voulu = false;
      {
        std::unique_lock verrou(i.muDemandes);
        // On a stop, this wait still returns true while requests remain, so the queue is drained
        // before the loop ends.
        if (!i.cvDemandes.wait(verrou, arret, [&i] { return !i.demandes.empty(); })) break;
        voulu = i.demandes.front();
        i.demandes.pop_front();
      }
      if (Eveil) Eveil(voulu);
    }
    // Releases keep-awake on the thread that took it, whatever the last request was.
    if (Eveil) Eveil(false);
  });
  Appliquer();
  i.taches.Lancer([this](std::stop_token arret) {
    if (!taches::Dormir(arret, delais.premiere)) return;
    do {
      Verifier();
    } while (taches::Dormir(arret, delais.periode));
  });
}

void Gestion::Arreter() { impl_->taches.Arreter(); }

tovani::Energie Gestion::Etat() {
  const Lecture l = Lire ? Lire() : Lecture{};
  detail::Reglages r;
  {
    std::lock_guard verrou(impl_->mu);
    r = impl_->r;
  }
  tovani::Energie e;
  e.Batterie = l.Batterie;
  e.Secteur = l.Secteur;
  e.AntiVeille = r.AntiVeille;
  e.SeuilArret = r.SeuilArret;
  // A missing reading counts as 100. With a threshold of 10 on battery, 10 gives true and 11 gives
  // false.
  e.EnVeilleBientot = !l.Secteur && r.SeuilArret >= l.Batterie.value_or(100);
  return e;
}

bool Gestion::AntiVeille() const {
  std::lock_guard verrou(impl_->mu);
  return impl_->r.AntiVeille;
}

void Gestion::Regler(std::optional<bool> antiVeille, std::optional<std::int64_t> seuil) {
  auto& i = *impl_;
  {
    std::lock_guard verrou(i.mu);
    if (antiVeille) i.r.AntiVeille = *antiVeille;
    if (seuil) i.r.SeuilArret = std::clamp(*seuil, seuilMin, seuilMax);
  }
  {
    // Lock order is muFichier, then mu; taking them the other way round elsewhere could deadlock.
    std::lock_guard fichier(i.muFichier);
    detail::Reglages r;
    {
      std::lock_guard verrou(i.mu);
      r = i.r;
    }
    // The values in memory stay when the file cannot be written.
    if (auto e = detail::EcrireReglages(i.fichier, r); !e) {
      journal::Log("énergie : {} non enregistré : {}", nomReglages, e.error().message);
    }
  }
  Appliquer();
}

void Gestion::Appliquer() {
  auto& i = *impl_;
  bool voulu = AntiVeille();
  if (!voulu && Connectes) voulu = Connectes() > 0;
  std::lock_guard verrou(i.muDemandes);
  // A full queue drops the new wish and keeps the older ones.
  if (i.demandes.size() >= capaciteDemandes) return;
  i.demandes.push_back(voulu);
  i.cvDemandes.notify_one();
}

void Gestion::Verifier() {
  auto& i = *impl_;
  const tovani::Energie e = Etat();
  bool publier = false;
  {
    std::lock_guard verrou(i.mu);
    // dernier starts empty, so the first check publishes.
    if (i.dernier != e) {
      i.dernier = e;
      publier = true;
    }
  }
  if (publier && Diffuser) Diffuser(e);

  if (e.Batterie && !e.Secteur && e.SeuilArret >= *e.Batterie) {
    {
      std::lock_guard verrou(i.mu);
      // Stays latched until a check sees mains: 10, then 8 on battery sleeps once; 8 on mains
      // rearms it.
      if (i.arret) return;
      i.arret = true;
    }
    // Whichever comes first, the agents' end or the guard, runs it once.
    auto fait = std::make_shared<std::atomic<bool>>(false);
    auto dormir = [this, fait] {
      if (fait->exchange(true) || impl_->taches.Arrete()) return;
      if (Notifier) Notifier(std::string(pushVeille));
      // Turns the setting off and saves it, so it is still off after waking.
      Regler(false, std::nullopt);
      if (MettreEnVeille) MettreEnVeille();
    };
    if (!PrevenirAgents) {
      dormir();
      return;
    }
    // Started before the agents are told, so the delay runs even if they never call back.
    i.taches.Lancer([dormir, garde = delais.garde](std::stop_token arret) {
      if (taches::Dormir(arret, garde)) dormir();
    });
    PrevenirAgents(dormir);
  } else if (e.Secteur) {
    std::lock_guard verrou(i.mu);
    i.arret = false;
  }
}

}  // namespace tovani::energie
