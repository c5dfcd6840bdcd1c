// Xvfb for tests and benchmarks that need an X server of their own, and
// the small helpers around it; free of any test framework.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tovani::icone::essai {

// A program of the test's, found on the PATH, its standard error dropped.
inline pid_t lancerMuet(std::vector<std::string> a) {
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Xvfb on the first free display, ended by its pid.
class EcranPrive {
 public:
  explicit EcranPrive(const std::string& taille = "1280x800x24", const std::vector<std::string>& options = {}) {
    int tube[2];
    if (::pipe(tube) != 0) return;
    std::vector<std::string> commande{"Xvfb", "-displayfd", std::to_string(tube[1]), "-nolisten", "tcp", "-screen", "0", taille};
    commande.insert(commande.end(), options.begin(), options.end());
    pid_ = lancerMuet(commande);
    ::close(tube[1]);
    char b[32] = {};
    pollfd f{tube[0], POLLIN, 0};
    if (::poll(&f, 1, 10000) > 0 && ::read(tube[0], b, sizeof b - 1) > 0) {
      // ':' + number, put in front without the operator g++ 12 misjudges at -O2.
      std::string numero(b, ::strcspn(b, "\n"));
      numero.insert(numero.begin(), ':');
      affichage = std::move(numero);
    }
    ::close(tube[0]);
  }
  ~EcranPrive() {
    arreter();
    if (place_ >= 0) ::close(place_);
  }
  // The server goes away while its display number stays taken, so that no
  // other server answers there: the test holds the abstract socket that
  // servers bind first (a server finding it bound takes another number,
  // a client is refused). False when another server took the number first.
  bool Perdre() {
    arreter();
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string nom = "/tmp/.X11-unix/X" + affichage.substr(1);
    std::memcpy(a.sun_path + 1, nom.data(), nom.size());
    place_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto longueur = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nom.size());
    return place_ >= 0 && ::bind(place_, reinterpret_cast<const sockaddr*>(&a), longueur) == 0;
  }
  std::string affichage;

 private:
  void arreter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int place_ = -1;  // the display number's socket, held once the server is gone
};

// DISPLAY names the given display (none for "") while it lives.
class Affichage {
 public:
  explicit Affichage(const std::string& nom) {
    if (const char* a = std::getenv("DISPLAY")) ancien_ = a;
    if (nom.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", nom.c_str(), 1);
  }
  ~Affichage() {
    if (ancien_) ::setenv("DISPLAY", ancien_->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }
  Affichage(const Affichage&) = delete;
  Affichage& operator=(const Affichage&) = delete;

 private:
  std::optional<std::string> ancien_;
};

// What a shell command prints, without its last line breaks.
inline std::string Sortie(const std::string& commande) {
  std::string r;
  if (FILE* f = ::popen(commande.c_str(), "r")) {
    char b[4096];
    std::size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) r.append(b, n);
    ::pclose(f);
  }
  while (!r.empty() && r.back() == '\n') r.pop_back();
  return r;
}

}  // namespace tovani::icone::essai
