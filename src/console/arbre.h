// Killing a program together with every process it started (internal).
#pragma once

#include <sys/types.h>

namespace tovani::console::detail {

// Stops, then kills, the process tree of racine: its descendants, its
// process group and session, and whatever still has terminal tty as its
// controlling terminal. racine must be an unreaped child of ours, so that its
// pid (and so its group and session numbers) cannot have been recycled.
void TuerArbre(pid_t racine, dev_t tty);

}  // namespace tovani::console::detail
