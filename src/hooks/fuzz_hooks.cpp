// A Claude Code profile's settings.json, whatever it holds, merged with our
// hooks and status line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "hooks/hooks.h"
#include "systeme/fuzz_jetable.h"

namespace {

namespace fs = std::filesystem;

const fs::path& maison() {
  // Built on the first call and kept, so every input in the process reuses one folder.
  static const fs::path m = [] {
    auto d = tovani::systeme::fuzz::DossierJetable("hooks");
    fs::create_directories(d / ".claude");
    return d;
  }();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani::hooks;
  // The temporary stream closes at the end of this statement, so the bytes are on file before
  // planning reads them; trunc drops the previous input.
  std::ofstream(maison() / ".claude" / "settings.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(donnees), static_cast<std::streamsize>(taille));
  // The path is only passed to the planners; Ecrire is not called here.
  const fs::path outil = "/opt/tovani/bin/tovani";
  (void)PlanHooks(outil, maison());
  (void)PlanStatut(outil, maison());
  return 0;
}
