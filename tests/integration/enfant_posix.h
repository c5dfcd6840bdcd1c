// A program the whole-host tests start as a user or an agent would: its
// output read through a pipe, killed by the test if still running at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tovani::hote::essai {

struct Enfant {
  pid_t pid = -1;
  int sortie = -1;
  std::string lu;  // what it printed so far

  // `env` empty: ours. `erreurs`: standard error goes to the same pipe.
  static Enfant Lancer(const std::string& programme, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}, bool erreurs = true) {
    Enfant e;
    int tube[2];
    EXPECT_EQ(::pipe2(tube, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
    if (erreurs) posix_spawn_file_actions_adddup2(&actions, tube[1], 2);
    std::vector<std::string> a = args, v = env;
    a.insert(a.begin(), programme);
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    for (auto& s : v) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    char** environnement = env.empty() ? environ : envp.data();
    EXPECT_EQ(posix_spawn(&e.pid, programme.c_str(), &actions, nullptr, argv.data(), environnement), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(tube[1]);
    e.sortie = tube[0];
    return e;
  }
  Enfant() = default;
  Enfant(Enfant&& autre) noexcept
      : pid(std::exchange(autre.pid, -1)), sortie(std::exchange(autre.sortie, -1)), lu(std::move(autre.lu)) {}
  Enfant& operator=(Enfant&&) = delete;
  ~Enfant() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (sortie >= 0) ::close(sortie);
  }

  // Reads its output until `texte` shows up or the time is over.
  bool Attendre(const std::string& texte, std::chrono::seconds limite = std::chrono::seconds(20)) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (lu.find(texte) == std::string::npos && std::chrono::steady_clock::now() < fin) {
      pollfd f{sortie, POLLIN, 0};
      if (::poll(&f, 1, 200) <= 0) continue;
      if (!lire()) break;
    }
    return lu.find(texte) != std::string::npos;
  }

  // Reads the rest of its output, then waits for its end: its exit status,
  // 128 + the signal when killed.
  int Fin() {
    while (lire()) {
    }
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    pid = -1;
    return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
  }

 private:
  bool lire() {
    char b[4096];
    const ssize_t n = ::read(sortie, b, sizeof b);
    if (n <= 0) return false;
    lu.append(b, static_cast<std::size_t>(n));
    return true;
  }
};

}  // namespace tovani::hote::essai
