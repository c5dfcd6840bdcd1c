/*
 * Merges the hook plan and the status-line plan into one list of files, and turns an installation
 * report into a count of written files or an error.
 */
#include <algorithm>
#include <cstdio>
#include "relais_hooks.h"

// The settings package does the work; this file only adapts its results.
#include "hooks/hooks.h"

namespace tovani::outil {

Resultat<std::vector<std::filesystem::path>> FichiersAChanger(const std::filesystem::path& outil,
                                                              const std::filesystem::path& maison) {
  std::vector<std::filesystem::path> fichiers;
  for (const auto& passe : {hooks::PlanHooks(outil, maison), hooks::PlanStatut(outil, maison)}) {
    for (const auto& p : passe.Plans) {
      // A file found in both plans is listed once, at its first place, hook files leading.
      if (std::find(fichiers.begin(), fichiers.end(), p.Fichier) == fichiers.end()) fichiers.push_back(p.Fichier);
    }
  }
  return fichiers;
}

Resultat<std::size_t> Installer(const std::filesystem::path& outil, const std::filesystem::path& maison) {
  hooks::Bilan b = hooks::Installer(outil, maison);
  // These messages are printed before the outcome is checked, so they show even when the
  // installation fails.
  for (const auto& e : b.Ignores) std::fprintf(stderr, "%s\n", e.message.c_str());
  if (!b.Issue) return std::unexpected(b.Issue.error());
  return b.Ecrits.size();
}

}  // namespace tovani::outil
