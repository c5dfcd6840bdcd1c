#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "systeme/systeme.h"

namespace tovani::systeme {

namespace {

constexpr int essaisTemporaire = 16;  // names already taken before giving up

std::string erreurSysteme(std::string_view quoi, const fs::path& chemin, int e) {
  return std::string(quoi) + " " + chemin.string() + " : " + std::strerror(e);
}

// Makes a finished rename durable: the folder entry itself must reach the disk.
void synchroniserDossier(const fs::path& dossier) {
  int fd = ::open(dossier.empty() ? "." : dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

Resultat<std::string> LireFichier(const fs::path& chemin, std::size_t limite) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return echec(std::string(fichierAbsent));
    return echec(erreurSysteme("open", chemin, errno));
  }
  struct stat st{};
  std::string texte;
  std::string erreur;
  if (::fstat(fd, &st) != 0) {
    erreur = erreurSysteme("fstat", chemin, errno);
  } else if (S_ISDIR(st.st_mode)) {
    erreur = dossierALaPlace;
  } else if (!S_ISREG(st.st_mode)) {
    erreur = "pas un fichier";
  } else if (static_cast<std::uint64_t>(st.st_size) > limite) {
    erreur = "trop grand";
  } else {
    texte.resize(static_cast<std::size_t>(st.st_size));
    std::size_t lu = 0;
    // The file may change size while it is read: read to its end, within the limit.
    for (;;) {
      if (lu == texte.size()) {
        if (texte.size() > limite) break;
        texte.resize(std::min(limite + 1, std::max<std::size_t>(texte.size() * 2, 4096)));
      }
      const ssize_t n = ::read(fd, texte.data() + lu, texte.size() - lu);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        erreur = erreurSysteme("read", chemin, errno);
        break;
      }
      if (n == 0) break;
      lu += static_cast<std::size_t>(n);
    }
    texte.resize(lu);
    if (erreur.empty() && lu > limite) erreur = "trop grand";
  }
  ::close(fd);
  if (!erreur.empty()) return echec(std::move(erreur));
  return texte;
}

Resultat<> CreerDossierPrive(const fs::path& dossier) {
  if (dossier.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dossier, ec)) return {};
  if (auto r = CreerDossierPrive(dossier.parent_path() == dossier ? fs::path() : dossier.parent_path()); !r) {
    return r;
  }
  if (::mkdir(dossier.c_str(), 0700) != 0 && errno != EEXIST) {
    return echec(erreurSysteme("mkdir", dossier, errno));
  }
  if (!fs::is_directory(dossier, ec)) return echec("mkdir " + dossier.string() + " : pas un dossier");
  return {};
}

Resultat<> EcrireAtomique(const fs::path& chemin, std::string_view donnees, fs::perms permission) {
  const fs::path dossier = chemin.parent_path();
  if (auto r = CreerDossierPrive(dossier); !r) return r;

  // A fresh name of our own: never a file or a link someone left there.
  const auto mode = static_cast<mode_t>(permission) & 07777;
  fs::path temporaire;
  int fd = -1;
  for (int essai = 0; fd < 0; ++essai) {
    temporaire = chemin.string() + std::string(suffixeTemporaire) + Hex(longueurSuffixe);
    fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || essai + 1 >= essaisTemporaire)) {
      return echec(erreurSysteme("open", temporaire, errno));
    }
  }
  // Whatever fails from here leaves no temporary behind.
  auto abandonner = [&](std::string_view quoi, int e) {
    ::close(fd);
    ::unlink(temporaire.c_str());
    return echec(erreurSysteme(quoi, quoi == "rename" ? chemin : temporaire, e));
  };
  ::fchmod(fd, mode);  // the umask must not widen or narrow what the caller asked

  const char* p = donnees.data();
  std::size_t reste = donnees.size();
  while (reste > 0) {
    ssize_t n = ::write(fd, p, reste);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandonner("write", errno);
    }
    p += n;
    reste -= static_cast<std::size_t>(n);
  }
  // The content must be on disk before the name points to it, or a power cut
  // could leave an empty file under the final name.
  if (::fsync(fd) != 0) return abandonner("fsync", errno);
  if (::rename(temporaire.c_str(), chemin.c_str()) != 0) return abandonner("rename", errno);
  ::close(fd);
  synchroniserDossier(dossier);
  return {};
}

fs::path Maison() {
  if (auto h = Variable("HOME"); !h.empty()) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::string NomOrdinateur() {
  char nom[256] = {};
  if (::gethostname(nom, sizeof nom - 1) != 0) return {};
  return nom;
}

}  // namespace tovani::systeme
