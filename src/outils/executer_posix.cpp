/*
 * Runs a command with its three standard streams on /dev/null and turns its exit status into a
 * result. After the spawn, a loop alternates a non-blocking waitpid with a short sleep, so a stop
 * request is noticed between two looks. An end by itself leads to the status check; a stop kills
 * the process group first.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "outils/outils.h"
#include "systeme/systeme.h"
#include "systeme/taches.h"

extern char** environ;

namespace tovani::outils {

Resultat<> Executer(const Commande& commande, std::stop_token arret) {
  if (commande.empty()) return echec("commande vide");
  std::vector<std::string> a = commande;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Its own process group, so that a stop ends the script's children too.
  posix_spawnattr_t attributs;
  posix_spawnattr_init(&attributs);
  posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id too, which is why -pid reaches the group below.
  posix_spawnattr_setpgroup(&attributs, 0);
  pid_t pid = 0;
  const int r = ::posix_spawnp(&pid, argv[0], &actions, &attributs, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributs);
  if (r != 0) return echec(commande.front() + " : introuvable");
  int statut = 0;
  for (;;) {
    const pid_t fini = ::waitpid(pid, &statut, WNOHANG);
    if (fini == pid) break;
    if (fini < 0 && errno != EINTR) return echec(commande.front() + " : attente impossible");
    if (!taches::Dormir(arret, periodeAttente)) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &statut, 0);
      return echec(commande.front() + " : interrompu");
    }
  }
  // Death by a signal counts as a failure, like a non-zero exit code.
  if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) return echec(commande.front() + " : échec");
  return {};
}

}  // namespace tovani::outils
