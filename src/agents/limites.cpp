// The accounts' usage limits that Claude Code's status line reports: kept
// per account, shown on each of its agents, saved to limites.json.
#include "agents/interne.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::agents::detail {

bool noterLimites(Etat& e, std::string_view statut, std::string_view config) {
  const auto jetons = Jetons(statut);
  if (!jetons) return false;
  const auto compte = Compte(config);
  {
    std::lock_guard v(e.mu);
    const auto it = e.jetons.find(compte);
    const std::optional<tovani::Jetons> avant =
        it == e.jetons.end() ? std::nullopt : std::optional<tovani::Jetons>(it->second);
    if (memesJetons(avant, jetons)) return false;
    e.jetons[compte] = *jetons;
    e.Modifie();
  }
  rafraichirPlusTard(e, true);
  enregistrerLimites(e);
  return true;
}

void enregistrerLimites(Etat& e) {
  std::string texte;
  {
    std::lock_guard v(e.mu);
    texte = json::Encoder(e.jetons);  // a map: keys sorted
  }
  const auto chemin = e.dossier / std::string(nomLimites);
  if (auto r = systeme::EcrireAtomique(chemin, texte, permissionFichier); !r) {
    journal::Log("agents : {} non enregistré : {}", nomLimites, r.error().message);
  }
}

}  // namespace tovani::agents::detail
