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
