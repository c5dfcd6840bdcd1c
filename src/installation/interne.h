// What the installation's flow asks of the system it runs on.
#pragma once

#include "installation/installation.h"

namespace tovani::installation::detail {

// The application menu entry, written only when absent.
void ecrireMenu(const Emplacements& e);
void retirerMenu(const Emplacements& e);
// The commands on the PATH.
void ajouterAuPath(const Emplacements& e);
void retirerDuPath(const Emplacements& e);

}  // namespace tovani::installation::detail
