// One lock for the host's own X11 calls.
//
// Xlib's extension libraries (screen saver, DPMS, XRandR…) set up their
// process-wide records lazily on first use, without a lock: two threads
// meeting there lose a record. Every use of an X extension by the host takes
// this lock first.
#pragma once

#include <mutex>

namespace tovani::systeme {

std::mutex& VerrouX11();

}  // namespace tovani::systeme
