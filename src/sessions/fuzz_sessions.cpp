// A program's output must never crash the terminal: the string filter, the
// split-character cut and the emulator, fed in pieces as the reader gets them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sessions/emulateur.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani::sessions;
  if (taille < 2) return 0;
  // The first two bytes choose the size and where the chunks end.
  const int colonnes = colonnesMin + donnees[0] % 64;
  const int lignes = lignesMin + donnees[1] % 24;
  std::string_view flux(reinterpret_cast<const char*>(donnees) + 2, taille - 2);
  detail::Emulateur vt(colonnes, lignes);
  std::size_t pas = 1 + donnees[0] % 97;
  while (!flux.empty()) {
    const auto morceau = flux.substr(0, pas);
    (void)detail::PointDeCoupe(morceau);
    vt.Recevoir(morceau);
    flux.remove_prefix(morceau.size());
    pas = 1 + (pas * 7 + donnees[1]) % 4096;
  }
  (void)vt.Ecran();
  (void)vt.LireGrilleJSON();
  (void)vt.PrendreReponses();
  vt.Redimensionner(lignes + colonnesMin, colonnes);
  (void)vt.LireEcran();
  (void)vt.ConstruireGrille();
  return 0;
}
