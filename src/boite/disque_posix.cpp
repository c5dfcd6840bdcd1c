// The box's file system operations on POSIX: statx for birth times,
// O_NOFOLLOW everywhere, renameat2 so that a final name is never replaced,
// inotify to hear that a folder is at rest.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "boite/boite.h"
#include "boite/disque.h"

namespace tovani::boite {

namespace disque {

namespace {

// Bytes of an upload past which their writing to disk starts.
constexpr std::int64_t pasEcriture = 8 << 20;
// How far behind the last write an upload's bytes, by then on disk, leave the
// page cache. Pages dropped right behind the writer are the ones its next
// writes get back, already in use by the machine: copying into pages the
// system has not touched for a while (long free, or never used) costs several
// times more, and a large upload otherwise asks for as many of them as it has
// bytes. Far enough behind that the disk is done with them and the wait is
// none.
constexpr std::int64_t retardLacher = 32 << 20;

constexpr std::size_t tailleBloc = 1 << 20;

// File systems whose every change is made by this kernel, so heard.
constexpr std::array<decltype(statfs::f_type), 5> systemesLocaux{EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC,
                                                                 TMPFS_MAGIC, F2FS_SUPER_MAGIC};
// Entries, sizes (writes, truncations, allocations), attributes, the folder
// itself; the end of the watch comes as IN_IGNORED, an overflow as IN_Q_OVERFLOW.
constexpr std::uint32_t evenementsVeille = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t finVeille = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
constexpr std::size_t tailleEvenements = 8 << 10;
constexpr int lecturesVeilleMax = 64;  // past that, the folder is busy: not calm
constexpr std::string_view registre = "/etc/mime.types";
constexpr std::uint64_t limiteRegistre = 4 << 20;

Erreur systeme(int e) { return Erreur{std::strerror(e)}; }

Horloge::time_point point(const statx_timestamp& t) {
  return Horloge::time_point(std::chrono::duration_cast<Horloge::duration>(std::chrono::seconds(t.tv_sec) +
                                                                            std::chrono::nanoseconds(t.tv_nsec)));
}

std::int64_t nanosecondes(const statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// False for anything but a regular file; `illisible` when the entry is there
// but could not be described.
bool decrire(int dossier, const char* nom, Entree& e, bool& illisible) {
  struct statx s{};
  constexpr unsigned masque = STATX_TYPE | STATX_NLINK | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  if (statx(dossier, nom, AT_SYMLINK_NOFOLLOW, masque, &s) != 0) {
    if (errno != ENOENT) illisible = true;
    return false;
  }
  if (!S_ISREG(s.stx_mode)) return false;
  e.taille = static_cast<std::int64_t>(s.stx_size);
  e.cree = point((s.stx_mask & STATX_BTIME) ? s.stx_btime : s.stx_mtime);
  e.entendu = (s.stx_mask & STATX_BTIME) && (s.stx_mask & STATX_NLINK) && s.stx_nlink == 1;
  return true;
}

std::uint64_t appareil(const struct statx& s) {
  return static_cast<std::uint64_t>(s.stx_dev_major) << 32 | s.stx_dev_minor;
}

// None when the file system does not keep both times.
std::optional<Etat> etatDe(int dossier) {
  constexpr unsigned masque = STATX_INO | STATX_MTIME | STATX_CTIME;
  struct statx s{};
  if (statx(dossier, "", AT_EMPTY_PATH, masque, &s) != 0 || (s.stx_mask & masque) != masque) return std::nullopt;
  return Etat{appareil(s), s.stx_ino, nanosecondes(s.stx_mtime), nanosecondes(s.stx_ctime)};
}

Resultat<> toutEcrire(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systeme(errno));
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return {};
}

}  // namespace

Releve Lister(const fs::path& dossier, const Etat* connu, const std::vector<std::string>* noms) {
  Releve r;
  const int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return r;
  // Read before the entries: whatever changes them afterwards changes it.
  r.etat = etatDe(fd);
  bool illisible = false;
  if (connu && noms && r.etat == *connu) {
    r.liste = false;
    r.entrees.reserve(noms->size());
    for (const std::string& nom : *noms) {
      Entree e;
      if (!decrire(fd, nom.c_str(), e, illisible)) continue;
      e.nom = nom;
      r.entrees.push_back(std::move(e));
    }
    r.complet = !illisible;
    r.entendus = std::all_of(r.entrees.begin(), r.entrees.end(), [](const Entree& e) { return e.entendu; });
    ::close(fd);
    return r;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    r.etat.reset();
    return r;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      illisible = illisible || errno != 0;
      break;
    }
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    Entree entree;
    if (!decrire(fd, e->d_name, entree, illisible)) continue;
    entree.nom = e->d_name;
    r.entrees.push_back(std::move(entree));
  }
  r.complet = !illisible;
  r.entendus = std::all_of(r.entrees.begin(), r.entrees.end(), [](const Entree& e) { return e.entendu; });
  ::closedir(d);
  return r;
}

std::unique_ptr<Veille> Veille::Ouvrir(const fs::path& dossier) {
  const int d = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (d < 0) return nullptr;
  struct statfs f{};
  const auto etat = etatDe(d);
  const bool local = ::fstatfs(d, &f) == 0 &&
                     std::find(systemesLocaux.begin(), systemesLocaux.end(), f.f_type) != systemesLocaux.end();
  int fd = -1;
  if (etat && local) fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Through the open descriptor: the watch is on the very folder described.
  if (fd >= 0 && ::inotify_add_watch(fd, fmt::format("/proc/self/fd/{}", d).c_str(), evenementsVeille) < 0) {
    ::close(std::exchange(fd, -1));
  }
  ::close(d);
  const int reveil = fd < 0 ? -1 : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (reveil < 0) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Veille>(new Veille(dossier, fd, reveil, etat->appareil, etat->inoeud));
}

Veille::~Veille() {
  ::close(fd_);
  ::close(reveil_);
}

bool Veille::Attendre(std::stop_token arret, std::chrono::nanoseconds delai) {
  // Raised once and left so: a stop is for good.
  std::stop_callback surArret(arret, [this] {
    const std::uint64_t un = 1;
    (void)!::write(reveil_, &un, sizeof un);
  });
  const auto fin = std::chrono::steady_clock::now() + delai;
  std::array<pollfd, 2> f{pollfd{fd_, POLLIN, 0}, pollfd{reveil_, POLLIN, 0}};
  for (;;) {
    const auto reste = std::max(std::chrono::nanoseconds(0), fin - std::chrono::steady_clock::now());
    const auto s = std::chrono::floor<std::chrono::seconds>(reste);
    const timespec t{static_cast<std::time_t>(s.count()), static_cast<long>((reste - s).count())};
    if (::ppoll(f.data(), f.size(), &t, nullptr) >= 0 || errno != EINTR) break;
  }
  return !arret.stop_requested();
}

bool Veille::Calme() {
  if (rompue_) return false;
  bool calme = true;
  alignas(inotify_event) std::array<char, tailleEvenements> tampon;
  for (int lecture = 0;; ++lecture) {
    const ssize_t n = ::read(fd_, tampon.data(), tampon.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      rompue_ = true;
      return false;
    }
    calme = false;
    for (ssize_t k = 0; k < n;) {
      inotify_event e;
      std::memcpy(&e, tampon.data() + k, sizeof e);
      if (e.mask & finVeille) rompue_ = true;
      k += static_cast<ssize_t>(sizeof e + e.len);
    }
    if (lecture + 1 == lecturesVeilleMax) break;
  }
  struct statx s{};
  if (statx(AT_FDCWD, dossier_.c_str(), 0, STATX_INO, &s) != 0 || !(s.stx_mask & STATX_INO) ||
      !Surveille(Etat{appareil(s), s.stx_ino})) {
    rompue_ = true;
  }
  return calme && !rompue_;
}

std::optional<std::int64_t> TailleReguliere(const fs::path& chemin) {
  struct stat s{};
  if (::lstat(chemin.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(s.st_size);
}

bool Occupe(const fs::path& chemin) {
  struct stat s{};
  return ::lstat(chemin.c_str(), &s) == 0 || errno != ENOENT;
}

Resultat<std::string> Lire(const fs::path& chemin, std::uint64_t limite) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(systeme(errno));
  struct stat s{};
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || static_cast<std::uint64_t>(s.st_size) > limite) {
    ::close(fd);
    return echec("pas un fichier lisible");
  }
  std::string r(static_cast<std::size_t>(s.st_size), '\0');
  std::size_t lu = 0;
  while (lu < r.size()) {
    const ssize_t k = ::read(fd, r.data() + lu, r.size() - lu);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    lu += static_cast<std::size_t>(k);
  }
  ::close(fd);
  r.resize(lu);
  return r;
}

Resultat<int> OuvrirSource(const fs::path& chemin, bool& dossier) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(systeme(errno));
  struct stat s{};
  dossier = ::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode);
  return fd;
}

void Fermer(int fd) { ::close(fd); }

Resultat<> CopierVers(int source, const fs::path& destination, Copie& detail) {
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    detail.dejaPris = errno == EEXIST;
    return std::unexpected(systeme(errno));
  }
  std::vector<char> bloc(tailleBloc);
  Resultat<> r;
  for (;;) {
    const ssize_t k = ::read(source, bloc.data(), bloc.size());
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      r = std::unexpected(systeme(errno));
      break;
    }
    if (k == 0) break;
    if (r = toutEcrire(fd, bloc.data(), static_cast<std::size_t>(k)); !r) break;
  }
  // Its age counts from the deposit where only modification times exist.
  if (r) ::futimens(fd, nullptr);
  if (::close(fd) != 0 && r) r = std::unexpected(systeme(errno));
  if (!r) ::unlink(destination.c_str());
  return r;
}

Resultat<> RenommerSansRemplacer(const fs::path& de, const fs::path& vers, bool& dejaPris) {
  if (::renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, vers.c_str(), RENAME_NOREPLACE) == 0) return {};
  dejaPris = errno == EEXIST;
  return std::unexpected(systeme(errno));
}

void Supprimer(const fs::path& chemin) { ::unlink(chemin.c_str()); }

void Ajouter(const fs::path& chemin, std::string_view ligne) {
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t k = ::write(fd, ligne.data(), ligne.size());
  ::close(fd);
}

std::string HeureISO(Horloge::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const std::time_t s = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(ms).count());
  const auto milli = static_cast<int>(ms.count() - static_cast<std::int64_t>(s) * 1000);
  std::tm tm{};
  ::localtime_r(&s, &tm);
  std::array<char, 32> date{};
  std::strftime(date.data(), date.size(), "%Y-%m-%dT%H:%M:%S", &tm);
  const long decalage = tm.tm_gmtoff / 60;
  if (decalage == 0) return fmt::format("{}.{:03}Z", date.data(), milli);
  const long a = decalage < 0 ? -decalage : decalage;
  return fmt::format("{}.{:03}{}{:02}:{:02}", date.data(), milli, decalage < 0 ? '-' : '+', a / 60, a % 60);
}

std::string RegistreMIME() { return Lire(fs::path(registre), limiteRegistre).value_or(""); }

}  // namespace disque

Resultat<Partiel> Partiel::Ouvrir(const fs::path& chemin) {
  // Non-blocking: a planted FIFO fails at once instead of waiting for a reader.
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(disque::systeme(errno));
  struct stat s{};
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
    ::close(fd);
    return echec("pas un fichier");
  }
  return Partiel(fd);
}

Partiel::Partiel(Partiel&& autre) noexcept
    : fd_(std::exchange(autre.fd_, -1)), position_(autre.position_), ecrit_(autre.ecrit_), lache_(autre.lache_) {}

Partiel::~Partiel() {
  if (fd_ >= 0) ::close(fd_);
}

Resultat<> Partiel::Positionner(std::int64_t position) {
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return std::unexpected(disque::systeme(errno));
  position_ = ecrit_ = lache_ = position;
  return {};
}

Resultat<> Partiel::Ecrire(std::string_view octets) {
  auto r = disque::toutEcrire(fd_, octets.data(), octets.size());
  if (!r) return r;
  position_ += static_cast<std::int64_t>(octets.size());
  // The disk starts on what came while the rest arrives: the sync before the
  // final name then waits for the last stretch only.
  if (position_ - ecrit_ >= disque::pasEcriture) {
    (void)::sync_file_range(fd_, ecrit_, position_ - ecrit_, SYNC_FILE_RANGE_WRITE);
    ecrit_ = position_;
  }
  // What went to the disk well before is waited for (done by now) and let go.
  if (ecrit_ - lache_ >= disque::retardLacher + disque::pasEcriture) {
    const std::int64_t jusque = ecrit_ - disque::retardLacher;
    constexpr unsigned attendre =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    // A failed write-out told here would not be told again by the sync
    // before the final name: the upload fails now.
    if (::sync_file_range(fd_, lache_, jusque - lache_, attendre) != 0) return std::unexpected(disque::systeme(errno));
    (void)::posix_fadvise(fd_, lache_, jusque - lache_, POSIX_FADV_DONTNEED);
    lache_ = jusque;
  }
  return r;
}

Resultat<> Partiel::Fermer() {
  if (fd_ < 0) return {};
  Resultat<> r;
  if (::fsync(fd_) != 0) r = std::unexpected(disque::systeme(errno));
  if (::close(std::exchange(fd_, -1)) != 0 && r) r = std::unexpected(disque::systeme(errno));
  return r;
}

Resultat<Lecture> Lecture::Ouvrir(const fs::path& chemin) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(disque::systeme(errno));
  struct stat s{};
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
    ::close(fd);
    return echec("pas un fichier");
  }
  const auto modifie = Horloge::time_point(std::chrono::duration_cast<Horloge::duration>(
      std::chrono::seconds(s.st_mtim.tv_sec) + std::chrono::nanoseconds(s.st_mtim.tv_nsec)));
  return Lecture(fd, static_cast<std::uint64_t>(s.st_size), modifie);
}

Lecture::Lecture(Lecture&& autre) noexcept
    : fd_(std::exchange(autre.fd_, -1)), taille_(autre.taille_), modifie_(autre.modifie_) {}

Lecture::~Lecture() {
  if (fd_ >= 0) ::close(fd_);
}

Resultat<std::size_t> Lecture::Lire(char* tampon, std::size_t n, std::uint64_t position) const {
  for (;;) {
    const ssize_t k = ::pread(fd_, tampon, n, static_cast<off_t>(position));
    if (k >= 0) return static_cast<std::size_t>(k);
    if (errno != EINTR) return std::unexpected(disque::systeme(errno));
  }
}

}  // namespace tovani::boite
