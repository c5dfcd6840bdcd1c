// The screenshot: the primary monitor's part of the root window, read
// through shared memory (XShm) when the server allows it, else XGetImage.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <memory>
#include <optional>

#include "ordinateur/ordinateur.h"
#include "systeme/systeme.h"
#include "systeme/x11_posix.h"

// Xlib's macros (Bool, Status...) must come after our own headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

namespace tovani::ordinateur {

namespace {

struct Rect {
  int x = 0, y = 0, l = 0, h = 0;
};

// The primary monitor, else the first, else the whole screen.
Rect moniteur(Display* d) {
  Rect r{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  int n = 0;
  XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
  for (int i = 0; m && i < n; ++i) {
    if (i == 0 || m[i].primary) r = {m[i].x, m[i].y, m[i].width, m[i].height};
    if (m[i].primary) break;
  }
  if (m) XRRFreeMonitors(m);
  return r;
}

struct FermerAffichage {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// The image's pixels as blue, green, red, unused: a copy of what the
// server's usual layout already is, else pixel by pixel.
Resultat<std::vector<std::uint8_t>> encoder(XImage* image) {
  if (image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
      image->blue_mask == 0xFF && image->byte_order == LSBFirst) {
    return EncoderCapture(reinterpret_cast<const std::uint8_t*>(image->data), image->width, image->height,
                          static_cast<std::size_t>(image->bytes_per_line));
  }
  const std::size_t rangee = static_cast<std::size_t>(image->width) * 4;
  std::vector<std::uint8_t> r(rangee * static_cast<std::size_t>(image->height));
  auto canal = [](unsigned long p, unsigned long masque) -> std::uint8_t {
    if (masque == 0) return 0;
    int decalage = 0;
    while (!((masque >> decalage) & 1)) ++decalage;
    const unsigned long max = masque >> decalage;
    return static_cast<std::uint8_t>(((p & masque) >> decalage) * 255 / max);
  };
  std::size_t k = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x, k += 4) {
      const unsigned long p = XGetPixel(image, x, y);
      r[k] = canal(p, image->blue_mask);
      r[k + 1] = canal(p, image->green_mask);
      r[k + 2] = canal(p, image->red_mask);
    }
  }
  return EncoderCapture(r.data(), image->width, image->height, rangee);
}

}  // namespace

Resultat<std::vector<std::uint8_t>> Capture() {
  if (systeme::Variable("DISPLAY").empty()) return echec("pas d'écran");
  std::unique_ptr<Display, FermerAffichage> d(XOpenDisplay(nullptr));
  if (!d) return echec("écran inaccessible");
  std::unique_lock verrou(systeme::VerrouX11());
  const Rect r = moniteur(d.get());
  if (r.l <= 0 || r.h <= 0) return echec("pas d'écran");
  const int ecran = DefaultScreen(d.get());
  const Window racine = DefaultRootWindow(d.get());
  if (XShmQueryExtension(d.get())) {
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(d.get(), DefaultVisual(d.get(), ecran), static_cast<unsigned>(DefaultDepth(d.get(), ecran)),
                                    ZPixmap, nullptr, &segment, static_cast<unsigned>(r.l), static_cast<unsigned>(r.h));
    std::optional<Resultat<std::vector<std::uint8_t>>> fait;
    if (image) {
      segment.shmid = ::shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height),
                               IPC_CREAT | 0600);
      if (segment.shmid >= 0) {
        segment.shmaddr = image->data = static_cast<char*>(::shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        if (segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d.get(), &segment)) {
          if (XShmGetImage(d.get(), racine, image, r.x, r.y, AllPlanes)) {
            // The pixels are ours now: other X users need not wait for the encoding.
            verrou.unlock();
            fait = encoder(image);
            verrou.lock();
          }
          XShmDetach(d.get(), &segment);
          XSync(d.get(), False);
        }
        if (segment.shmaddr != reinterpret_cast<char*>(-1)) ::shmdt(segment.shmaddr);
        ::shmctl(segment.shmid, IPC_RMID, nullptr);
      }
      image->data = nullptr;
      XDestroyImage(image);
    }
    if (fait) return std::move(*fait);
  }
  // No shared memory with this server (a remote display, a refusal): the plain request.
  XImage* image = XGetImage(d.get(), racine, r.x, r.y, static_cast<unsigned>(r.l), static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
  if (!image) return echec("copie de l'écran refusée");
  verrou.unlock();
  auto jpeg = encoder(image);
  XDestroyImage(image);
  return jpeg;
}

}  // namespace tovani::ordinateur
