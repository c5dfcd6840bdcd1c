// The screenshot: the primary monitor's part of the root window, read
// through shared memory (XShm) when the server allows it, else XGetImage.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <mutex>
#include <string>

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

// One display and one shared segment kept from a screenshot to the next:
// opening them costs more than the copy. One screenshot at a time.
class Poste {
 public:
  Resultat<std::vector<std::uint8_t>> capturer() {
    std::lock_guard seul(mu_);
    const std::string nom = systeme::Variable("DISPLAY");
    if (nom.empty()) return echec("pas d'écran");
    if (d_ && (nom != nom_ || perdu_ || !systeme::ServeurXLa(ConnectionNumber(d_)))) fermer();
    if (!d_) {
      d_ = XOpenDisplay(nom.c_str());
      if (!d_) return echec("écran inaccessible");
      nom_ = nom;
      // A lost server marks the display dead instead of ending the host.
      systeme::GarderX11(d_, &perdu_);
    }
    std::unique_lock verrou(systeme::VerrouX11());
    const Rect r = moniteur(d_);
    if (r.l <= 0 || r.h <= 0) return echec("pas d'écran");
    if (image_ && (image_->width != r.l || image_->height != r.h)) detacher();
    if (!image_ && !sansPartage_ && XShmQueryExtension(d_)) attacher(r);
    const Window racine = DefaultRootWindow(d_);
    if (image_ && XShmGetImage(d_, racine, image_, r.x, r.y, AllPlanes)) {
      // The pixels are ours now: other X users need not wait for the encoding.
      verrou.unlock();
      return encoder(image_);
    }
    // No shared memory with this server (a remote display, a refusal): the plain request.
    XImage* image = XGetImage(d_, racine, r.x, r.y, static_cast<unsigned>(r.l), static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
    if (!image) return echec("copie de l'écran refusée");
    verrou.unlock();
    auto jpeg = encoder(image);
    XDestroyImage(image);
    return jpeg;
  }

 private:
  void attacher(const Rect& r) {
    const int ecran = DefaultScreen(d_);
    image_ = XShmCreateImage(d_, DefaultVisual(d_, ecran), static_cast<unsigned>(DefaultDepth(d_, ecran)), ZPixmap, nullptr,
                             &segment_, static_cast<unsigned>(r.l), static_cast<unsigned>(r.h));
    if (!image_) return;
    segment_.shmid = ::shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(image_->height),
                              IPC_CREAT | 0600);
    segment_.shmaddr = segment_.shmid >= 0 ? static_cast<char*>(::shmat(segment_.shmid, nullptr, 0)) : reinterpret_cast<char*>(-1);
    segment_.readOnly = False;
    // A server that cannot reach our memory (another machine, another IPC
    // namespace) says so only by an error.
    const std::uint64_t erreurs = systeme::ErreursX11();
    bool attache = segment_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d_, &segment_);
    if (attache) {
      XSync(d_, False);
      attache = systeme::ErreursX11() == erreurs;
    }
    // Gone with its last user, the host included if it ends.
    if (segment_.shmid >= 0) ::shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (!attache) {
      sansPartage_ = true;  // not asked again of this server
      if (segment_.shmaddr != reinterpret_cast<char*>(-1)) ::shmdt(segment_.shmaddr);
      XDestroyImage(image_);
      image_ = nullptr;
      return;
    }
    image_->data = segment_.shmaddr;
  }

  void detacher(bool serveur = true) {
    if (!image_) return;
    if (serveur) XShmDetach(d_, &segment_);
    ::shmdt(segment_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
  }

  void fermer() {
    const bool vivant = !perdu_ && systeme::ServeurXLa(ConnectionNumber(d_));
    detacher(vivant);
    // Closing a lost display would talk to it: its socket alone is let go.
    if (vivant) XCloseDisplay(d_);
    else ::close(ConnectionNumber(d_));
    d_ = nullptr;
    perdu_ = false;
    sansPartage_ = false;
  }

  std::mutex mu_;
  Display* d_ = nullptr;
  std::string nom_;
  bool perdu_ = false;
  bool sansPartage_ = false;  // the server refused our shared memory
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
};

}  // namespace

Resultat<std::vector<std::uint8_t>> Capture() {
  static Poste poste;
  return poste.capturer();
}

}  // namespace tovani::ordinateur
