// The whole installation, as the host runs it at start and when an account is
// added, and as the companion tool's "installer-hooks --ecrire" runs it.
#include <algorithm>

#include "hooks/hooks.h"

namespace tovani::hooks {

namespace {

// Both passes read the same files: a bad one is reported once.
void ajouterEcartes(Bilan& bilan, const std::vector<Erreur>& ecartes) {
  for (const auto& e : ecartes) {
    const bool connu = std::any_of(bilan.Ignores.begin(), bilan.Ignores.end(),
                                   [&](const Erreur& i) { return i.message == e.message; });
    if (!connu) bilan.Ignores.push_back(e);
  }
}

void ajouterEcrits(Bilan& bilan, const Bilan& passe) {
  bilan.Ecrits.insert(bilan.Ecrits.end(), passe.Ecrits.begin(), passe.Ecrits.end());
}

}  // namespace

Bilan Installer(const fs::path& outil, const fs::path& maison, Instant quand) {
  Bilan bilan;

  auto hooks = PlanHooks(outil, maison);
  ajouterEcartes(bilan, hooks.Ecartes);
  auto ecritHooks = Ecrire(hooks.Plans, quand);
  ajouterEcrits(bilan, ecritHooks);
  if (!ecritHooks.Issue) {
    bilan.Issue = ecritHooks.Issue;
    return bilan;
  }

  // Planned only now, over the text the hooks pass wrote.
  auto statut = PlanStatut(outil, maison);
  ajouterEcartes(bilan, statut.Ecartes);
  auto ecritStatut = Ecrire(statut.Plans, quand);
  ajouterEcrits(bilan, ecritStatut);

  // A missing skill only loses the agents' guide: it does not fail the installation.
  auto skill = InstallerSkill(maison);
  ajouterEcrits(bilan, skill);
  if (!skill.Issue) bilan.Ignores.push_back(envelopper("skill", skill.Issue.error()));

  bilan.Issue = ecritStatut.Issue;
  return bilan;
}

}  // namespace tovani::hooks
