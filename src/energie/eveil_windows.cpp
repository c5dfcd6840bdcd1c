// Keeping the PC awake through the execution state of the worker's thread;
// sleep and the session lock are not offered yet on this system.
#include <windows.h>

#include "energie/energie.h"
#include "systeme/journal.h"

namespace tovani::energie {

namespace {
constexpr char nonDisponible[] = "Pas encore disponible sur cet ordinateur.";
}  // namespace

// The state belongs to the calling thread: the worker calls it from its own.
std::function<void(bool)> Eveil(const Systeme&) {
  return [](bool voulu) {
    SetThreadExecutionState(voulu ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED : ES_CONTINUOUS);
  };
}

void MettreEnVeille(const Systeme&) { journal::Log("énergie : mise en veille impossible : {}", nonDisponible); }

Resultat<> Suspendre(const Systeme&) { return echec(nonDisponible); }

Resultat<> Verrouiller(const Systeme&) { return echec(nonDisponible); }

}  // namespace tovani::energie
