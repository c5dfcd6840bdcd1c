// Where Claude Code and the companion tool lie on this system, and the
// host's own environment.
#include <unistd.h>

#include "agents/lancement.h"
#include "systeme/systeme.h"

extern char** environ;

namespace tovani::agents::detail {

const std::string_view programmeClaude = "claude";
const std::string_view nomOutil = "tovani";

std::vector<fs::path> emplacementsClaude(const fs::path& maison) { return {maison / ".local" / "bin" / "claude"}; }

fs::path chercherProgramme(std::string_view nom) {
  const auto path = systeme::Variable("PATH");
  std::size_t debut = 0;
  while (debut <= path.size()) {
    auto fin = path.find(':', debut);
    if (fin == std::string::npos) fin = path.size();
    // An empty entry is the current folder, as the shell reads it.
    const fs::path dossier = fin == debut ? fs::path(".") : fs::path(path.substr(debut, fin - debut));
    const auto candidat = dossier / std::string(nom);
    std::error_code ec;
    if (fs::is_regular_file(candidat, ec) && ::access(candidat.c_str(), X_OK) == 0) return candidat;
    debut = fin + 1;
  }
  return {};
}

std::vector<std::string> environnementHote() {
  std::vector<std::string> r;
  for (char** v = environ; v && *v; ++v) r.emplace_back(*v);
  return r;
}

fs::path executableCourant() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace tovani::agents::detail
