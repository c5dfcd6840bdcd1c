/*
 * Finds the running executable by reading the /proc/self/exe link, and turns a failed read into an
 * error message.
 */
#include <system_error>

#include "plateforme.h"

namespace tovani::outil {

Resultat<std::filesystem::path> CheminExecutable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::string m = "chemin de l'outil inconnu : ";
    m += ec.message();
    return echec(m);
  }
  return p;
}

}  // namespace tovani::outil
