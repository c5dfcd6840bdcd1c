/*
 * The same new-file operations on the Windows C runtime: create or fail if the name exists, write
 * in bounded pieces, close once.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "hote/interne.h"

namespace tovani::hote {

namespace {
constexpr unsigned int morceauMax = 1u << 30;  // _write takes an unsigned count
}  // namespace

Resultat<FichierNeuf> FichierNeuf::Creer(const fs::path& chemin) {
  // Without _O_BINARY the runtime would turn each \n into \r\n.
  const int fd =
      ::_wopen(chemin.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return echec(fmt::format("open {} : {}", chemin.string(), std::strerror(errno)));
  return FichierNeuf(fd);
}

FichierNeuf::~FichierNeuf() { (void)Fermer(); }

Resultat<> FichierNeuf::Ecrire(std::string_view octets) {
  if (fd_ < 0) return echec("fichier fermé");
  while (!octets.empty()) {
    // The cap keeps the count within unsigned int and the result within int: 2.5 GiB goes out as
    // 1, 1 and 0.5 GiB when each call takes all it is given.
    const unsigned int demande = static_cast<unsigned int>(std::min<std::size_t>(octets.size(), morceauMax));
    const int n = ::_write(fd_, octets.data(), demande);
    if (n < 0) return echec(fmt::format("write : {}", std::strerror(errno)));
    octets.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Resultat<> FichierNeuf::Fermer() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (::_close(fd) != 0) return echec(fmt::format("close : {}", std::strerror(errno)));
  return {};
}

}  // namespace tovani::hote
