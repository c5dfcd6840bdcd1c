// The displays, from XRandR when a display server is reachable.
#include <fmt/format.h>

#include "hote/interne.h"
#include "systeme/systeme.h"
#include "systeme/x11_posix.h"

// Xlib's macros (Bool, Status...) must come after our own headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tovani::hote {

std::vector<Ecran> Ecrans() {
  std::vector<Ecran> ecrans;
  if (systeme::Variable("DISPLAY").empty()) return ecrans;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return ecrans;
  std::lock_guard verrou(systeme::VerrouX11());
  int n = 0;
  XRRMonitorInfo* moniteurs = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
  for (int i = 0; moniteurs && i < n; ++i) {
    const int numero = static_cast<int>(ecrans.size()) + 1;
    ecrans.push_back(Ecran{std::to_string(numero), fmt::format("Écran {}", numero), moniteurs[i].width,
                           moniteurs[i].height, 1.0, moniteurs[i].primary != 0});
  }
  if (moniteurs) XRRFreeMonitors(moniteurs);
  XCloseDisplay(d);
  return ecrans;
}

}  // namespace tovani::hote
