// Programs on a search path: ";"-separated, and a name without extension is
// tried with the executable ones.
#include "systeme/systeme.h"

namespace tovani::systeme {

namespace {
constexpr std::string_view extensions[] = {"", ".exe", ".cmd", ".bat", ".com"};
}  // namespace

fs::path Chercher(std::string_view nom, std::string_view chemin) {
  const bool avecExtension = fs::path(nom).has_extension();
  std::size_t debut = 0;
  while (debut <= chemin.size()) {
    auto fin = chemin.find(';', debut);
    if (fin == std::string_view::npos) fin = chemin.size();
    const fs::path dossier(chemin.substr(debut, fin - debut));
    debut = fin + 1;
    if (dossier.empty()) continue;
    for (std::string_view ext : extensions) {
      if (avecExtension && !ext.empty()) break;
      if (!avecExtension && ext.empty()) continue;
      const fs::path p = dossier / (std::string(nom) + std::string(ext));
      std::error_code ec;
      if (fs::is_regular_file(p, ec)) return p;
    }
  }
  return {};
}

fs::path SurLeChemin(std::string_view nom) { return Chercher(nom, Variable("PATH")); }

}  // namespace tovani::systeme
