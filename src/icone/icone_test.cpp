/*
 * Runs the icon against a private session bus, with Lancer blocking on a second thread while the
 * test thread plays the desktop and the panel. FauxBureau collects registrations and
 * notifications, and Panneau reads properties, opens the menu and clicks through the bus. Effects
 * arrive asynchronously, so tests wait with Attendre or Bientot before checking, and Lancer's
 * result may be read only after the thread is joined. The last tests need no running icon: they
 * open the real dialog on a private display and check how text is cut.
 */
#include "icone/icone.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include "icone/essai_bus_test.h"

namespace tovani::icone {
namespace {

using namespace essai;

// A file that cannot be opened gives an empty vector, because the stream iterator then equals the
// end iterator at once.
std::vector<std::uint8_t> imageDeTest() {
  std::ifstream f(TOVANI_ICONE_PNG, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The process id is the test's own, since the icon runs on a thread of this process.
std::string service() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

// The icon served on its own thread over a private bus.
class Plateau : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    ancienne_ = a ? a : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.adresse.c_str(), 1);
    // No dialog: the desktop the tests may run in is not theirs.
    const char* d = std::getenv("DISPLAY");
    // The optional keeps an unset display apart from an empty one, so TearDown recreates the
    // variable only if it existed.
    affichage_ = d ? std::optional<std::string>(d) : std::nullopt;
    ::unsetenv("DISPLAY");
    icone.PNG = imageDeTest();
    // Set before the thread starts, so it needs no lock. The counter goes into the third label,
    // which makes two successive menus differ: "1 ouverture(s)", then "2 ouverture(s)".
    icone.Menu = [this] {
      ++ouvertures;
      std::vector<Element> m = {
          {"Ouvrir", false, false, [this] { ++actions; }},
          {"", false, false, {}},
          {fmt(ouvertures), true, false, [this] { ++actions; }},
          {"Rester_éveillé", false, true, [this] { ++actions; }},
      };
      return m;
    };
    icone.Clic = [this] { ++clics; };
  }
  void TearDown() override {
    // Quitter comes first because the join would otherwise wait on a running Lancer. The
    // environment is restored only after the join, as setenv must not race with a getenv on
    // another thread.
    icone.Quitter();
    if (fil.joinable()) fil.join();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ancienne_.c_str(), 1);
    if (affichage_) ::setenv("DISPLAY", affichage_->c_str(), 1);
  }
  static std::string fmt(int n) { return std::to_string(n) + " ouverture(s)"; }

  void Lancer(const std::string& bulle = "Tovani : aucun téléphone connecté") {
    // The tooltip is captured by value since the thread outlives this call.
    fil = std::thread([this, bulle] { resultat = icone.Lancer(bulle); });
  }
  template <class F>
  static bool Bientot(F f) {
    // Polls up to 500 times, 10 ms apart, so about 5 s before giving up. A condition already true
    // costs no sleep.
    for (int i = 0; i < 500; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Declared before the icon, so destroyed after it.
  BusPrive bus;
  Icone icone;
  std::thread fil;
  // Written by the icon's thread without a lock: read it only after fil.join().
  Resultat<> resultat;
  std::atomic<int> ouvertures{0}, actions{0}, clics{0};

 private:
  std::string ancienne_;
  std::optional<std::string> affichage_;
};

TEST_F(Plateau, LIconeSInscritAvecSonImageEtSaBulle) {
  FauxBureau bureau(bus.adresse, true, true);
  Lancer();
  ASSERT_TRUE(bureau.Attendre([&] { return !bureau.items_.empty(); })) << "no registration";
  EXPECT_EQ(bureau.Items(), std::vector<std::string>{service()});
  // The desktop records the registration on its own side, possibly before the icon knows of it,
  // hence the second wait.
  ASSERT_TRUE(Bientot([&] { return icone.Affichee(); }));
  Panneau p(bus.adresse, service());
  EXPECT_EQ(p.Texte("Id"), "tovani");
  EXPECT_EQ(p.Texte("Status"), "Active");
  EXPECT_EQ(p.Bulle(), "Tovani : aucun téléphone connecté");
  EXPECT_EQ(p.Image(), std::make_tuple(32, 32, std::size_t{32 * 32 * 4}));

  // A long tooltip is cut by code points, never inside one.
  std::string longue;
  // Each "é" takes two bytes in UTF-8, so this is 130 code points in 260 bytes, and a cut at an
  // odd byte would split one.
  for (int i = 0; i < 130; ++i) longue += "é";
  icone.Bulle(longue);
  ASSERT_TRUE(Bientot([&] { return p.Bulle() != "Tovani : aucun téléphone connecté"; }));
  EXPECT_EQ(p.Bulle(), longue.substr(0, 2 * longueurBulle));

  p.Activer();
  EXPECT_TRUE(Bientot([&] { return clics == 1; }));
  icone.Quitter();
  fil.join();
  // Readable now that the thread is joined; TearDown then finds it no longer joinable.
  EXPECT_TRUE(resultat);
}

TEST_F(Plateau, LeMenuEstReluAChaqueOuvertureEtSesCasesSuivies) {
  FauxBureau bureau(bus.adresse, true, false);
  Lancer();
  ASSERT_TRUE(bureau.Attendre([&] { return !bureau.items_.empty(); }));
  Panneau p(bus.adresse, service());
  EXPECT_TRUE(p.Ouvrir());
  EXPECT_TRUE(p.Ouvrir()) << "the third line follows the count of openings";
  EXPECT_EQ(ouvertures, 2);
  const Noeud racine = p.Disposition();
  EXPECT_EQ(ouvertures, 2) << "reading the layout does not rebuild it";
  ASSERT_EQ(racine.enfants.size(), 4u);
  const auto& e = racine.enfants;
  // Ids follow menu order from 1, separator included: 2 is the separator, 3 the greyed line, 4 the
  // checked one.
  EXPECT_EQ(e[0].id, 1);
  EXPECT_EQ(e[0].proprietes.at("label"), "Ouvrir");
  EXPECT_EQ(e[0].proprietes.at("enabled"), "true");
  EXPECT_FALSE(e[0].proprietes.contains("toggle-state"));
  EXPECT_EQ(e[1].proprietes.at("type"), "separator");
  EXPECT_EQ(e[2].proprietes.at("label"), "2 ouverture(s)");
  EXPECT_EQ(e[2].proprietes.at("enabled"), "false");
  // A single underscore marks an access key in this menu protocol, so a literal one has to be
  // doubled.
  EXPECT_EQ(e[3].proprietes.at("label"), "Rester__éveillé");
  EXPECT_EQ(e[3].proprietes.at("toggle-type"), "checkmark");
  EXPECT_EQ(e[3].proprietes.at("toggle-state"), "1");

  // Greyed entries, separators and unknown ids run nothing.
  p.Cliquer(3);
  p.Cliquer(2);
  p.Cliquer(99);
  p.Cliquer(4);
  // Only click 4 should count so far, taking actions from 0 to 1, and click 1 then makes 2. A
  // stray action from 3, 2 or 99 would push the final total past 2.
  ASSERT_TRUE(Bientot([&] { return actions == 1; }));
  p.Cliquer(1);
  ASSERT_TRUE(Bientot([&] { return actions == 2; }));
  EXPECT_EQ(actions, 2);
}

TEST_F(Plateau, LesNotificationsPartentDansLOrdreEtCoupees) {
  FauxBureau bureau(bus.adresse, true, true);
  icone.Notifier("avant", "perdue");  // nothing runs yet
  Lancer();
  ASSERT_TRUE(bureau.Attendre([&] { return !bureau.items_.empty(); }));
  const std::string titre(70, 't'), texte(300, 'x');
  icone.Notifier(titre, "  un  ");
  icone.Notifier("deux", texte);
  // Exactly two: the one sent before Lancer was dropped, not queued.
  ASSERT_TRUE(bureau.Attendre([&] { return bureau.notifs_.size() == 2; }));
  const auto n = bureau.Notifications();
  EXPECT_EQ(n[0].Titre, std::string(longueurTitre, 't'));
  EXPECT_EQ(n[0].Texte, "  un  ");
  EXPECT_EQ(n[1].Titre, "deux");
  EXPECT_EQ(n[1].Texte, std::string(longueurTexte, 'x'));
  // No urgency here, unlike the 2 that Message sends.
  EXPECT_EQ(n[1].Urgence, -1);
}

TEST_F(Plateau, SansPanneauLIconeAttendQuUnArrive) {
  FauxBureau notifications(bus.adresse, false, true);
  Lancer();
  Panneau p(bus.adresse, service());
  // Without a panel there is no registration to wait for, so the icon's own service is polled
  // until it answers.
  ASSERT_TRUE(Bientot([&] { return p.Texte("Id") == "tovani"; })) << "the icon serves even without a panel";
  icone.Notifier("Tovani", "sans panneau");
  ASSERT_TRUE(notifications.Attendre([&] { return notifications.notifs_.size() == 1; }));
  EXPECT_FALSE(icone.Affichee());
  // The panel arrives while Lancer is already running; the icon has to notice and register without
  // being started again.
  FauxBureau panneau(bus.adresse, true, false);
  ASSERT_TRUE(panneau.Attendre([&] { return !panneau.items_.empty(); }));
  EXPECT_TRUE(Bientot([&] { return icone.Affichee(); }));
}

TEST_F(Plateau, AvantLancerQuitterNeFaitRienEtLaBulleReste) {
  // An early Quitter must not be remembered, or the Lancer below would return before registering.
  icone.Quitter();
  icone.Bulle("Tovani : 1 téléphone(s) connecté(s)");
  FauxBureau bureau(bus.adresse, true, false);
  Lancer();
  ASSERT_TRUE(bureau.Attendre([&] { return !bureau.items_.empty(); }));
  // The text set beforehand wins over the default one passed to Lancer.
  EXPECT_EQ(Panneau(bus.adresse, service()).Bulle(), "Tovani : 1 téléphone(s) connecté(s)");
  EXPECT_TRUE(fil.joinable());
  icone.Quitter();
  fil.join();
  EXPECT_TRUE(resultat);
}

TEST_F(Plateau, SansBusLancerEchoue) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  // Called directly on the test thread, since it must return by itself when the bus cannot be
  // reached.
  const auto r = icone.Lancer("x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("pas de bus de session : ")) << r.error().message;
  Message("Tovani", "sans bus, sur la sortie d'erreur seulement");
}

TEST_F(Plateau, UnMessageEstUneNotificationUrgente) {
  FauxBureau bureau(bus.adresse, false, true);
  testing::internal::CaptureStderr();
  Message("Tovani", "Tovani ne peut pas démarrer : port 1 occupé");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tovani\nTovani ne peut pas démarrer : port 1 occupé\n");
  ASSERT_TRUE(bureau.Attendre([&] { return bureau.notifs_.size() == 1; }));
  // Level 2 is "critical" in the desktop notification specification.
  EXPECT_EQ(bureau.Notifications()[0].Urgence, 2);
  EXPECT_EQ(bureau.Notifications()[0].Texte, "Tovani ne peut pas démarrer : port 1 occupé");
}

// The dialog's toolkit keeps some memory for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libfontconfig.so\n"
         "leak:libpango\nleak:libcairo.so\nleak:libX11.so\nleak:libdbus-1.so\n";
}

// Gives the command's standard output with its newlines, or an empty string if it cannot be
// started.
std::string sortie(const std::string& commande) {
  std::string r;
  if (std::FILE* f = ::popen(commande.c_str(), "r")) {
    char b[256];
    while (std::fgets(b, sizeof b, f)) r += b;
    ::pclose(f);
  }
  return r;
}

// What the user sees: the window's pixels as a PNG under build/captures.
void capturer(const std::string& affichage, unsigned long fenetre, const std::string& nom) {
  Display* d = XOpenDisplay(affichage.c_str());
  ASSERT_NE(d, nullptr);
  XWindowAttributes a{};
  XGetWindowAttributes(d, fenetre, &a);
  XImage* image = XGetImage(d, fenetre, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x336699 becomes
      // 0x33, 0x66, 0x99.
      const unsigned long p = XGetPixel(image, x, y);
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>((p >> 16) & 0xff), static_cast<std::uint8_t>((p >> 8) & 0xff),
                             static_cast<std::uint8_t>(p & 0xff)});
    }
  }
  XDestroyImage(image);
  XCloseDisplay(d);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(a.width);
  png.height = static_cast<png_uint_32>(a.height);
  png.format = PNG_FORMAT_RGB;
  fs::create_directories(TOVANI_CAPTURES);
  // A row stride of 0 tells libpng the rows are packed, as the loop left them: three bytes per
  // pixel, no padding.
  EXPECT_TRUE(png_image_write_to_file(&png, (fs::path(TOVANI_CAPTURES) / nom).c_str(), 0, rgb.data(), 0, nullptr));
}

TEST(Dialogue, UnMessageAttendQuOnLeFerme) {
#if defined(__SANITIZE_THREAD__)
  // The toolkit's own threads (fonts, accessibility) are not built for the
  // race checker, and the dialog itself runs on one thread.
  GTEST_SKIP();
#endif
  EcranPrive ecran;
  const char* d = std::getenv("DISPLAY");
  const std::string ancien = d ? d : "";
  ::setenv("DISPLAY", ecran.affichage.c_str(), 1);
  std::atomic<bool> ferme{false};
  // Message blocks until the dialog closes, so it gets its own thread, started once DISPLAY points
  // at the private screen.
  std::thread t([&] {
    Message("Tovani", "Tovani ne peut pas démarrer : port 1 occupé");
    ferme = true;
  });
  const std::string fenetre = sortie("timeout 20 xdotool search --sync --name '^Tovani$' 2>/dev/null | head -1");
  // Not an ASSERT: returning here would destroy a joinable thread and end the process.
  EXPECT_FALSE(fenetre.empty());
  EXPECT_FALSE(ferme) << "the dialog is modal";
  // Drops the newline. Empty output stays empty, and the test below keeps it from std::stoul,
  // which would throw.
  const std::string id = fenetre.substr(0, fenetre.find('\n'));
  if (!id.empty()) capturer(ecran.affichage, std::stoul(id), "message.png");
  sortie("xdotool windowfocus --sync " + id + " key Escape");
  t.join();
  EXPECT_TRUE(ferme);
  ::setenv("DISPLAY", ancien.c_str(), 1);
}

TEST(Couper, ParPointsDeCode) {
  EXPECT_EQ(Couper("abc", 5), "abc");
  EXPECT_EQ(Couper("abc", 2), "ab");
  EXPECT_EQ(Couper("éàü", 2), "éà");
  // The emoji is one code point in four bytes, so the two kept here make five bytes.
  EXPECT_EQ(Couper("a😀b", 2), "a😀");
  EXPECT_EQ(Couper("", 0), "");
}

}  // namespace
}  // namespace tovani::icone
