// A Claude Code profile's settings.json, whatever it holds, merged with our
// hooks and status line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "hooks/hooks.h"

namespace {

namespace fs = std::filesystem;

// Kept to the very end (never destroyed), so that the exit can remove it.
const fs::path& maison() {
  static const fs::path* d = [] {
    char modele[] = "/tmp/tovani-fuzz-hooks-XXXXXX";
    auto* m = new fs::path(::mkdtemp(modele));
    fs::create_directories(*m / ".claude");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(maison(), ec);
    });
    return m;
  }();
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani::hooks;
  std::ofstream(maison() / ".claude" / "settings.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(donnees), static_cast<std::streamsize>(taille));
  const fs::path outil = "/opt/tovani/bin/tovani";
  (void)PlanHooks(outil, maison());
  (void)PlanStatut(outil, maison());
  return 0;
}
