// A program's output must never crash the terminal: the string filter, the
// split-character cut and the emulator, fed in pieces as the reader gets them.
// The emulator's cells must also stay those of libvterm's own screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sessions/emulateur.h"
#include "sessions/temoin_test.h"

namespace {

// On ill-formed UTF-8, libvterm decodes one value more than it has room
// for, read from the stack: its two screens may then differ.
bool utf8Valide(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani::sessions;
  if (taille < 2) return 0;
  // The first two bytes choose the size and where the chunks end.
  const int colonnes = colonnesMin + donnees[0] % 64;
  const int lignes = lignesMin + donnees[1] % 24;
  std::string_view flux(reinterpret_cast<const char*>(donnees) + 2, taille - 2);
  const bool comparer = utf8Valide(flux);
  detail::Emulateur vt(colonnes, lignes);
  detail::Temoin temoin(colonnes, lignes);
  std::size_t pas = 1 + donnees[0] % 97;
  while (!flux.empty()) {
    const auto morceau = flux.substr(0, pas);
    (void)detail::PointDeCoupe(morceau);
    vt.Recevoir(morceau);
    temoin.Recevoir(morceau);
    flux.remove_prefix(morceau.size());
    pas = 1 + (pas * 7 + donnees[1]) % 4096;
  }
  (void)vt.Ecran();
  (void)vt.LireGrilleJSON();
  (void)vt.PrendreReponses();
  if (comparer && !temoin.Ecart(vt).empty()) std::abort();
  vt.Redimensionner(lignes + colonnesMin, colonnes);
  // libvterm's screen crashes when losing more rows than the cursor has
  // above it.
  if (temoin.LigneCurseur() >= lignes - colonnes) {
    temoin.Redimensionner(lignes + colonnesMin, colonnes);
    if (comparer && !temoin.Ecart(vt).empty()) std::abort();
  }
  (void)vt.LireEcran();
  (void)vt.ConstruireGrille();
  return 0;
}
