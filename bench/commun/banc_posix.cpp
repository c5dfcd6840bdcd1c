/*
 * Reads the process's own CPU and memory figures from Linux, and prepares the temporary home.
 * Preparer changes the environment of the whole process, so it has to run before a host's
 * configuration is read.
 */
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "commun/banc.h"

namespace tovani::banc {

double CpuMs(int qui) {
  rusage u{};
  ::getrusage(qui, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

long StatusKo(const char* cle) {
  std::ifstream f("/proc/self/status");
  std::string ligne;
  const std::size_t n = std::strlen(cle);
  while (std::getline(f, ligne)) {
    // The colon must follow the key at once, so a key that is only the start of a longer one does
    // not match. atol skips the blanks and stops before "kB".
    if (ligne.compare(0, n, cle) == 0 && ligne.size() > n && ligne[n] == ':') return std::atol(ligne.c_str() + n + 1);
  }
  return -1;
}

Resultat<Dossiers> Preparer(const std::string& nom) {
  std::string modele = "/tmp/tovani-bench-" + nom + "-XXXXXX";
  // mkdtemp writes the real suffix over the X's in place, so modele is the folder's path
  // afterwards.
  if (::mkdtemp(modele.data()) == nullptr) return echec(modele + " : " + std::strerror(errno));
  Dossiers d{modele, fs::path(modele) / "maison"};
  std::error_code ec;
  fs::create_directories(d.maison, ec);
  if (ec) return echec(d.maison.string() + " : " + ec.message());
  ::setenv("XDG_CONFIG_HOME", (d.racine / "config").c_str(), 1);
  ::setenv("TOVANI_DONNEES", (d.racine / "donnees").c_str(), 1);
  ::setenv("TOVANI_LOCAL", (d.racine / "hote-local.json").c_str(), 1);
  ::setenv("HOME", d.maison.c_str(), 1);
  return d;
}

}  // namespace tovani::banc
