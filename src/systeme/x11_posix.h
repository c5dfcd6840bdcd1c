// One lock for the host's own X11 calls.
//
// Xlib's extension libraries (screen saver, DPMS, XRandR…) set up their
// process-wide records lazily on first use, without a lock: two threads
// meeting there lose a record. Every use of an X extension by the host takes
// this lock first.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <mutex>

struct _XDisplay;  // Xlib's Display

namespace tovani::systeme {

std::mutex& VerrouX11();

// Xlib ends the process when a server answers a request with an error or
// goes away. After this call on a display just opened, errors are logged
// and counted instead, and a lost server sets *perdu (when given): the
// display is dead and only its socket may still be closed.
void GarderX11(_XDisplay* d, bool* perdu);
// How many X errors the calling thread has been told of: one taken before
// a request and one after its XSync say whether the server refused it.
std::uint64_t ErreursX11();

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
