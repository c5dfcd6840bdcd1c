// The host's side of power: the manager's callbacks, warning the agents and
// the clean shutdown.
#include "hote/interne.h"
#include "systeme/journal.h"

namespace tovani::hote {

namespace {

// The closures hold raw pointers to the two managers, so both must outlive every copy of this
// view, including the one a background task keeps.
energie::Agents vueAgents(Hote& h) {
  auto* s = h.Sessions.get();
  auto* a = h.Agents.get();
  return energie::Agents{
      [a] { return a->Liste(); },
      [s](const std::string& session, const std::vector<std::string>& touches) { return s->Touches(session, touches); },
      [s](const std::string& session, std::string_view texte, bool entree) { return s->Coller(session, texte, entree); },
  };
}

}  // namespace

void Hote::Impl::brancherEnergie() {
  energie::Gestion* e = h.Energie.get();
  Hote* hote = &h;
  e->Diffuser = [hote](const tovani::Energie& etat) { hote->Diffuser(MsgEnergie(etat)); };
  // Read at each use: the push service may be installed after the start.
  e->Notifier = [hote](const std::string& texte) { hote->Push->Energie(texte); };
  e->Connectes = [hote] { return hote->NombreClients(); };
  e->PrevenirAgents = [this](std::function<void()> ensuite) { prevenirAgents(std::move(ensuite)); };
  energie = [e] { return e->Etat(); };
  // The state is read back after Regler, so the caller gets the values kept rather than those
  // asked for: a threshold of 80 comes back as 50.
  reglerEnergie = [e](const MessageTelephone& m) -> Resultat<tovani::Energie> {
    e->Regler(m.AntiVeille, m.SeuilArret);
    return e->Etat();
  };
}

// With nobody to wait for, ensuite runs here before the return. Otherwise a task runs it once
// AttendreAgents returns true; on false it is dropped.
void Hote::Impl::prevenirAgents(std::function<void()> ensuite) {
  const auto agents = vueAgents(h);
  const auto ids = energie::Prevenir(agents);
  if (ids.empty()) {
    ensuite();
    return;
  }
  taches.Lancer([agents, ids, ensuite = std::move(ensuite), d = h.Energie->delais](std::stop_token arret) {
    if (energie::AttendreAgents(agents, ids, d, arret)) ensuite();
  });
}

int Hote::EteindreProprement() {
  // Counted before the warning goes out. When agents are being waited for, the count is returned
  // while the shutdown is still to come.
  const int ouverts = energie::Ouverts(Agents->Liste());
  impl_->prevenirAgents([this] {
    Push->Energie(std::string(energie::pushExtinction));
    // The notification has already gone out at this point, even on a host with no shutdown
    // function.
    if (!Eteindre) return;
    if (auto r = Eteindre(); !r) journal::Log("extinction impossible : {}", r.error().message);
  });
  return ouverts;
}

}  // namespace tovani::hote
