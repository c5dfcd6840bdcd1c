/*
 * Picks a shell and runs one command text through it to its end. CommandeShell gives the program
 * and its leading arguments; Executer adds the text as a last argument, starts the program with
 * the prepared data as its input and turns the wait status into an exit code. Failures to prepare,
 * start or wait come back as an Erreur, while a failing command is an ordinary result.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "plateforme.h"
#include "systeme/systeme.h"

extern char** environ;

namespace tovani::outil {

namespace fs = std::filesystem;

namespace {

constexpr int signalBase = 128;  // the shells' exit code for a signalled child

bool executable(const fs::path& p) {
  std::error_code ec;
  // access also accepts a folder that may be entered, hence the regular-file test first.
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Empty PATH entries are skipped: the current folder is no place to pick a shell.
std::optional<fs::path> surChemin(std::string_view nom) {
  const std::string chemin = systeme::Variable("PATH");
  std::string_view reste = chemin;
  while (!reste.empty()) {
    // "/usr/bin::/bin" is cut into "/usr/bin", an empty entry and "/bin", tried in that order.
    const auto fin = reste.find(':');
    const std::string_view dossier = reste.substr(0, fin);
    reste = fin == std::string_view::npos ? std::string_view() : reste.substr(fin + 1);
    if (dossier.empty()) continue;
    fs::path p = fs::path(dossier) / nom;
    if (executable(p)) return p;
  }
  return std::nullopt;
}

struct Fermer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

Erreur erreurSysteme(std::string_view quoi, int code) {
  std::string m(quoi);
  m += " : ";
  m += std::strerror(code);
  return Erreur{m};
}

}  // namespace

// A chosen path that is no regular file is passed over, and the search goes on with bash on PATH,
// then /bin/sh.
Shell CommandeShell() {
  if (auto b = systeme::Variable("CLAUDE_CODE_GIT_BASH_PATH"); !b.empty()) {
    std::error_code ec;
    if (fs::is_regular_file(b, ec)) return {b, {"-c"}};
  }
  if (auto b = surChemin("bash")) return {*b, {"-c"}};
  return {"/bin/sh", {"-c"}};
}

Resultat<int> Executer(const Shell& shell, std::string_view commande, std::string_view entree) {
  // The data waits in an unlinked file rather than a pipe, so a command that
  // never reads it cannot leave the tool blocked on a full pipe.
  std::unique_ptr<std::FILE, Fermer> donnees(std::tmpfile());
  if (!donnees) return std::unexpected(erreurSysteme("entrée de la commande", errno));
  if (std::fwrite(entree.data(), 1, entree.size(), donnees.get()) != entree.size() || std::fflush(donnees.get()) != 0) {
    return std::unexpected(erreurSysteme("entrée de la commande", errno));
  }
  // The child shares this file's offset: left at the end, its first read would find no data.
  std::rewind(donnees.get());

  std::vector<std::string> mots{shell.programme.string()};
  mots.insert(mots.end(), shell.arguments.begin(), shell.arguments.end());
  mots.emplace_back(commande);
  std::vector<char*> argv;
  for (auto& m : mots) argv.push_back(m.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fd = ::fileno(donnees.get());
  posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
  // When the file itself got descriptor 0, closing it would take away the input just set up.
  if (fd != STDIN_FILENO) posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid = 0;
  // posix_spawn returns the error number, so r is reported rather than errno. It does not search
  // PATH.
  const int r = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return std::unexpected(erreurSysteme(mots[0], r));

  int etat = 0;
  while (::waitpid(pid, &etat, 0) < 0) {
    if (errno != EINTR) return std::unexpected(erreurSysteme(mots[0], errno));
  }
  if (WIFEXITED(etat)) return WEXITSTATUS(etat);
  // A command killed by SIGKILL, number 9, gives 137.
  if (WIFSIGNALED(etat)) return signalBase + WTERMSIG(etat);
  return 1;
}

}  // namespace tovani::outil
