// The X display's screen saver and power levels.
// Our headers first: Xlib's macros (Bool, Status…) would break them.
#include "energie/interne.h"
#include "systeme/x11_posix.h"

#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace tovani::energie::detail {

namespace {

Display* affichage(void* a) { return static_cast<Display*>(a); }

bool serveurLa(Display* d) { return systeme::ServeurXLa(ConnectionNumber(d)); }

}  // namespace

bool Ecran::utilisable() {
  if (affichage_ && !perdu_ && !serveurLa(affichage(affichage_))) perdu_ = true;
  return affichage_ && !perdu_;
}

Ecran::Ecran(const Systeme& s) {
  if (!s.affichage) return;
  affichage_ = XOpenDisplay(s.ecran.empty() ? nullptr : s.ecran.c_str());
  if (!affichage_) return;
  // A display held open may lose its server (the session ends): Xlib then
  // marks it dead instead of ending the host. Other displays of the process
  // still end it, through their default exit handler.
  systeme::GarderX11(affichage(affichage_), nullptr);
}

Ecran::~Ecran() {
  if (!affichage_) return;
  // Closing a lost display would talk to it: its socket alone is let go.
  if (utilisable()) XCloseDisplay(affichage(affichage_));
  else ::close(ConnectionNumber(affichage(affichage_)));
}

void Ecran::EconomiseurSuspendu(bool suspendu) {
  if (!utilisable()) return;
  std::lock_guard verrou(systeme::VerrouX11());
  int evenement = 0, erreur = 0;
  if (!XScreenSaverQueryExtension(affichage(affichage_), &evenement, &erreur)) return;
  XScreenSaverSuspend(affichage(affichage_), suspendu ? True : False);
  XSync(affichage(affichage_), False);
}

void Ecran::Eteindre() {
  if (!utilisable()) return;
  Display* d = affichage(affichage_);
  std::lock_guard verrou(systeme::VerrouX11());
  int evenement = 0, erreur = 0;
  if (!DPMSQueryExtension(d, &evenement, &erreur) || !DPMSCapable(d)) return;
  // A forced level needs DPMS on.
  DPMSEnable(d);
  DPMSForceLevel(d, DPMSModeOff);
  XSync(d, False);
}

}  // namespace tovani::energie::detail
