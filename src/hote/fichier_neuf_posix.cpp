/*
 * Creates a file that must not exist yet and writes it through a raw descriptor; failures come
 * back as error results, and the destructor closes what is still open.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "hote/interne.h"

namespace tovani::hote {

Resultat<FichierNeuf> FichierNeuf::Creer(const fs::path& chemin) {
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return echec(fmt::format("open {} : {}", chemin.string(), std::strerror(errno)));
  return FichierNeuf(fd);
}

FichierNeuf::~FichierNeuf() { (void)Fermer(); }

Resultat<> FichierNeuf::Ecrire(std::string_view octets) {
  if (fd_ < 0) return echec("fichier fermé");
  while (!octets.empty()) {
    const ssize_t n = ::write(fd_, octets.data(), octets.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return echec(fmt::format("write : {}", std::strerror(errno)));
    // write may take fewer bytes than asked: the loop goes on from the first byte not taken.
    octets.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Resultat<> FichierNeuf::Fermer() {
  if (fd_ < 0) return {};
  // Emptied before close, so a second call finds nothing left to close.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return echec(fmt::format("close : {}", std::strerror(errno)));
  return {};
}

}  // namespace tovani::hote
