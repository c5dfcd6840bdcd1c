// What the installation's flow asks of the system it runs on.
#pragma once

#include "installation/installation.h"

namespace tovani::installation::detail {

// The icon file's bytes for this system (the PNG itself, or an ICO around it).
Octets contenuIcone(std::span<const std::uint8_t> png);
// The application menu entry, written only when absent.
void ecrireMenu(const Emplacements& e);
void retirerMenu(const Emplacements& e);
// The commands on the PATH.
void ajouterAuPath(const Emplacements& e);
void retirerDuPath(const Emplacements& e);

}  // namespace tovani::installation::detail
