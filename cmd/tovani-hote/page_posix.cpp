// Starting the page's browser detached, and finding its X11 window.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "page.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

// Xlib's macros (Bool, Status...) must come after our own headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace tovani::hote_cmd {

namespace fs = std::filesystem;

namespace {

// The user's data home, where the page's browser profile lives.
fs::path profilNavigateur() {
  const std::string xdg = systeme::Variable("XDG_DATA_HOME");
  const fs::path base = xdg.empty() ? systeme::Maison() / ".local" / "share" : fs::path(xdg);
  return base / "Tovani" / "Navigateur";
}

// Runs the command in a grandchild that the init process reaps, so that the
// host neither waits for the browser nor leaves a zombie behind.
bool lancerDetache(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t intermediaire = ::fork();
  if (intermediaire < 0) return false;
  if (intermediaire == 0) {
    ::setsid();
    pid_t p = 0;
    const int r = ::posix_spawnp(&p, argv[0], nullptr, nullptr, argv.data(), environ);
    ::_exit(r == 0 ? 0 : 127);
  }
  int statut = 0;
  while (::waitpid(intermediaire, &statut, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
}

// A window property as bytes, empty when missing.
std::string propriete(Display* d, Window w, Atom nom, Atom type) {
  Atom reel = None;
  int format = 0;
  unsigned long n = 0, reste = 0;
  unsigned char* donnees = nullptr;
  std::string r;
  if (XGetWindowProperty(d, w, nom, 0, 1 << 16, False, type, &reel, &format, &n, &reste, &donnees) == Success &&
      donnees) {
    // Xlib hands 32-bit items back as longs.
    const std::size_t taille = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    r.assign(reinterpret_cast<char*>(donnees), n * taille);
  }
  if (donnees) XFree(donnees);
  return r;
}

}  // namespace

void ouvrirPage(int port, const std::string& jeton, const std::string& agent) {
  const std::string adresse = adressePage(port, jeton, agent);
  const auto profil = profilNavigateur();
  std::error_code ec;
  fs::create_directories(profil, ec);
  auto commande = commandePage(adresse, profil, systeme::SurLeChemin);
  if (lancerDetache(commande)) return;
  // A browser that does not start leaves the default handler.
  if (commande.front() != "xdg-open" && lancerDetache({"xdg-open", adresse})) return;
  journal::Log("Tovani Terminal : aucun navigateur n'a pu s'ouvrir.");
}

bool devant() {
  if (systeme::Variable("DISPLAY").empty()) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Window racine = DefaultRootWindow(d);
  const Atom liste = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom nomFenetre = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  const std::string fenetres = propriete(d, racine, liste, XA_WINDOW);
  bool trouve = false;
  for (std::size_t i = 0; i + sizeof(Window) <= fenetres.size() && !trouve; i += sizeof(Window)) {
    Window w = 0;
    std::memcpy(&w, fenetres.data() + i, sizeof w);
    if (propriete(d, w, nomFenetre, utf8) != titrePage) continue;
    trouve = true;
    // The window manager raises and focuses it, restoring it when minimised.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: the request is the user's
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, racine, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XMapRaised(d, w);
  }
  XFlush(d);
  XCloseDisplay(d);
  return trouve;
}

}  // namespace tovani::hote_cmd
