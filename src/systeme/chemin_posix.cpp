// Programs on a search path.
#include <unistd.h>

#include "systeme/systeme.h"

namespace tovani::systeme {

fs::path Chercher(std::string_view nom, std::string_view chemin) {
  std::size_t debut = 0;
  // The bound is inclusive, and the last entry ends the loop by moving debut to size + 1: for
  // "/bin", fin is 4 and debut becomes 5.
  while (debut <= chemin.size()) {
    auto fin = chemin.find(':', debut);
    if (fin == std::string_view::npos) fin = chemin.size();
    const fs::path dossier(chemin.substr(debut, fin - debut));
    debut = fin + 1;
    // Empty entries are skipped, not read as the current directory.
    if (dossier.empty()) continue;
    const fs::path p = dossier / nom;
    std::error_code ec;
    if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

fs::path SurLeChemin(std::string_view nom) { return Chercher(nom, Variable("PATH")); }

}  // namespace tovani::systeme
