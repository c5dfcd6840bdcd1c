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

fs::path dossierBin() {
  // The installed copy's folder (the installation decides it on each system).
  auto base = systeme::Variable("LOCALAPPDATA");
  fs::path racine = base.empty() ? systeme::Maison() / ".local" / "share" : fs::path(base);
  return racine / "Tovani" / "bin";
}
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

std::string executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

bool horsInstallation() {
  const std::string exe = executable();
  if (exe.empty()) return false;
  const std::string installe = (dossierBin() / "tovani-hote").lexically_normal().string();
  const std::string courant = fs::path(exe).lexically_normal().string();
  if (courant.size() != installe.size()) return true;
  for (std::size_t i = 0; i < courant.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(courant[i])) != std::tolower(static_cast<unsigned char>(installe[i]))) {
      return true;
    }
  }
  return false;
}

void preparerSignaux() {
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

void attendreFin() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  int recu = 0;
  while (sigwait(&s, &recu) != 0) {
  }
}

void erreur(const std::string& texte) { std::fprintf(stderr, "Tovani\n%s\n", texte.c_str()); }

}  // namespace tovani::hote_cmd
