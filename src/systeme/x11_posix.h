// One lock for the host's own X11 calls.
//
// Xlib's extension libraries (screen saver, DPMS, XRandR…) set up their
// process-wide records lazily on first use, without a lock: two threads
// meeting there lose a record. Every use of an X extension by the host takes
// this lock first.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <mutex>

namespace tovani::systeme {

std::mutex& VerrouX11();

// Whether the X server is still at the other end of a display's connection
// (ConnectionNumber), asked without Xlib: a request on a dead connection
// takes Xlib's error path.
inline bool ServeurXLa(int connexion) {
  pollfd p{connexion, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  if ((p.revents & (POLLHUP | POLLERR)) != 0) return false;
  char octet = 0;
  return ::recv(p.fd, &octet, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

}  // namespace tovani::systeme
