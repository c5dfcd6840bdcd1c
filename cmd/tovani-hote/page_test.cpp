// Opening the desktop page and raising its window.
#include "page.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tovani::hote_cmd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Page, Adresse) {
  struct Cas {
    std::string agent, attendu;
  };
  const Cas cas[] = {
      {"", "http://127.0.0.1:47801/terminal/#j=abc"},
      {"tovani-mivo-1", "http://127.0.0.1:47801/terminal/#j=abc&a=tovani-mivo-1"},
      {":jumeler", "http://127.0.0.1:47801/terminal/#j=abc&a=:jumeler"},
  };
  for (const auto& c : cas) EXPECT_EQ(adressePage(47801, "abc", c.agent), c.attendu);
}

// Each case drops the preferred browser of the one before, so the next in the list must be chosen;
// the last check finds none at all.
TEST(Page, PremierNavigateurTrouveSinonLeGestionnaireParDefaut) {
  struct Cas {
    std::vector<std::string> presents;
    std::string programme;
  };
  const Cas cas[] = {
      {{"chromium", "google-chrome", "microsoft-edge"}, "/b/chromium"},
      {{"google-chrome", "microsoft-edge"}, "/b/google-chrome"},
      {{"microsoft-edge"}, "/b/microsoft-edge"},
  };
  for (const auto& c : cas) {
    auto trouver = [&](std::string_view nom) {
      return std::find(c.presents.begin(), c.presents.end(), nom) != c.presents.end() ? fs::path("/b") / nom
                                                                                       : fs::path();
    };
    EXPECT_EQ(commandePage("http://x/", "/p/Tovani/Navigateur", trouver),
              (std::vector<std::string>{c.programme, "--app=http://x/", "--user-data-dir=/p/Tovani/Navigateur",
                                        "--no-first-run", "--window-size=1280,820"}));
  }
  EXPECT_EQ(commandePage("http://x/", "/p", [](std::string_view) { return fs::path(); }),
            (std::vector<std::string>{"xdg-open", "http://x/"}));
}

// Gives each test a temporary directory and puts PATH and DISPLAY back afterwards, because the
// tests change the environment of the whole process.
class AvecDossier : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char modele[] = "/tmp/tovani-page-XXXXXX";
    dossier = ::mkdtemp(modele);
    path = std::getenv("PATH") ? std::getenv("PATH") : "";
    if (const char* d = std::getenv("DISPLAY")) display = d;
  }
  void TearDown() override {
    ::setenv("PATH", path.c_str(), 1);
    // An empty string stands for a variable that was not set.
    if (display.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(dossier, ec);
  }
  fs::path dossier;
  std::string path, display;
};

// The browser is started with the page's arguments, and the host does not
// wait for it.
TEST_F(AvecDossier, OuvrirPageLanceLeNavigateurSansLAttendre) {
  const auto bin = dossier / "bin";
  fs::create_directories(bin);
  const auto trace = dossier / "arguments";
  {
    std::ofstream s(bin / "chromium");
    s << "#!/bin/sh\necho $$ > " << (dossier / "pid").string() << "\nfor a in \"$@\"; do echo \"$a\"; done > "
      << trace.string() << ".tmp\nmv " << trace.string() << ".tmp " << trace.string() << "\nexec sleep 30\n";
  }
  fs::permissions(bin / "chromium", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dossier / "donnees").c_str(), 1);
  // The script sleeps for 30 seconds, so a host that waited for it would exceed the 10-second
  // limit.
  const auto debut = std::chrono::steady_clock::now();
  ouvrirPage(47801, "abc", "tovani-mivo-1");
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 10s);
  // Up to 500 waits of 10 ms, about 5 seconds. Once the trace exists the pid file does too, since
  // the script writes it first.
  for (int i = 0; i < 500 && !fs::exists(trace); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(trace);
  std::vector<std::string> lignes;
  for (std::string l; std::getline(in, l);) lignes.push_back(l);
  EXPECT_EQ(lignes, (std::vector<std::string>{"--app=http://127.0.0.1:47801/terminal/#j=abc&a=tovani-mivo-1",
                                              "--user-data-dir=" + (dossier / "donnees" / "Tovani" / "Navigateur").string(),
                                              "--no-first-run", "--window-size=1280,820"}));
  EXPECT_TRUE(fs::is_directory(dossier / "donnees" / "Tovani" / "Navigateur"));
  int pid = 0;
  std::ifstream(dossier / "pid") >> pid;
  // The guard matters: kill with pid 0 would signal the test's own process group.
  if (pid > 0) ::kill(pid, SIGTERM);
}

TEST_F(AvecDossier, SansAffichageRienNEstDevant) {
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(devant());
}

// A display of our own, with this test playing the window manager: it lists
// the windows and receives the request to activate one.
TEST_F(AvecDossier, DevantActiveLaFenetreTitreeTovaniTerminal) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "pas de Xvfb";
  std::string ecran = ":";
  // A display number from 200 to 699 drawn from the pid, to make a clash with another display or a
  // parallel run unlikely.
  ecran += std::to_string(200 + ::getpid() % 500);
  const pid_t xvfb = ::fork();
  // execl returns only on failure; _exit then ends the child without running the test program's
  // exit handlers.
  if (xvfb == 0) {
    ::execl("/usr/bin/Xvfb", "Xvfb", ecran.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setenv("DISPLAY", ecran.c_str(), 1);
  Display* d = nullptr;
  // The server needs a moment before it accepts connections, so opening is retried for about 5
  // seconds.
  for (int i = 0; i < 500 && !d; ++i) {
    d = XOpenDisplay(ecran.c_str());
    if (!d) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(d, nullptr);
  const Window racine = DefaultRootWindow(d);
  // This mask makes the test the window manager: devant() sends its request to the root window
  // with the same mask, and the server delivers it to this connection.
  XSelectInput(d, racine, SubstructureRedirectMask);
  // The title is stored as UTF8_STRING under _NET_WM_NAME, the name and type devant() asks for.
  auto fenetre = [&](const std::string& titre) {
    Window w = XCreateSimpleWindow(d, racine, 0, 0, 100, 100, 0, 0, 0);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(titre.data()), static_cast<int>(titre.size()));
    return w;
  };
  const Window autre = fenetre("Autre chose");
  const Window page = fenetre("Tovani Terminal");
  const Atom liste = XInternAtom(d, "_NET_CLIENT_LIST", False);
  auto lister = [&](std::vector<Window> w) {
    // Xlib expects 32-bit items as longs, and Window is an unsigned long, so the vector's data can
    // be passed directly.
    XChangeProperty(d, racine, liste, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(w.data()),
                    static_cast<int>(w.size()));
    // devant() reads through a connection of its own, so the server must have processed the new
    // list before it is called.
    XSync(d, False);
  };
  // The page's window already exists but is not listed, which shows that devant() relies on the
  // list.
  lister({autre});
  EXPECT_FALSE(devant());
  lister({autre, page});
  EXPECT_TRUE(devant());
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  bool demande = false;
  for (int i = 0; i < 200 && !demande; ++i) {
    // XPending also flushes and reads the connection, so XNextEvent is called only when an event
    // is waiting and never blocks. The loop around it gives up after about 2 seconds.
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      // Other events arrive here too, such as the map request from XMapRaised, hence the test on
      // type, message and window.
      if (e.type == ClientMessage && e.xclient.message_type == active && e.xclient.window == page) demande = true;
    }
    if (!demande) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(demande) << "pas de demande _NET_ACTIVE_WINDOW";
  // Closed before the server is killed, because Xlib ends the process when it loses a connection
  // in use.
  XCloseDisplay(d);
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
}

}  // namespace
}  // namespace tovani::hote_cmd
