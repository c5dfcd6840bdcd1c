// XTest on the X display: pointer, buttons, keys by keysym, and characters
// that no key carries typed through a spare keycode remapped for them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "entrees/entrees.h"
#include "systeme/systeme.h"
#include "systeme/x11_posix.h"

// Xlib's macros (Bool, Status...) must come after our own headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace tovani::entrees {

namespace {

using namespace std::chrono_literals;

constexpr auto attenteReouverture = 2s;  // a missing display is looked for again after this
constexpr std::size_t codesLibresMax = 64;  // spare keycodes lent to characters, in rotation
// A desktop client reads a key's character from the keyboard map when it
// gets to the key, perhaps a little later: a keycode is lent again no
// sooner than this after it last typed.
constexpr auto attenteReemploi = 50ms;
constexpr auto fraicheurEcran = 1s;  // the monitors' layout is read again after this

bool serveurLa(Display* d) { return systeme::ServeurXLa(ConnectionNumber(d)); }

class X11 final : public Injecteur {
 public:
  ~X11() override { fermer(); }

  std::optional<Rectangle> Ecran() override {
    if (!ouvert()) return std::nullopt;
    const auto maintenant = std::chrono::steady_clock::now();
    if (ecran_ && maintenant < ecranLu_ + fraicheurEcran) return ecran_;
    ecranLu_ = maintenant;
    std::lock_guard verrou(systeme::VerrouX11());
    // The monitors' union; the root window's size when XRandR has none.
    Rectangle r{0, 0, DisplayWidth(d_, DefaultScreen(d_)), DisplayHeight(d_, DefaultScreen(d_))};
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(d_, DefaultRootWindow(d_), True, &n);
    if (m && n > 0) {
      int x0 = m[0].x, y0 = m[0].y, x1 = m[0].x + m[0].width, y1 = m[0].y + m[0].height;
      for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, m[i].x);
        y0 = std::min(y0, m[i].y);
        x1 = std::max(x1, m[i].x + m[i].width);
        y1 = std::max(y1, m[i].y + m[i].height);
      }
      r = {x0, y0, x1 - x0, y1 - y0};
    }
    if (m) XRRFreeMonitors(m);
    ecran_ = r;
    return r;
  }

  std::optional<std::pair<int, int>> Position() override {
    if (!ouvert()) return std::nullopt;
    Window racine, enfant;
    int x, y, wx, wy;
    unsigned masque;
    if (!XQueryPointer(d_, DefaultRootWindow(d_), &racine, &enfant, &x, &y, &wx, &wy, &masque)) return std::nullopt;
    return std::pair{x, y};
  }

  void Placer(int x, int y) override {
    if (!ouvert()) return;
    std::lock_guard verrou(systeme::VerrouX11());
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
  }

  void Bouton(int bouton, bool bas) override {
    if (!ouvert()) return;
    std::lock_guard verrou(systeme::VerrouX11());
    XTestFakeButtonEvent(d_, static_cast<unsigned>(bouton), bas ? True : False, CurrentTime);
  }

  void Touche(std::uint32_t keysym, bool bas) override {
    if (!ouvert()) return;
    const KeyCode code = codePour(keysym).first;
    if (code == 0) return;
    std::lock_guard verrou(systeme::VerrouX11());
    XTestFakeKeyEvent(d_, code, bas ? True : False, CurrentTime);
  }

  void Caractere(char32_t c) override {
    if (!ouvert()) return;
    if (c == U'\n') c = 0xff0d;  // a new line is Return
    else if (c == U'\t') c = 0xff09;
    else if (c < 0x20 || c == 0x7f) return;
    const std::uint32_t keysym = c >= 0xff00 ? static_cast<std::uint32_t>(c)
                                 : (c < 0x100) ? static_cast<std::uint32_t>(c)
                                               : 0x01000000u | static_cast<std::uint32_t>(c);
    auto [code, majuscule] = codePour(keysym);
    if (code == 0) code = preter(keysym), majuscule = false;
    if (code == 0) return;
    const KeyCode shift = codePour(touches::Shift).first;
    std::lock_guard verrou(systeme::VerrouX11());
    if (majuscule && shift) XTestFakeKeyEvent(d_, shift, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    if (majuscule && shift) XTestFakeKeyEvent(d_, shift, False, CurrentTime);
  }

  // What is buffered goes out; what the server sent us (every client gets
  // the keyboard's changes) is read, so that it never piles up.
  void Envoyer() override {
    if (!d_ || perdu_) return;
    bool carteChangee = false;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MappingNotify) carteChangee = true;
    }
    if (carteChangee) lireCarte();
  }

 private:
  bool ouvert() {
    if (d_) {
      if (!perdu_ && serveurLa(d_)) return true;
      // Closing a lost display would talk to it: its socket alone is let go.
      ::close(ConnectionNumber(d_));
      d_ = nullptr;
      pretes_.clear();
      libres_.clear();
      pretLe_.clear();
      carte_.clear();
      parCode_ = 0;
      ecran_.reset();
      perdu_ = false;
    }
    const auto maintenant = std::chrono::steady_clock::now();
    if (maintenant < prochainEssai_) return false;
    prochainEssai_ = maintenant + attenteReouverture;
    if (systeme::Variable("DISPLAY").empty()) return false;
    d_ = XOpenDisplay(nullptr);
    if (!d_) return false;
    // A lost server marks the display dead instead of ending the host.
    systeme::GarderX11(d_, &perdu_);
    int evenement, erreur, majeur, mineur;
    std::lock_guard verrou(systeme::VerrouX11());
    if (!XTestQueryExtension(d_, &evenement, &erreur, &majeur, &mineur)) {
      XCloseDisplay(d_);
      d_ = nullptr;
      return false;
    }
    // Keycodes the keyboard map leaves empty, lent to characters no key has.
    lireCarte();
    for (int k = min_; parCode_ > 0 && k <= max_ && libres_.size() < codesLibresMax; ++k) {
      bool vide = true;
      for (int j = 0; j < parCode_; ++j) vide = vide && carte_[static_cast<std::size_t>((k - min_) * parCode_ + j)] == NoSymbol;
      if (vide) libres_.push_back(static_cast<KeyCode>(k));
    }
    pretLe_.assign(libres_.size(), std::chrono::steady_clock::time_point{});
    return true;
  }

  // The key that gives keysym at level 1 or, with Shift, level 2, from our
  // copy of the keyboard map.
  std::pair<KeyCode, bool> codePour(std::uint32_t keysym) {
    if (parCode_ <= 0) return {0, false};
    for (int niveau = 0; niveau < 2 && niveau < parCode_; ++niveau) {
      for (int k = min_; k <= max_; ++k) {
        if (carte_[static_cast<std::size_t>((k - min_) * parCode_ + niveau)] == keysym) {
          return {static_cast<KeyCode>(k), niveau == 1};
        }
      }
    }
    return {0, false};
  }

  void lireCarte() {
    carte_.clear();
    parCode_ = 0;
    XDisplayKeycodes(d_, &min_, &max_);
    KeySym* carte = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &parCode_);
    if (!carte) {
      parCode_ = 0;
      return;
    }
    carte_.assign(carte, carte + static_cast<std::size_t>((max_ - min_ + 1) * parCode_));
    XFree(carte);
  }

  // A spare keycode now carrying keysym; the one lent longest ago is taken
  // back, once the key it last typed has had time to be read.
  KeyCode preter(std::uint32_t keysym) {
    if (libres_.empty()) return 0;
    if (auto p = pretes_.find(keysym); p != pretes_.end()) {
      const auto rang = static_cast<std::size_t>(std::find(libres_.begin(), libres_.end(), p->second) - libres_.begin());
      pretLe_[rang] = std::chrono::steady_clock::now();
      return p->second;
    }
    const std::size_t rang = suivant_++ % libres_.size();
    const KeyCode code = libres_[rang];
    std::this_thread::sleep_until(pretLe_[rang] + attenteReemploi);
    pretLe_[rang] = std::chrono::steady_clock::now();
    for (auto p = pretes_.begin(); p != pretes_.end(); ++p) {
      if (p->second == code) {
        pretes_.erase(p);
        break;
      }
    }
    KeySym s = keysym;
    std::lock_guard verrou(systeme::VerrouX11());
    XChangeKeyboardMapping(d_, code, 1, &s, 1);
    XSync(d_, False);
    pretes_[keysym] = code;
    if (parCode_ > 0) {
      const std::size_t base = static_cast<std::size_t>((code - min_) * parCode_);
      for (int j = 0; j < parCode_; ++j) carte_[base + static_cast<std::size_t>(j)] = j == 0 ? keysym : NoSymbol;
    }
    return code;
  }

  void fermer() {
    if (!d_) return;
    if (perdu_ || !serveurLa(d_)) {
      ::close(ConnectionNumber(d_));
      d_ = nullptr;
      return;
    }
    // The keyboard map is left as it was found.
    for (const auto& [keysym, code] : pretes_) {
      KeySym s = NoSymbol;
      XChangeKeyboardMapping(d_, code, 1, &s, 1);
    }
    pretes_.clear();
    libres_.clear();
    pretLe_.clear();
    XSync(d_, False);
    XCloseDisplay(d_);
    d_ = nullptr;
    perdu_ = false;
  }

  Display* d_ = nullptr;
  bool perdu_ = false;
  std::chrono::steady_clock::time_point prochainEssai_{};
  std::vector<KeyCode> libres_;
  std::vector<KeySym> carte_;  // the keyboard map, keycodes min_ to max_
  int min_ = 0, max_ = 0, parCode_ = 0;
  std::optional<Rectangle> ecran_;
  std::chrono::steady_clock::time_point ecranLu_{};
  std::map<std::uint32_t, KeyCode> pretes_;
  std::vector<std::chrono::steady_clock::time_point> pretLe_;  // when each of libres_ was last lent
  std::size_t suivant_ = 0;
};

}  // namespace

std::unique_ptr<Injecteur> InjecteurX11() { return std::make_unique<X11>(); }

}  // namespace tovani::entrees
