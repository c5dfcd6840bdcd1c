// The host's X11 connections kept from ending the process.
#include "systeme/x11_posix.h"

#include <X11/Xlib.h>

#include "systeme/journal.h"

namespace tovani::systeme {

namespace {

thread_local std::uint64_t erreurs = 0;  // X errors this thread has been told of

// Xlib's default ends the process on any error a server returns; a refused
// request is the caller's failure, not the host's.
int erreurX(Display* d, XErrorEvent* e) {
  ++erreurs;
  char texte[128] = {};
  XGetErrorText(d, e->error_code, texte, sizeof texte);
  journal::Log("X11 : {} (requête {}.{})", texte, static_cast<int>(e->request_code), static_cast<int>(e->minor_code));
  return 0;
}

}  // namespace

std::mutex& VerrouX11() {
  static std::mutex mu;
  return mu;
}

void GarderX11(_XDisplay* d, bool* perdu) {
  static std::once_flag gestionnaires;
  std::call_once(gestionnaires, [] {
    XSetErrorHandler(erreurX);
    XSetIOErrorHandler([](Display*) { return 0; });
  });
  if (perdu) XSetIOErrorExitHandler(d, [](Display*, void* p) { *static_cast<bool*>(p) = true; }, perdu);
  else XSetIOErrorExitHandler(d, [](Display*, void*) {}, nullptr);
}

std::uint64_t ErreursX11() { return erreurs; }

}  // namespace tovani::systeme
