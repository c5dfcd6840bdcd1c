// The box's file system operations on Windows: the C runtime's descriptors
// over wide paths, creation times from the file system, MoveFileEx without
// replacement so that a final name is never overwritten.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "systeme/taches.h"

#include "boite/boite.h"
#include "boite/disque.h"

namespace tovani::boite {

namespace disque {

namespace {

// Free functions list, probe, copy and rename by path, while Partiel and Lecture each own one
// descriptor and close it when destroyed. Failures come back as Resultat values, worded from errno
// after a C runtime call and from GetLastError after a Win32 one. An upload runs through Partiel:
// open, position, write, then Fermer, which flushes to disk before the file can be given its final
// name by RenommerSansRemplacer. No watch on a folder exists here, so Lister reads the directory
// afresh at each call.
constexpr std::size_t tailleBloc = 1 << 20;
// Staying at 1 GiB also keeps the count within the signed int that _read and _write return, where
// a negative value means failure.
constexpr unsigned int morceauMax = 1u << 30;  // the C runtime counts in unsigned int
constexpr std::uint64_t limiteRegistre = 4 << 20;
// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t ecartEpoque = 116444736000000000LL;

Erreur systeme(int e) { return Erreur{std::strerror(e)}; }
// Call it straight after the failing Win32 function: another system call in between may overwrite
// the thread's last error.
Erreur systemeWindows() { return Erreur{"erreur " + std::to_string(GetLastError())}; }

// FILETIME counts 100 ns ticks in two 32-bit halves, so they are joined, moved to the 1970 epoch
// and multiplied by 100. A value 10,000,000 ticks past ecartEpoque gives 1,000,000,000 ns, one
// second into 1970.
Horloge::time_point point(const FILETIME& f) {
  const std::int64_t t = (static_cast<std::int64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime) - ecartEpoque;
  return Horloge::time_point(std::chrono::duration_cast<Horloge::duration>(std::chrono::nanoseconds(t * 100)));
}

// Asks the open descriptor rather than the path, so the answer is about the file that will really
// be used. The size is written only on success, and taille may be null when the caller needs the
// type alone.
bool reguliere(int fd, std::int64_t* taille) {
  struct _stat64 s {};
  if (::_fstat64(fd, &s) != 0 || !(s.st_mode & _S_IFREG)) return false;
  if (taille) *taille = s.st_size;
  return true;
}

// _write may take fewer bytes than asked, so the loop advances by what was accepted. A 3 GiB
// buffer needs at least three calls because of morceauMax. On failure, the bytes already accepted
// stay in the file.
Resultat<> toutEcrire(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const int k = ::_write(fd, p, static_cast<unsigned int>(std::min<std::size_t>(n, disque::morceauMax)));
    if (k < 0) return std::unexpected(systeme(errno));
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return {};
}

// Links and junctions are never followed: a reparse point is not a regular file.
bool attributsReguliers(const fs::path& chemin, WIN32_FILE_ATTRIBUTE_DATA& a) {
  if (!GetFileAttributesExW(chemin.c_str(), GetFileExInfoStandard, &a)) return false;
  return !(a.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

}  // namespace

// The listing itself brings sizes and creation times: no folder state is
// kept, every look lists.
Releve Lister(const fs::path& dossier, const Etat*, const std::vector<std::string>*) {
  Releve releve;
  auto& r = releve.entrees;
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileW((dossier / L"*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return releve;
  do {
    // The continue jumps to the loop condition, so the search still advances. This test also drops
    // the "." and ".." entries, which are directories.
    if (d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
      continue;
    Entree e;
    e.nom = fs::path(d.cFileName).string();
    // The high half is widened to 64 bits before the shift; shifting the 32-bit DWORD itself by 32
    // would be undefined.
    e.taille = static_cast<std::int64_t>(static_cast<std::uint64_t>(d.nFileSizeHigh) << 32 | d.nFileSizeLow);
    e.cree = point(d.ftCreationTime);
    r.push_back(std::move(e));
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return releve;
}

// Every look lists the folder anyway.
std::unique_ptr<Veille> Veille::Ouvrir(const fs::path&) { return nullptr; }
Veille::~Veille() = default;
// With no watch, nothing can prove the folder at rest, so the answer is the cautious one.
bool Veille::Calme() { return false; }
bool Veille::Attendre(std::stop_token arret, std::chrono::nanoseconds delai) { return taches::Dormir(arret, delai); }

// Reads the attributes by path without opening the file. A missing entry, a folder and a link all
// give the same empty result.
std::optional<std::int64_t> TailleReguliere(const fs::path& chemin) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!attributsReguliers(chemin, a)) return std::nullopt;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a.nFileSizeHigh) << 32 | a.nFileSizeLow);
}

// Doubt counts as occupied: only an error saying that the file or its parent path is missing makes
// the name free. Access denied, for example, returns true.
bool Occupe(const fs::path& chemin) {
  if (GetFileAttributesW(chemin.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD e = GetLastError();
  return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
}

Resultat<std::string> Lire(const fs::path& chemin, std::uint64_t limite) {
  // Binary mode matters: text mode would turn CR LF into LF and stop at a Ctrl-Z byte, so the
  // length would no longer match the size.
  const int fd = ::_wopen(chemin.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return std::unexpected(systeme(errno));
  std::int64_t taille = 0;
  // The size is checked before the string is allocated, so limite bounds the memory used as well
  // as the read.
  if (!reguliere(fd, &taille) || static_cast<std::uint64_t>(taille) > limite) {
    ::_close(fd);
    return echec("pas un fichier lisible");
  }
  std::string r(static_cast<std::size_t>(taille), '\0');
  std::size_t lu = 0;
  while (lu < r.size()) {
    const int k =
        ::_read(fd, r.data() + lu, static_cast<unsigned int>(std::min<std::size_t>(r.size() - lu, morceauMax)));
    if (k <= 0) break;
    lu += static_cast<std::size_t>(k);
  }
  ::_close(fd);
  // If the file shrank after its size was taken, the string is cut to the bytes really read
  // instead of keeping trailing zeros.
  r.resize(lu);
  return r;
}

// When this succeeds the descriptor belongs to the caller, to be closed with Fermer, even if
// dossier came back true for something that is not a regular file. If the open itself fails,
// dossier is left as it was.
Resultat<int> OuvrirSource(const fs::path& chemin, bool& dossier) {
  std::error_code ec;
  // Tested first because _wopen cannot open a directory and would only report a plain access
  // error.
  if (fs::is_directory(chemin, ec)) {
    dossier = true;
    return echec("un dossier");
  }
  const int fd = ::_wopen(chemin.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return std::unexpected(systeme(errno));
  dossier = !reguliere(fd, nullptr);
  return fd;
}

void Fermer(int fd) { ::_close(fd); }

// Copies from the source's current position to its end and leaves the source open. With _O_EXCL an
// existing destination is refused untouched, and dejaPris tells that case from other open
// failures.
Resultat<> CopierVers(int source, const fs::path& destination, Copie& detail) {
  const int fd =
      ::_wopen(destination.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    detail.dejaPris = errno == EEXIST;
    return std::unexpected(systeme(errno));
  }
  std::vector<char> bloc(tailleBloc);
  Resultat<> r;
  for (;;) {
    const int k = ::_read(source, bloc.data(), static_cast<unsigned int>(bloc.size()));
    if (k < 0) {
      r = std::unexpected(systeme(errno));
      break;
    }
    if (k == 0) break;
    if (r = toutEcrire(fd, bloc.data(), static_cast<std::size_t>(k)); !r) break;
  }
  // The close comes before the deletion, since Windows refuses to delete a file held open this
  // way. Its own error is kept only when no earlier one explains the failure.
  if (::_close(fd) != 0 && r) r = std::unexpected(systeme(errno));
  if (!r) DeleteFileW(destination.c_str());
  return r;
}

// The write-through flag holds the return until the move is on disk. Copying is not allowed
// either, so both paths must be on the same volume. dejaPris is written only on failure.
Resultat<> RenommerSansRemplacer(const fs::path& de, const fs::path& vers, bool& dejaPris) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
  if (MoveFileExW(de.c_str(), vers.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD e = GetLastError();
  dejaPris = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
  return std::unexpected(systemeWindows());
}

void Supprimer(const fs::path& chemin) { DeleteFileW(chemin.c_str()); }

// Best effort: a failed open or write is dropped without a word to the caller. Append mode puts
// the line at the current end of the file.
void Ajouter(const fs::path& chemin, std::string_view ligne) {
  const int fd =
      ::_wopen(chemin.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return;
  (void)toutEcrire(fd, ligne.data(), ligne.size());
  ::_close(fd);
}

std::string HeureISO(Horloge::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  // Rounding down keeps the milliseconds between 0 and 999: 1500 ms gives second 1 and milli 500.
  const std::time_t s = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(ms).count());
  const auto milli = static_cast<int>(ms.count() - static_cast<std::int64_t>(s) * 1000);
  std::tm local{};
  std::tm utc{};
  ::localtime_s(&local, &s);
  ::gmtime_s(&utc, &s);
  std::array<char, 32> date{};
  std::strftime(date.data(), date.size(), "%Y-%m-%dT%H:%M:%S", &local);
  // The offset is the local time read as UTC minus the instant itself.
  utc.tm_isdst = local.tm_isdst;
  // Where local time is 14:00 and UTC 12:00, the difference is 7200 s, so 120 minutes, printed as
  // +02:00.
  const long decalage = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)) / 60);
  if (decalage == 0) return fmt::format("{}.{:03}Z", date.data(), milli);
  const long a = decalage < 0 ? -decalage : decalage;
  return fmt::format("{}.{:03}{}{:02}:{:02}", date.data(), milli, decalage < 0 ? '-' : '+', a / 60, a % 60);
}

// Windows keeps no mime.types registry: the box's built-in table serves alone.
std::string RegistreMIME() { return {}; }

}  // namespace disque

Resultat<Partiel> Partiel::Ouvrir(const fs::path& chemin) {
  // There is no truncation flag: bytes from an earlier attempt stay, and Positionner chooses where
  // writing resumes.
  const int fd = ::_wopen(chemin.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return std::unexpected(disque::systeme(errno));
  if (!disque::reguliere(fd, nullptr)) {
    ::_close(fd);
    return echec("pas un fichier");
  }
  return Partiel(fd);
}

// The source is left with -1, which its destructor and Fermer both take as nothing to close.
Partiel::Partiel(Partiel&& autre) noexcept : fd_(std::exchange(autre.fd_, -1)) {}

// Closes without flushing to disk; an upload meant to be kept must go through Fermer.
Partiel::~Partiel() {
  if (fd_ >= 0) ::_close(fd_);
}

Resultat<> Partiel::Positionner(std::int64_t position) {
  if (::_lseeki64(fd_, position, SEEK_SET) < 0) return std::unexpected(disque::systeme(errno));
  return {};
}

Resultat<> Partiel::Ecrire(std::string_view octets) { return disque::toutEcrire(fd_, octets.data(), octets.size()); }

// The commit precedes the close because it needs the descriptor. The first error is the one
// returned, and the descriptor is given up even on failure, so a second call does nothing and
// succeeds.
Resultat<> Partiel::Fermer() {
  if (fd_ < 0) return {};
  Resultat<> r;
  if (::_commit(fd_) != 0) r = std::unexpected(disque::systeme(errno));
  if (::_close(std::exchange(fd_, -1)) != 0 && r) r = std::unexpected(disque::systeme(errno));
  return r;
}

Resultat<Lecture> Lecture::Ouvrir(const fs::path& chemin) {
  std::error_code ec;
  if (fs::is_directory(chemin, ec)) return echec("pas un fichier");
  const int fd = ::_wopen(chemin.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return std::unexpected(disque::systeme(errno));
  struct _stat64 s {};
  if (::_fstat64(fd, &s) != 0 || !(s.st_mode & _S_IFREG)) {
    ::_close(fd);
    return echec("pas un fichier");
  }
  // This time has whole seconds only. Like the size, it is taken once here and does not follow
  // later changes to the file.
  const auto modifie = Horloge::from_time_t(s.st_mtime);
  return Lecture(fd, static_cast<std::uint64_t>(s.st_size), modifie);
}

Lecture::Lecture(Lecture&& autre) noexcept
    : fd_(std::exchange(autre.fd_, -1)), taille_(autre.taille_), modifie_(autre.modifie_) {}

Lecture::~Lecture() {
  if (fd_ >= 0) ::_close(fd_);
}

// A read at an offset that moves no shared file position, like pread.
Resultat<std::size_t> Lecture::Lire(char* tampon, std::size_t n, std::uint64_t position) const {
  // The handle is borrowed from the descriptor and must not be closed on its own; _close releases
  // both.
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  OVERLAPPED o{};
  // The 64-bit offset travels in two halves: 5 GiB becomes OffsetHigh 1 and Offset 1073741824.
  o.Offset = static_cast<DWORD>(position);
  o.OffsetHigh = static_cast<DWORD>(position >> 32);
  DWORD lu = 0;
  // May return fewer bytes than n, at most 1 GiB a call, so a caller needing more must ask again
  // further on.
  if (!ReadFile(h, tampon, static_cast<DWORD>(std::min<std::size_t>(n, disque::morceauMax)), &lu, &o)) {
    // Reading at or past the end is no failure: it gives zero bytes, as pread does.
    if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return std::unexpected(disque::systemeWindows());
  }
  return static_cast<std::size_t>(lu);
}

}  // namespace tovani::boite
