// The system side of power through a real D-Bus client, against a private
// bus whose logind is our stand-in.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "energie/energie.h"
#include "energie/essai_test.h"
#include "energie/faux_logind_test.h"
#include "systeme/journal.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

// Runs the system side against a private bus with a fake logind, and in some tests a private X
// server. The fake records the calls and shows whether an inhibitor's descriptor is still held, so
// tests check both what was asked and what was released. Release is seen through another process
// or thread, hence the polling with attendreQue. Tests skip themselves when the daemon or the X
// server is unavailable.
extern char** environ;

namespace tovani::energie::essai {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The log lines written while the object lives.
class Journal {
 public:
  Journal() : f_(std::tmpfile()) { journal::DefinirSortie(f_); }
  ~Journal() {
    // The log must point elsewhere before the file closes, or a later line would go to a closed
    // stream.
    journal::DefinirSortie(stderr);
    std::fclose(f_);
  }
  // Reads from the start each time, so a second call returns the earlier lines again along with
  // the new ones.
  std::vector<std::string> Lignes() {
    std::fflush(f_);
    std::rewind(f_);
    std::vector<std::string> l;
    char tampon[1024];
    while (std::fgets(tampon, sizeof tampon, f_)) l.emplace_back(tampon);
    return l;
  }

 private:
  std::FILE* f_;
};

class Logind : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!logind_.Pret()) GTEST_SKIP() << "dbus-daemon indisponible";
    systeme_.bus = logind_.Adresse();
    // Keeps X out of the tests; those that need a display turn this back on.
    systeme_.affichage = false;
  }
  FauxLogind logind_;
  Systeme systeme_;
};

TEST_F(Logind, LInhibiteurEstTenuTantQuIlEstVoulu) {
  auto eveil = Eveil(systeme_);
  eveil(true);
  ASSERT_EQ(logind_.Inhibitions(), 1u);
  EXPECT_THAT(logind_.Appels(), ElementsAre("Inhibit sleep:idle|Tovani|Tovani garde l'ordinateur éveillé|block"));
  eveil(true);  // already held: not asked twice
  EXPECT_EQ(logind_.Inhibitions(), 1u);
  // Every copy on the way has been dropped by now: only ours holds it.
  std::this_thread::sleep_for(100ms);
  // Still held after the connection that asked for it was closed: the descriptor alone keeps the
  // inhibitor.
  EXPECT_TRUE(logind_.Tenu(0));

  eveil(false);
  EXPECT_TRUE(attendreQue([&] { return !logind_.Tenu(0); }));
  // A release with nothing held must be harmless, and the next request must take a new inhibitor.
  eveil(false);
  eveil(true);
  ASSERT_EQ(logind_.Inhibitions(), 2u);
  EXPECT_TRUE(logind_.Tenu(1));
  eveil = nullptr;  // the last holder gone, the inhibitor goes with it
  EXPECT_TRUE(attendreQue([&] { return !logind_.Tenu(1); }));
}

TEST_F(Logind, VeilleVerrouillageEtExtinctionDemandeesALogind) {
  MettreEnVeille(systeme_);
  // Yields two recorded calls, the message to the sessions and then the power-off five seconds
  // ahead.
  auto r = Eteindre(systeme_);
  EXPECT_TRUE(r) << r.error().message;
  EXPECT_TRUE(AnnulerExtinction(systeme_));
  EXPECT_TRUE(Suspendre(systeme_));
  const char* avant = std::getenv("XDG_SESSION_ID");
  // Copied because changing the environment may invalidate the pointer from getenv.
  const std::string ancienne = avant ? avant : "";
  ::setenv("XDG_SESSION_ID", "c7", 1);
  EXPECT_TRUE(Verrouiller(systeme_));
  ::unsetenv("XDG_SESSION_ID");
  // Without a session in the environment, the request names "auto" instead.
  EXPECT_TRUE(Verrouiller(systeme_));
  if (avant) ::setenv("XDG_SESSION_ID", ancienne.c_str(), 1);
  EXPECT_THAT(logind_.Appels(),
              ElementsAre("Suspend false", "SetWallMessage " + std::string(messageExtinction),
                          "ScheduleShutdown poweroff +5s", "CancelScheduledShutdown", "Suspend false",
                          "LockSession c7", "LockSession auto"));
}

TEST_F(Logind, UnRefusDExtinctionEstUneErreurAvecSaRaison) {
  logind_.Refuser(true);
  const auto r = Eteindre(systeme_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "extinction : logind : Interactive authentication required.");
}

// Containers and bare sessions have no logind, or no system bus at all.
TEST(SansLogind, UneLigneDeJournalEtLeReste) {
  BusPrive vide;
  // The first address has no bus behind it; the second is a working bus on which nobody offers
  // logind.
  for (const std::string& adresse : {std::string("unix:path=/nulle/part/bus"), vide.Adresse()}) {
    // The private daemon could not start, so that case cannot be tried.
    if (adresse.empty()) continue;
    Journal journal;
    const Systeme s{adresse, 500ms, false, ""};
    auto eveil = Eveil(s);
    eveil(true);
    eveil(false);
    eveil(true);
    auto lignes = journal.Lignes();
    // Two failed requests leave one line: the failure is logged once, not at each attempt.
    ASSERT_EQ(lignes.size(), 1u) << adresse;
    EXPECT_THAT(lignes[0], HasSubstr("le PC ne peut pas être gardé éveillé"));

    auto r = Eteindre(s);
    ASSERT_FALSE(r) << adresse;
    EXPECT_THAT(r.error().message, HasSubstr("extinction : "));
    EXPECT_FALSE(Verrouiller(s));
    EXPECT_FALSE(AnnulerExtinction(s));
    MettreEnVeille(s);
    lignes = journal.Lignes();
    // Lignes returns the whole log, so this is the earlier line plus one for the failed sleep.
    ASSERT_EQ(lignes.size(), 2u) << adresse;
    EXPECT_THAT(lignes[1], HasSubstr("mise en veille impossible"));
  }
}

// The whole manager on the system side: fake supplies, the stand-in logind.
TEST_F(Logind, BatterieFaibleEtTelephoneConnecteSurLeVraiSysteme) {
  char modele[] = "/tmp/tovani-energie-XXXXXX";
  const fs::path dossier = ::mkdtemp(modele);
  const fs::path bat = dossier / "alim" / "BAT0", ac = dossier / "alim" / "AC";
  fs::create_directories(bat);
  fs::create_directories(ac);
  std::ofstream(bat / "type") << "Battery\n";
  // 7 is under the default threshold of 10 and mains is offline, so the first check starts the
  // low-battery sequence.
  std::ofstream(bat / "capacity") << "7\n";
  std::ofstream(bat / "status") << "Discharging\n";
  std::ofstream(ac / "type") << "Mains\n";
  std::ofstream(ac / "online") << "0\n";

  auto g = Gestion::Nouvelle(dossier, Options{systeme_, dossier / "alim"});
  g->delais.premiere = 10ms;
  std::atomic<std::size_t> telephones{1};
  // Set before Demarrer, which already queues a wish: with one phone, that wish is true.
  g->Connectes = [&] { return telephones.load(); };
  g->Demarrer();
  ASSERT_TRUE(attendreQue([&] {
    auto a = logind_.Appels();
    return std::find(a.begin(), a.end(), "Suspend false") != a.end();
  }));
  EXPECT_EQ(g->Etat().Batterie, 7);
  EXPECT_FALSE(g->Etat().Secteur);
  ASSERT_GE(logind_.Inhibitions(), 1u);
  // The sequence turned the setting off, but the connected phone alone still asks for the PC to
  // stay awake.
  EXPECT_TRUE(logind_.Tenu(0));  // a phone is connected
  telephones = 0;
  g->Appliquer();
  EXPECT_TRUE(attendreQue([&] { return !logind_.Tenu(0); }));
  // telephones is declared after g and so is destroyed first; the tasks must have stopped reading
  // it by then.
  g->Arreter();
  std::error_code ec;
  fs::remove_all(dossier, ec);
}

// An X server of our own.
class Xvfb {
 public:
  Xvfb() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    // Spreads parallel runs over displays 150 to 199: process 1234 gives 1234 % 50 = 34, hence
    // ":184".
    nom = ":" + std::to_string(150 + static_cast<int>(::getpid() % 50));
    std::vector<std::string> args = {"/usr/bin/Xvfb", nom, "-screen", "0", "640x480x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    // The pointers lead into args, which must not change until the process has been spawned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
    // The server needs time to accept connections, so opening is retried until it works or the
    // wait ends.
    attendreQue([&] { return (affichage = XOpenDisplay(nom.c_str())) != nullptr; });
  }
  ~Xvfb() {
    // Closed while the server still runs, because Xlib ends the process by default when a
    // connection is lost.
    if (affichage) XCloseDisplay(affichage);
    Tuer();
  }
  void Tuer() {
    // Makes a second call harmless; kill with -1 would signal every process we may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string nom;
  Display* affichage = nullptr;

 private:
  pid_t pid_ = -1;
};

// Displays go off through DPMS before the suspend, on a real X server.
TEST_F(Logind, EcransEteintsAvantLaVeille) {
  Xvfb x;
  if (!x.affichage) GTEST_SKIP() << "Xvfb absent";
  systeme_.affichage = true;
  systeme_.ecran = x.nom;
  int ev = 0, er = 0;
  // A server may lack DPMS, in which case only the suspend request is checked.
  const bool dpms = DPMSQueryExtension(x.affichage, &ev, &er) && DPMSCapable(x.affichage);
  // Held while wanted: the screen saver suspended, nothing breaks.
  auto eveil = Eveil(systeme_);
  eveil(true);
  eveil(false);
  MettreEnVeille(systeme_);
  if (dpms) {
    CARD16 niveau = 0;
    BOOL actif = False;
    ASSERT_TRUE(DPMSInfo(x.affichage, &niveau, &actif));
    // The level is read over the test's own connection, so it is the server's state and not the
    // caller's belief.
    EXPECT_EQ(niveau, DPMSModeOff);
  }
  EXPECT_THAT(logind_.Appels(), ::testing::Contains("Suspend false"));
}

// The session's X server goes away while the screen saver is held off.
TEST_F(Logind, UnServeurXQuiDisparaitNArretePasLHote) {
  Xvfb x;
  if (!x.affichage) GTEST_SKIP() << "Xvfb absent";
  systeme_.affichage = true;
  systeme_.ecran = x.nom;
  auto eveil = Eveil(systeme_);
  eveil(true);
  XCloseDisplay(x.affichage);
  // Cleared so that the destructor does not close the connection a second time.
  x.affichage = nullptr;
  x.Tuer();
  // Undoes the screen saver hold on a dead server; reaching the next lines shows the process
  // survived it.
  eveil(false);
  eveil(true);
  eveil = nullptr;
  // One inhibitor for each of the two true requests: losing the display does not stop the logind
  // side.
  EXPECT_EQ(logind_.Inhibitions(), 2u);
}

}  // namespace
}  // namespace tovani::energie::essai
