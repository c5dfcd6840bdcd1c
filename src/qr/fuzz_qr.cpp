// Arbitrary bytes through the encoder and the renderer: refusals are fine,
// crashes and sanitizer reports are not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qr/qr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  if (auto code = tovani::qr::Encoder(texte); code) {
    (void)code->PNG(1);
  }
  // The first byte also picks a version and a mask, out-of-range ones included.
  if (taille > 0) {
    const int version = donnees[0] % 17, masque = donnees[0] / 17 % 9;
    (void)tovani::qr::detail::EncoderForce(texte.substr(1), version, masque);
  }
  return 0;
}
