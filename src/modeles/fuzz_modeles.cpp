// Outside input must never crash the decoders: phone messages, local
// requests, pairing requests and the records of our own files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "modeles/modeles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  if (auto m = tovani::LireMessageTelephone(texte)) (void)tovani::json::Encoder(*m);
  (void)tovani::json::Decoder<tovani::RequeteLocale>(texte);
  (void)tovani::json::Decoder<tovani::DemandeJumelage>(texte);
  if (auto a = tovani::json::Decoder<std::vector<tovani::Agent>>(texte)) (void)tovani::json::Encoder(*a);
  (void)tovani::json::Decoder<tovani::Jetons>(texte);
  (void)tovani::json::Reformater(texte, {.indentation = 2, .trier = true});
  return 0;
}
