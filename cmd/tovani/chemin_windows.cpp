/*
 * Gets the running executable's path from the system layer and reports an empty one as an error.
 */
#include "plateforme.h"
#include "systeme/natif_windows.h"

namespace tovani::outil {

Resultat<std::filesystem::path> CheminExecutable() {
  auto p = systeme::natif::ExecutableCourant();
  if (p.empty()) return echec("chemin de l'outil inconnu");
  return p;
}

}  // namespace tovani::outil
