// A phone's pairing request, and the paired phones' file as it is read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "jumelage/interne.h"
#include "jumelage/jumelage.h"
#include "systeme/fuzz_jetable.h"

namespace {

namespace fs = std::filesystem;

const fs::path& dossier() {
  static const fs::path d = tovani::systeme::fuzz::DossierJetable("jumelage");
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani::jumelage;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  static Jumelage store = Jumelage::Nouveau(dossier() / "store");
  const tovani::HoteJumele hote{"id", "pc", "windows", "empreinte", std::nullopt};
  (void)RepondreJumelage(texte, store, hote);
  // Now and then the window is opened again, so that lock-outs do not hide the rest.
  if (taille > 0 && donnees[0] == '{') store.Ouvrir();

  const fs::path fichier = dossier() / "appareils.json";
  std::ofstream(fichier, std::ios::binary | std::ios::trunc).write(texte.data(), static_cast<std::streamsize>(taille));
  auto appareils = detail::Charger(fichier);
  (void)detail::TexteAppareils(appareils);
  return 0;
}
