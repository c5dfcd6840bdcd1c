// A phone's WebSocket messages (and the same over POST /v1/action), through
// the host's dispatch table and the agents' commands.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hote/fuzz_banc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani::hote;
  Hote& h = fuzz::HoteDeFuzz();
  static const auto client = std::make_shared<Client>("iphone-fuzz", false, std::make_shared<fuzz::FausseConnexion>());
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  auto m = tovani::LireMessageTelephone(texte);
  if (!m || fuzz::Longue(m->T)) return 0;
  const Repondre rien = [](const tovani::MessageHote& r) { (void)tovani::json::Encoder(r); };
  h.Recu(client, rien, *m);
  h.Recu(nullptr, rien, *m);
  return 0;
}
