// The real machine behind the actions on this system: starting programs,
// the clipboard and the screenshot are not offered yet and say so; lock and
// sleep answer as the power manager does, today's prompts are read as
// anywhere else.
#include "energie/energie.h"
#include "ordinateur/ordinateur.h"
#include "systeme/systeme.h"
#include "systeme/taches.h"

namespace tovani::ordinateur {

namespace {

constexpr char nonDisponible[] = "Pas encore disponible sur cet ordinateur.";

taches::Echeancier& echeancier() {
  static taches::Echeancier e;
  return e;
}

}  // namespace

Systeme Local() {
  Systeme s;
  s.Lancer = [](const std::vector<std::string>&) -> Resultat<> { return echec(nonDisponible); };
  s.Present = [](std::string_view) { return false; };
  s.Verrouiller = [] { return energie::Verrouiller(); };
  s.Suspendre = [] { return energie::Suspendre(); };
  s.PlusTard = [](std::chrono::milliseconds d, std::function<void()> f) { echeancier().Programmer(d, std::move(f)); };
  s.LirePressePapiers = [] { return LirePressePapiers(); };
  s.Coller = [](const std::string& t) { return Coller(t); };
  s.Capture = [] { return Capture(); };
  fs::path maison = systeme::Maison();
  s.Maison = maison.empty() ? fs::path(".") : maison;
  s.Proc.clear();  // no process tree to read: no running build is listed
  return s;
}

Resultat<std::string> LirePressePapiers() { return echec(nonDisponible); }

Resultat<> Coller(const std::string&) { return echec(nonDisponible); }

Resultat<std::vector<std::uint8_t>> Capture() { return echec(nonDisponible); }

}  // namespace tovani::ordinateur
