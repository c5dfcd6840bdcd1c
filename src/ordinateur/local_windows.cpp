// The real machine behind the actions on this system: starting programs,
// the clipboard and the screenshot are not offered yet and say so; lock and
// sleep answer as the power manager does, today's prompts are read as
// anywhere else; with no /proc, no running build is listed.
#include "energie/energie.h"
#include "ordinateur/interne.h"

namespace tovani::ordinateur {

namespace {
constexpr char nonDisponible[] = "Pas encore disponible sur cet ordinateur.";
}  // namespace

Systeme Local() {
  Systeme s = detail::Commun();
  s.Lancer = [](const std::vector<std::string>&) -> Resultat<> { return echec(nonDisponible); };
  s.Present = [](std::string_view) { return false; };
  s.Verrouiller = [] { return energie::Verrouiller(); };
  return s;
}

Resultat<std::string> LirePressePapiers() { return echec(nonDisponible); }

Resultat<> Coller(const std::string&) { return echec(nonDisponible); }

Resultat<std::vector<std::uint8_t>> Capture() { return echec(nonDisponible); }

}  // namespace tovani::ordinateur
