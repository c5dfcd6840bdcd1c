// Where Claude Code and the companion tool lie on Windows, and the host's own
// environment.
#include "agents/lancement.h"
#include "systeme/natif_windows.h"
#include "systeme/systeme.h"

namespace tovani::agents::detail {

const std::string_view programmeClaude = "claude";
const std::string_view nomOutil = "tovani.exe";

std::vector<fs::path> emplacementsClaude(const fs::path& maison) {
  std::vector<fs::path> r{maison / ".local" / "bin" / "claude.exe"};
  if (const std::string a = systeme::Variable("APPDATA"); !a.empty()) r.push_back(fs::path(a) / "npm" / "claude.cmd");
  return r;
}

std::vector<std::string> environnementHote() { return systeme::natif::Environnement(); }

fs::path executableCourant() { return systeme::natif::ExecutableCourant(); }

}  // namespace tovani::agents::detail
