// A program's output must never crash the terminal: the string filter, the
// split-character cut and the emulator, fed in pieces as the reader gets them.
// The emulator's cells must also stay those of libvterm's own screen, fed
// the same well-formed UTF-8, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <utf8proc.h>

#include "sessions/emulateur.h"
#include "sessions/temoin_test.h"

namespace {

// Whole characters of well-formed UTF-8, by another decoder's reckoning.
bool bienForme(std::string_view s) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  for (auto reste = static_cast<utf8proc_ssize_t>(s.size()); reste > 0;) {
    utf8proc_int32_t c;
    const utf8proc_ssize_t n = utf8proc_iterate(p, reste, &c);
    if (n <= 0) return false;
    p += n, reste -= n;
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
  detail::Emulateur vt(colonnes, lignes);
  // Cut anywhere, the output reads as it does whole.
  detail::Decoupe decoupe, entiere;
  std::string coupee, attendue;
  entiere.Couper(flux, [&](std::string_view p) { attendue += p; });
  detail::Temoin temoin(colonnes, lignes);
  std::size_t pas = 1 + donnees[0] % 97;
  while (!flux.empty()) {
    const auto morceau = flux.substr(0, pas);
    (void)detail::PointDeCoupe(morceau);
    decoupe.Couper(morceau, [&](std::string_view p) {
      if (p.empty() || !bienForme(p)) std::abort();
      coupee += p;
    });
    vt.Recevoir(morceau);
    temoin.Recevoir(morceau);
    flux.remove_prefix(morceau.size());
    pas = 1 + (pas * 7 + donnees[1]) % 4096;
  }
  if (coupee != attendue) std::abort();
  (void)vt.Ecran();
  (void)vt.LireGrilleJSON();
  (void)vt.PrendreReponses();
  if (!temoin.Ecart(vt).empty()) std::abort();
  vt.Redimensionner(lignes + colonnesMin, colonnes);
  // libvterm's screen crashes when losing more rows than the cursor has
  // above it.
  if (temoin.LigneCurseur() >= lignes - colonnes) {
    temoin.Redimensionner(lignes + colonnesMin, colonnes);
    if (!temoin.Ecart(vt).empty()) std::abort();
  }
  (void)vt.LireEcran();
  (void)vt.ConstruireGrille();
  return 0;
}
