// The real machine behind the actions: programs started detached, logind,
// the desktop-entry folders and the user's home.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "energie/energie.h"
#include "ordinateur/ordinateur.h"
#include "outils/outils.h"
#include "systeme/systeme.h"
#include "systeme/taches.h"

extern char** environ;

namespace tovani::ordinateur {

namespace {

constexpr auto periodeRecolte = 2s;  // how often a started program is looked at until it ends

taches::Echeancier& echeancier() {
  static taches::Echeancier e;
  return e;
}

// A started program is reaped once it ends, without a thread of its own.
void recolter(pid_t pid) {
  if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
  echeancier().Programmer(periodeRecolte, [pid] { recolter(pid); });
}

Resultat<> lancer(const std::vector<std::string>& commande) {
  if (commande.empty()) return echec("commande vide");
  std::vector<std::string> a = commande;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributs;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributs);
  // Its own session and no inherited output: it outlives the host.
  posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSID);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  const int r = ::posix_spawnp(&pid, argv[0], &actions, &attributs, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributs);
  if (r != 0) return echec(commande.front() + " : introuvable");
  recolter(pid);
  return {};
}

bool present(std::string_view programme) { return !outils::Chercher(programme, systeme::Variable("PATH")).empty(); }

Resultat<> verrouiller() {
  auto r = energie::Verrouiller();
  if (r) return {};
  // Without logind's answer, its own client may still reach it another way.
  if (outils::Executer({"loginctl", "lock-session"})) return {};
  return std::unexpected(r.error());
}

}  // namespace

Systeme Local() {
  Systeme s;
  s.Lancer = lancer;
  s.Present = present;
  s.Verrouiller = verrouiller;
  s.Suspendre = [] { return energie::Suspendre(); };
  s.PlusTard = [](std::chrono::milliseconds d, std::function<void()> f) { echeancier().Programmer(d, std::move(f)); };
  s.LirePressePapiers = [] { return LirePressePapiers(); };
  s.Coller = [](const std::string& t) { return Coller(t); };
  s.Capture = [] { return Capture(); };
  fs::path maison = systeme::Maison();
  if (maison.empty()) maison = ".";
  s.Maison = maison;
  std::string donnees = systeme::Variable("XDG_DATA_HOME");
  s.Applications = {"/usr/share/applications",
                    donnees.empty() ? maison / ".local" / "share" / "applications" : fs::path(donnees) / "applications"};
  s.TopsParSeconde = ::sysconf(_SC_CLK_TCK);
  return s;
}

}  // namespace tovani::ordinateur
