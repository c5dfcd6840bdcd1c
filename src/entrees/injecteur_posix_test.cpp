// XTest under an Xvfb of our own, seen as a desktop client sees it.
#include <poll.h>

#include <atomic>
#include <chrono>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entrees/entrees.h"
#include "icone/essai_bus_test.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tovani::entrees {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using icone::essai::Sortie;

// A window over the whole screen, focused, logging the keys and buttons it gets.
class Temoin {
 public:
  explicit Temoin(const std::string& affichage) : d_(XOpenDisplay(affichage.c_str())) {
    if (!d_) return;
    fenetre = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1280, 800, 0, 0, 0);
    XSelectInput(d_, fenetre, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
    XMapWindow(d_, fenetre);
    XSync(d_, False);
    XSetInputFocus(d_, fenetre, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~Temoin() {
    if (d_) XCloseDisplay(d_);
  }
  // The next n events: "touche <code point> <modifiers>" for presses, "b<n>±" for buttons.
  std::vector<std::string> Lire(std::size_t n) {
    std::vector<std::string> r;
    const auto fin = std::chrono::steady_clock::now() + 5s;
    while (r.size() < n && std::chrono::steady_clock::now() < fin) {
      if (!XPending(d_)) {
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        ::poll(&p, 1, 50);
        continue;
      }
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == KeyPress) {
        // The key's symbols as the server has them now: a client's cached
        // copy may lag behind a remapping it has not been told of yet.
        int n = 0;
        KeySym* s = XGetKeyboardMapping(d_, static_cast<KeyCode>(e.xkey.keycode), 1, &n);
        KeySym k = NoSymbol;
        if (s && n > 0) {
          k = s[0];
          if ((e.xkey.state & ShiftMask) && n > 1 && s[1] != NoSymbol) k = s[1];
        }
        if (s) XFree(s);
        const unsigned long point = (k & 0xff000000) == 0x01000000 ? (k & 0xffffff) : k;
        std::string mod;
        if (e.xkey.state & ControlMask) mod += "C";
        if (e.xkey.state & ShiftMask) mod += "S";
        if (e.xkey.state & Mod1Mask) mod += "A";
        char t[64];
        std::snprintf(t, sizeof t, "touche %lx %s", point, mod.c_str());
        r.emplace_back(t);
      } else if (e.type == ButtonPress || e.type == ButtonRelease) {
        r.push_back("b" + std::to_string(e.xbutton.button) + (e.type == ButtonPress ? "+" : "-"));
      }
    }
    return r;
  }
  Window fenetre = 0;

 private:
  Display* d_;
};

TEST(XTest, LeBureauRecoitPointeurBoutonsTextesEtCombinaisons) {
  icone::essai::EcranPrive ecran;
  ASSERT_FALSE(ecran.affichage.empty());
  icone::essai::Affichage a(ecran.affichage);
  Temoin temoin(ecran.affichage);
  ASSERT_NE(temoin.fenetre, 0u);
  {
    Entrees e(InjecteurX11());
    std::atomic<int> faits{0};
    e.Injecte = [&](Entrees::Montre::time_point) { ++faits; };
    auto attendre = [&](int n) {
      const auto fin = std::chrono::steady_clock::now() + 5s;
      while (faits < n && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(1ms);
      return faits.load();
    };
    const std::string xdotool = "DISPLAY=" + ecran.affichage + " xdotool ";

    e.Appliquer(R"({"t":"pos","x":0.5,"y":0.5})");
    ASSERT_EQ(attendre(1), 1);
    EXPECT_EQ(Sortie(xdotool + "getmouselocation"), "x:640 y:400 screen:0 window:" + std::to_string(temoin.fenetre));
    e.Appliquer(R"({"t":"dep","dx":10000,"dy":-2.9})");
    ASSERT_EQ(attendre(2), 2);
    EXPECT_THAT(Sortie(xdotool + "getmouselocation"), ::testing::StartsWith("x:1279 y:398 "));
    EXPECT_EQ(Sortie(xdotool + "getwindowfocus"), std::to_string(temoin.fenetre));

    e.Appliquer(R"({"t":"bouton","b":"d","bas":true})");
    e.Appliquer(R"({"t":"bouton","b":"d","bas":false})");
    e.Appliquer(R"({"t":"defile","dx":0,"dy":40})");
    EXPECT_THAT(temoin.Lire(4), ElementsAre("b3+", "b3-", "b4+", "b4-"));

    // Characters the keyboard has, one it has with Shift, and others it lacks.
    e.Appliquer(R"({"t":"texte","s":"aB é€😀"})");
    EXPECT_THAT(temoin.Lire(7), ElementsAre("touche 61 ", "touche ffe1 ", "touche 42 S", "touche 20 ", "touche e9 ",
                                            "touche 20ac ", "touche 1f600 "));
    // More characters the keyboard lacks than a handful of spare keys, typed
    // at once: each key keeps its character until the window has read it.
    const std::u32string grec = U"αβγδεζηθικλμνξοπ";
    std::vector<std::string> attendus;
    for (char32_t c : grec) attendus.push_back(fmt::format("touche {:x} ", static_cast<std::uint32_t>(c)));
    e.Appliquer(R"({"t":"texte","s":"αβγδεζηθικλμνξοπ"})");
    EXPECT_THAT(temoin.Lire(grec.size()), ElementsAreArray(attendus));
    e.Appliquer(R"({"t":"touche","code":"a","mod":["cmd"]})");
    e.Appliquer(R"({"t":"touche","code":"Return"})");
    EXPECT_THAT(temoin.Lire(3), ElementsAre("touche ffe3 ", "touche 61 C", "touche ff0d "));
  }
}

TEST(XTest, SansAffichageRienNeSePasse) {
  icone::essai::Affichage a("");
  auto i = InjecteurX11();
  EXPECT_FALSE(i->Ecran());
  EXPECT_FALSE(i->Position());
  i->Placer(1, 1);
  i->Caractere(U'é');
  i->Envoyer();
}

}  // namespace
}  // namespace tovani::entrees
