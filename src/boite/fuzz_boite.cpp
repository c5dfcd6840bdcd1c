// What a peer or a box file can put in front of the box: names, Range and
// date headers, query strings, image bytes. Refusals are fine, crashes and
// sanitizer reports are not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "boite/boite.h"
#include "boite/transfert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  namespace t = tovani::boite::transfert;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  (void)tovani::boite::NomRecu(texte);
  (void)t::LireDateHTTP(texte);
  (void)t::Parametre(texte, "taille");
  (void)t::LireCible(texte);
  for (std::uint64_t fichier : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 40}) {
    const auto p = t::LirePlages(texte, fichier);
    for (const auto& plage : p.plages) {
      if (plage.debut > plage.fin || plage.fin >= fichier) __builtin_trap();
    }
  }
  if (auto image = tovani::boite::Decoder(texte, tovani::boite::coteApercu)) {
    (void)tovani::boite::EncoderJPEG(tovani::boite::Reduire(*image, tovani::boite::coteApercu), 75);
  }
  return 0;
}
