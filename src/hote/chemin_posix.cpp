// Programs on the PATH, as a shell would find them.
#include <unistd.h>

#include <filesystem>

#include "hote/interne.h"
#include "systeme/systeme.h"

namespace tovani::hote {

bool surLeChemin(std::string_view programme) {
  const std::string chemin = systeme::Variable("PATH");
  std::size_t debut = 0;
  // "<=" lets a trailing empty entry through: with "/bin:", the second turn starts at 5, the
  // string's size, and tries the current folder.
  while (debut <= chemin.size()) {
    const auto fin = chemin.find(':', debut);
    // For the last entry fin is npos, and substr cuts the huge length at the end.
    const std::string_view dossier = std::string_view(chemin).substr(debut, fin - debut);
    const fs::path p = (dossier.empty() ? fs::path(".") : fs::path(dossier)) / programme;
    std::error_code ec;
    // Folders often carry the execute bit too, hence the regular file test.
    if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return true;
    if (fin == std::string::npos) break;
    debut = fin + 1;
  }
  return false;
}

}  // namespace tovani::hote
