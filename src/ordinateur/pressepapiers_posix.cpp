// The CLIPBOARD selection through Debian's xclip: it keeps the selection
// after we write (serving large texts in INCR chunks) and reads whatever
// format the owner converts to UTF-8.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ordinateur/ordinateur.h"
#include "systeme/systeme.h"

extern char** environ;

namespace tovani::ordinateur {

namespace {

constexpr auto pasAttente = std::chrono::milliseconds(5);  // how often an ending xclip is looked at

struct Fin {
  int statut = -1;
  std::string sortie, erreurs;
};

// Runs argv with entree on its standard input; what it prints, bounded,
// and its status. Past the delay it is killed.
// With muet, its output goes nowhere: what it leaves running in the
// background does not hold our pipes open.
Resultat<Fin> executer(std::vector<std::string> commande, const std::string& entree, std::size_t limite,
                       bool muet = false) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return echec(std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return echec(std::strerror(errno));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return echec(std::strerror(errno));
  }
  std::vector<char*> argv;
  for (auto& s : commande) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (muet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }
  pid_t pid = 0;
  const int r = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  if (r != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return echec(commande.front() + " absent");
  }
  ::signal(SIGPIPE, SIG_IGN);
  Fin fin;
  std::size_t ecrit = 0;
  int fdIn = in[1];
  if (entree.empty()) ::close(fdIn), fdIn = -1;
  const auto echeance = std::chrono::steady_clock::now() + delaiPressePapiers;
  bool ouverts[2] = {!muet, !muet};
  char tampon[65536];
  while (ouverts[0] || ouverts[1] || fdIn >= 0) {
    const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(echeance - std::chrono::steady_clock::now());
    if (reste.count() <= 0) break;
    pollfd f[3] = {{ouverts[0] ? out[0] : -1, POLLIN, 0}, {ouverts[1] ? err[0] : -1, POLLIN, 0}, {fdIn, POLLOUT, 0}};
    if (::poll(f, 3, static_cast<int>(reste.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fdIn >= 0 && (f[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(fdIn, entree.data() + ecrit, entree.size() - ecrit);
      if (n > 0) ecrit += static_cast<std::size_t>(n);
      if (n < 0 || ecrit == entree.size()) ::close(fdIn), fdIn = -1;
    }
    for (int i = 0; i < 2; ++i) {
      if (!ouverts[i] || !(f[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(i == 0 ? out[0] : err[0], tampon, sizeof tampon);
      if (n <= 0) {
        ouverts[i] = false;
        continue;
      }
      std::string& dest = i == 0 ? fin.sortie : fin.erreurs;
      dest.append(tampon, static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(n), limite + 1 - std::min(limite + 1, dest.size()))));
      if (dest.size() > limite) ouverts[0] = ouverts[1] = false;  // too much: given up
    }
  }
  const bool complet = !ouverts[0] && !ouverts[1] && fdIn < 0 && fin.sortie.size() <= limite;
  if (fdIn >= 0) ::close(fdIn);
  ::close(out[0]), ::close(err[0]);
  // Its pipes closed, it may still wait for the X server before it ends.
  int statut = 0;
  bool fini = false;
  while (complet && !fini && std::chrono::steady_clock::now() < echeance) {
    const pid_t r = ::waitpid(pid, &statut, WNOHANG);
    fini = r == pid || (r < 0 && errno != EINTR);
    if (!fini) std::this_thread::sleep_for(pasAttente);
  }
  if (!fini) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
    }
  }
  if (!complet) return echec(fin.sortie.size() > limite ? "texte trop long" : "pas de réponse");
  if (!fini) return echec("pas de réponse");
  fin.statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
  return fin;
}

std::string premiereLigne(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

Resultat<std::string> LirePressePapiers() {
  if (systeme::Variable("DISPLAY").empty()) return echec("pas d'écran");
  auto f = executer({"xclip", "-selection", "clipboard", "-out", "-target", "UTF8_STRING"}, "", limitePressePapiers);
  if (!f) return std::unexpected(f.error());
  if (f->statut == 0) return f->sortie;
  // Nobody owns the selection, or its owner offers no text.
  if (f->erreurs.find("target") != std::string::npos) return std::string();
  return echec(premiereLigne(f->erreurs));
}

Resultat<> Coller(const std::string& texte) {
  if (systeme::Variable("DISPLAY").empty()) return echec("pas d'écran");
  // xclip goes on in the background as the owner once it has the text.
  auto f = executer({"xclip", "-selection", "clipboard", "-in"}, texte, 0, true);
  if (!f) return std::unexpected(f.error());
  if (f->statut != 0) return echec("xclip a échoué");
  return {};
}

}  // namespace tovani::ordinateur
