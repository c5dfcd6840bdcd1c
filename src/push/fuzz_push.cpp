// The phones' push registry as it is read back from "push.json".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "push/push.h"
#include "systeme/fuzz_jetable.h"

namespace {

namespace fs = std::filesystem;

const fs::path& dossier() {
  static const fs::path d = tovani::systeme::fuzz::DossierJetable("push");
  return d;
}

// No timers run here: a clock without a task keeps each input cheap.
class Immobile final : public tovani::push::Horloge {
 public:
  tovani::Date Maintenant() override { return {}; }
  void Programmer(std::chrono::nanoseconds, std::function<void()>) override {}
  void Arreter() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani;
  std::ofstream(dossier() / push::fichierRegistre, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(donnees), static_cast<std::streamsize>(taille));
  // Without a key nothing is sent: what is read is only checked and rewritten.
  auto p = push::Push::Nouveau(dossier(), std::nullopt, nullptr, std::make_unique<Immobile>());
  for (const auto& [id, a] : p->Appareils()) {
    if (a.Jeton) (void)push::JetonValide(*a.Jeton);
    p->Regler(id, a.Coupes);
  }
  p->Arreter();
  return 0;
}
