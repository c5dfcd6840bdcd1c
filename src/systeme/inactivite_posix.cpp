// Idle time from the X screen saver extension when a display can be opened.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

#include "systeme/systeme.h"
#include "systeme/x11_posix.h"

namespace tovani::systeme {

namespace {
Display* affichage = nullptr;  // under VerrouX11
bool essaye = false;
}  // namespace

std::chrono::milliseconds Inactivite() {
  std::lock_guard verrou(VerrouX11());
  if (!essaye) {
    essaye = true;
    if (!Variable("DISPLAY").empty()) affichage = XOpenDisplay(nullptr);
  }
  if (!affichage) return std::chrono::milliseconds(0);
  int evenement = 0, erreur = 0;
  if (!XScreenSaverQueryExtension(affichage, &evenement, &erreur)) return std::chrono::milliseconds(0);
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return std::chrono::milliseconds(0);
  std::chrono::milliseconds r(0);
  if (XScreenSaverQueryInfo(affichage, DefaultRootWindow(affichage), info)) r = std::chrono::milliseconds(info->idle);
  XFree(info);
  return r;
}

}  // namespace tovani::systeme
