// Claude profile folders: ".claude" for the default account, ".claude-" + name
// for the others. Folders being retired or locked are listed too, since their
// transcripts still hold conversations that may be resumed.
#include <algorithm>

#include "conversations/conversations.h"

namespace tovani::conversations {

namespace {
constexpr std::string_view profilParDefaut = ".claude";
constexpr std::string_view debutProfil = ".claude-";
}  // namespace

std::vector<fs::path> Profils(const fs::path& racine) {
  std::vector<fs::path> profils;
  std::error_code ec;
  fs::directory_iterator it(racine, ec);
  if (ec) return profils;
  // increment(ec), not ++: a folder that fails half-way must not throw.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto nom = it->path().filename().string();
    if (nom != profilParDefaut && !nom.starts_with(debutProfil)) continue;
    if (std::error_code e; it->is_directory(e)) profils.push_back(it->path());
  }
  std::sort(profils.begin(), profils.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return profils;
}

}  // namespace tovani::conversations
