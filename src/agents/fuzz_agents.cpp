// What Claude Code's hooks send, relayed as is by the companion tool, and the
// records read back from agents.json and limites.json.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agents/interne.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani::agents::detail;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  const auto charge = lireCharge(texte);
  (void)rapportHook(charge.hook_event_name, charge.message);
  (void)rapportHook("Notification", charge.message);
  (void)tovani::json::Encoder(LireInfos(texte));
  (void)tovani::json::Encoder(LireLimites(texte));
  return 0;
}
