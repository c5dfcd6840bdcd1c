// Warning the agents before the PC sleeps or powers off, and waiting for
// them to finish their turn.
#include <algorithm>

#include "energie/energie.h"
#include "systeme/taches.h"

namespace tovani::energie {

namespace {

bool vivant(const Agent& a) { return !a.Session.empty(); }

bool aPrevenir(const Agent& a) {
  return vivant(a) && (a.Etat == etats::Travaille || a.Etat == etats::Attend || a.Etat == etats::Question ||
                       a.Etat == etats::Permission);
}

}  // namespace

std::vector<std::string> Prevenir(const Agents& a) {
  std::vector<std::string> ids;
  for (const auto& agent : a.Liste()) {
    if (!aPrevenir(agent)) continue;
    // A prompt on screen would take the warning as its answer.
    if (agent.Etat == etats::Question || agent.Etat == etats::Permission) a.Touches(agent.Session, {"Escape"});
    a.Coller(agent.Session, messageAgents, true);
    ids.push_back(agent.ID);
  }
  return ids;
}

bool AttendreAgents(const Agents& a, const std::vector<std::string>& ids, const Delais& d, std::stop_token arret) {
  if (!taches::Dormir(arret, d.avantSondage)) return false;
  for (int i = 0; i < d.sondages; ++i) {
    const auto liste = a.Liste();
    const bool occupe = std::any_of(liste.begin(), liste.end(), [&](const Agent& agent) {
      return agent.Etat == etats::Travaille && std::find(ids.begin(), ids.end(), agent.ID) != ids.end();
    });
    if (!occupe) return true;
    if (!taches::Dormir(arret, d.sondage)) return false;
  }
  return !arret.stop_requested();
}

int Ouverts(const std::vector<Agent>& liste) {
  return static_cast<int>(std::count_if(liste.begin(), liste.end(), [](const Agent& a) {
    return vivant(a) && a.Etat != etats::Arrete && a.Etat != etats::Termine;
  }));
}

}  // namespace tovani::energie
