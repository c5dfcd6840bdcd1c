// The Claude Code profile folders that receive the integration: one per
// account. Folders put aside by removing an account, and lock folders, do not.
#include <algorithm>

#include "hooks/hooks.h"

namespace tovani::hooks {

namespace {
constexpr std::string_view profilParDefaut = ".claude";
constexpr std::string_view debutProfil = ".claude-";
constexpr std::string_view marqueRetire = ".retire-";
constexpr std::string_view finVerrou = ".lock";

bool estProfil(std::string_view nom) {
  if (nom != profilParDefaut && !nom.starts_with(debutProfil)) return false;
  return nom.find(marqueRetire) == std::string_view::npos && !nom.ends_with(finVerrou);
}
}  // namespace

std::vector<fs::path> Profils(const fs::path& maison) {
  std::vector<fs::path> profils;
  std::error_code ec;
  for (fs::directory_iterator it(maison, ec), fin; !ec && it != fin; it.increment(ec)) {
    if (!estProfil(it->path().filename().string())) continue;
    if (std::error_code e; it->is_directory(e)) profils.push_back(it->path());
  }
  std::sort(profils.begin(), profils.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return profils;
}

}  // namespace tovani::hooks
