// What the real machine's files share.
#pragma once

#include "ordinateur/ordinateur.h"
#include "systeme/taches.h"

namespace tovani::ordinateur::detail {

// The one scheduler of the later actions (and of reaping started programs).
taches::Echeancier& Echeancier();
// The real machine as every system has it: sleep through the power manager,
// the later actions, the clipboard, the screenshot, the user's home.
Systeme Commun();

}  // namespace tovani::ordinateur::detail
