#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "processus.h"
#include "systeme/systeme.h"
#include "systeme/verrou.h"

namespace tovani::hote_cmd {

namespace fs = std::filesystem;

namespace {
// Held for the life of the process; the lock goes with it.
std::optional<systeme::Verrou> verrouInstance;
}  // namespace

std::FILE* ouvrirJournal(const fs::path& chemin) {
  int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) ::close(fd);
  return f;
}

bool unSeul() {
  auto runtime = systeme::Variable("XDG_RUNTIME_DIR");
  fs::path dossier = runtime.empty() ? systeme::DossierDonnees() : fs::path(runtime);
  auto v = systeme::Verrou::Prendre(dossier / "TovaniHote.lock");
  if (!v || !v->has_value()) return false;
  verrouInstance = std::move(*v);
  return true;
}

void libererInstance() { verrouInstance.reset(); }

// A POSIX program always has the streams it was started with.
void rejoindreConsole() {}

void preparerSignaux() {
  std::signal(SIGPIPE, SIG_IGN);
  // A shell starts background jobs with SIGINT ignored; this host still
  // stops on it.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

void reveillerFin() { ::kill(::getpid(), SIGTERM); }

void attendreFin() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  int recu = 0;
  while (sigwait(&s, &recu) != 0) {
  }
}

}  // namespace tovani::hote_cmd
