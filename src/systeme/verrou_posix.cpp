#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "systeme/verrou.h"

namespace tovani::systeme {

Resultat<std::optional<Verrou>> Verrou::Prendre(const std::filesystem::path& chemin) {
  int fd = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return echec(chemin.string() + " : " + std::strerror(errno));
  // flock locks belong to the open file description: a second open of the
  // same file, even in this process, does not get it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::optional<Verrou>();
    return echec(chemin.string() + " : " + std::strerror(e));
  }
  return std::optional<Verrou>(Verrou(fd));
}

Verrou::Verrou(Verrou&& autre) noexcept : descripteur_(std::exchange(autre.descripteur_, -1)) {}

Verrou& Verrou::operator=(Verrou&& autre) noexcept {
  if (this != &autre) {
    if (descripteur_ >= 0) ::close(descripteur_);
    descripteur_ = std::exchange(autre.descripteur_, -1);
  }
  return *this;
}

Verrou::~Verrou() {
  if (descripteur_ >= 0) ::close(descripteur_);
}

}  // namespace tovani::systeme
