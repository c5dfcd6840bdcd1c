// "installer-hooks": shows which Claude Code settings files would change and,
// with "--ecrire", installs the hooks, the status line and the skill.
#include <fmt/format.h>

#include "outil.h"
#include "plateforme.h"
#include "relais_hooks.h"
#include "systeme/systeme.h"

namespace tovani::outil {

int InstallerHooks(const Arguments& a) {
  // The installed commands run this very executable (quoted by the settings package).
  auto outil = CheminExecutable();
  if (!outil) {
    fmt::print(stderr, "{}\n", outil.error().message);
    return 1;
  }
  const fs::path maison = systeme::Maison();

  auto fichiers = FichiersAChanger(*outil, maison);
  if (!fichiers) {
    fmt::print(stderr, "{}\n", fichiers.error().message);
    return 1;
  }
  for (const auto& f : *fichiers) fmt::print("{}\n", f.string());

  if (a.empty() || a[0] != "--ecrire") {
    fmt::print("(aperçu : tovani installer-hooks --ecrire pour écrire)\n");
    return 0;
  }
  auto ecrits = Installer(*outil, maison);
  if (!ecrits) {
    fmt::print(stderr, "{}\n", ecrits.error().message);
    return 1;
  }
  fmt::print("Hooks et ligne d'état posés dans {} fichier(s), sauvegarde à côté de chaque settings.json.\n", *ecrits);
  return 0;
}

}  // namespace tovani::outil
