// The real machine behind the actions, as far as every system has it alike.
#include "energie/energie.h"
#include "ordinateur/interne.h"
#include "systeme/systeme.h"

namespace tovani::ordinateur {

taches::Echeancier& detail::Echeancier() {
  static taches::Echeancier e;
  return e;
}

Systeme detail::Commun() {
  Systeme s;
  s.Suspendre = [] { return energie::Suspendre(); };
  s.PlusTard = [](std::chrono::milliseconds d, std::function<void()> f) { Echeancier().Programmer(d, std::move(f)); };
  s.LirePressePapiers = [] { return LirePressePapiers(); };
  s.Coller = [](const std::string& t) { return Coller(t); };
  s.Capture = [] { return Capture(); };
  fs::path maison = systeme::Maison();
  s.Maison = maison.empty() ? fs::path(".") : maison;
  return s;
}

}  // namespace tovani::ordinateur
