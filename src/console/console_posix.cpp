// Linux pseudo-terminal behind Console: posix_openpt for the pair, the child
// spawned in its own session with the pty as its controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "console/arbre.h"
#include "console/portee.h"
#include "console/console.h"

// Handed to the child as it stands when Programme::Env is empty.
extern char** environ;

namespace tovani::console {

namespace {

using namespace std::chrono_literals;

// How long Fermer waits for the killed child before giving up reaping it
// (only a process stuck in the kernel takes that long).
constexpr auto attenteRecolte = 5s;
constexpr char texteEcritureArretee[] = "console : écriture interrompue";
constexpr char texteEcritureEnRetard[] = "console : le programme ne lit plus son entrée";
constexpr std::string_view cheminParDefaut = "/usr/local/bin:/usr/bin:/bin";

std::string erreurSysteme(int e) { return std::strerror(e); }

// The type is tested as well because a directory can pass X_OK too.
bool executable(const std::string& chemin) {
  struct stat st{};
  return ::stat(chemin.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(chemin.c_str(), X_OK) == 0;
}

// The program is looked up in the child's PATH: Env's when it has one.
Resultat<std::string> trouverProgramme(const Programme& p) {
  const std::string& nom = p.Commande.front();
  // A name with a slash skips the PATH search and is not checked here: posix_spawn reports a bad
  // one.
  if (nom.find('/') != std::string::npos) {
    if (nom.front() == '/') return nom;
    // Relative to our folder, as the caller meant it, not to Dossier.
    char ici[4096];
    if (!::getcwd(ici, sizeof ici)) return echec("dossier courant : " + erreurSysteme(errno));
    std::string absolu(ici);
    absolu.append(1, '/').append(nom);
    return absolu;
  }
  std::string chemin;
  bool trouve = false;
  // No early exit: when Env holds PATH several times, the last one wins.
  for (const auto& e : p.Env) {
    if (e.starts_with("PATH=")) {
      chemin = e.substr(5);
      trouve = true;
    }
  }
  if (!trouve) {
    const char* c = std::getenv("PATH");
    chemin = c ? c : std::string(cheminParDefaut);
  }
  std::size_t debut = 0;
  // The bound is inclusive so that an empty last element counts: "/usr/bin:" has length 9 and
  // gives "/usr/bin", then at debut 9 an empty element, read as ".".
  while (debut <= chemin.size()) {
    std::size_t fin = chemin.find(':', debut);
    if (fin == std::string::npos) fin = chemin.size();
    auto dossier = std::string_view(chemin).substr(debut, fin - debut);
    std::string candidat(dossier.empty() ? std::string_view(".") : dossier);
    candidat += '/';
    candidat += nom;
    if (executable(candidat)) return candidat;
    debut = fin + 1;
  }
  return echec("programme introuvable : " + nom);
}

// Closes a descriptor on every early return.
struct Descripteur {
  int fd = -1;
  ~Descripteur() {
    if (fd >= 0) ::close(fd);
  }
  // Gives up ownership: the destructor then finds -1 and closes nothing.
  int lacher() { return std::exchange(fd, -1); }
};

// Owns the master, the pidfd and the wake-up eventfd. Calls that use them are counted in enCours_
// under mu_, but block without holding the lock. Fermer raises reveil_, waits for the count to
// fall to zero and only then closes the master and reveil_; the pidfd lives on until the
// destructor.
class Pty final : public Console {
 public:
  Pty(int maitre, int pidfd, int reveil, pid_t pid, dev_t tty, std::shared_ptr<detail::Portees> portees,
      std::optional<std::string> portee)
      : maitre_(maitre), pidfd_(pidfd), reveil_(reveil), pid_(pid), tty_(tty), portees_(std::move(portees)),
        portee_(std::move(portee)) {}
  ~Pty() override {
    (void)Fermer();
    // A last attempt for a child that outlived the wait in Fermer; WNOHANG keeps the destructor
    // from blocking.
    if (!recolte_ && pid_ > 0) {
      siginfo_t si{};
      if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &si, WEXITED | WNOHANG) == 0) recolte_ = true;
    }
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  // The pidfd becomes readable when the program ends. The code is kept in code_, so later calls
  // answer at once, even after Fermer.
  Resultat<int> Attendre() override {
    {
      std::lock_guard verrou(mu_);
      if (code_) return *code_;
      if (ferme_) return echec("console fermée");
      ++enCours_;
    }
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {reveil_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    std::unique_lock verrou(mu_);
    // Exit watched without reaping: Fermer reaps only after killing the tree.
    if (!code_ && (fds[0].revents & POLLIN)) {
      siginfo_t si{};
      // WNOWAIT leaves the child a zombie, which keeps its pid reserved for TuerArbre. With
      // WNOHANG the call also succeeds when nothing has ended; si_pid is then still 0.
      if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &si, WEXITED | WNOWAIT | WNOHANG) == 0 &&
          si.si_pid != 0)
        code_ = codeDeSortie(si);
    }
    auto code = code_;
    sortirVerrouille();
    if (code) return *code;
    return echec("console fermée");
  }

  Resultat<> Fermer() override {
    {
      std::lock_guard verrou(mu_);
      // Only the first call does the work; a later one returns success at once, without waiting
      // for the first to finish.
      if (fermeture_) return {};
      fermeture_ = true;
    }
    if (pid_ > 0) {
      // Must come before the reaping below: once reaped, pid_ could belong to another process or
      // group.
      detail::TuerArbre(pid_, tty_);
      // What left the tree (a daemon of the program's) is still in the scope.
      if (portee_) portees_->Arreter(*portee_);
      pollfd fd{pidfd_, POLLIN, 0};
      int ms = static_cast<int>(std::chrono::milliseconds(attenteRecolte).count());
      int r;
      while ((r = ::poll(&fd, 1, ms)) < 0 && errno == EINTR) {
      }
      // On a timeout r is 0 and the child stays unreaped, which leaves it to the destructor.
      if (r > 0) {
        std::lock_guard verrou(mu_);
        siginfo_t si{};
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &si, WEXITED) == 0) {
          // A code already seen by Attendre is kept; otherwise a child killed here by SIGKILL
          // gives 128 + 9 = 137.
          if (!code_) code_ = codeDeSortie(si);
          recolte_ = true;
        }
      }
    }
    // Wake every blocked Read, Write and Attendre; the master is closed only
    // once none of them can touch it any more.
    std::uint64_t un = 1;
    (void)!::write(reveil_, &un, sizeof un);
    std::unique_lock verrou(mu_);
    cv_.wait(verrou, [&] { return enCours_ == 0; });
    // Set under the lock that saw the count reach zero, so no call can enter between that moment
    // and the close.
    ferme_ = true;
    int r = ::close(maitre_);
    // Saved now because closing reveil_ may overwrite errno.
    int e = errno;
    ::close(reveil_);
    maitre_ = reveil_ = -1;
    if (r != 0) return echec("console : " + erreurSysteme(e));
    return {};
  }

  int Pid() const override { return pid_; }

  Resultat<std::size_t> Read(std::span<char> tampon) override {
    if (!entrer()) return echec("console fermée");
    auto r = lire(tampon);
    sortir();
    return r;
  }

  Resultat<> Redimensionner(int colonnes, int lignes) override {
    // The fields of winsize are 16 bits wide: unchecked, 70000 columns would become 70000 - 65536
    // = 4464.
    if (colonnes < 0 || lignes < 0 || colonnes > 0xFFFF || lignes > 0xFFFF)
      return echec("taille invalide");
    if (!entrer()) return echec("console fermée");
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(colonnes);
    ws.ws_row = static_cast<unsigned short>(lignes);
    int r = ::ioctl(maitre_, TIOCSWINSZ, &ws);
    int e = errno;
    sortir();
    if (r != 0) return echec("redimensionnement : " + erreurSysteme(e));
    return {};
  }

  Resultat<std::size_t> Write(std::string_view octets, const Borne& borne) override {
    if (!entrer()) return echec("console fermée");
    auto r = ecrire(octets, borne);
    sortir();
    return r;
  }

 private:
  // si_status is the exit code after a normal end and the signal number otherwise: SIGTERM (15)
  // gives 143.
  static int codeDeSortie(const siginfo_t& si) {
    if (si.si_code == CLD_EXITED) return si.si_status;
    return 128 + si.si_status;
  }

  // Each success must be matched by one sortir, or Fermer waits forever on enCours_.
  bool entrer() {
    std::lock_guard verrou(mu_);
    if (ferme_) return false;
    ++enCours_;
    return true;
  }
  void sortir() {
    std::lock_guard verrou(mu_);
    sortirVerrouille();
  }
  // For callers that already hold mu_, such as Attendre; sortir would lock the mutex a second
  // time.
  void sortirVerrouille() {
    if (--enCours_ == 0) cv_.notify_all();
  }

  enum class Attente { Pret, Fermee, Arret, Delai };

  // Waits until the master is ready for ev, the console is being closed, the
  // optional stop descriptor is raised or `ms` milliseconds pass (-1: never).
  Attente attendrePret(short ev, int arret = -1, int ms = -1) {
    pollfd fds[3] = {{maitre_, ev, 0}, {reveil_, POLLIN, 0}, {arret, POLLIN, 0}};
    int r;
    // Without a stop descriptor only the first two entries are passed to poll.
    while ((r = ::poll(fds, arret >= 0 ? 3 : 2, ms)) < 0) {
      if (errno != EINTR) return Attente::Fermee;
    }
    // Closing is tested first, so it wins over a stop request or a ready master that arrives with
    // it.
    if (fds[1].revents & POLLIN) return Attente::Fermee;
    if (arret >= 0 && (fds[2].revents & POLLIN)) return Attente::Arret;
    if (r == 0) return Attente::Delai;
    // A hang-up or error on the master also ends here: the caller's next read or write reports it.
    return Attente::Pret;
  }

  // Reads first and waits only on EAGAIN. On Linux the master fails with EIO once no process holds
  // the slave side open, so the end of the program's output usually arrives as an error rather
  // than as 0.
  Resultat<std::size_t> lire(std::span<char> tampon) {
    for (;;) {
      ssize_t n = ::read(maitre_, tampon.data(), tampon.size());
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return echec("console : fin de la sortie");
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return echec("console : " + erreurSysteme(errno));
      if (attendrePret(POLLIN) != Attente::Pret) return echec("console fermée");
    }
  }

  Resultat<std::size_t> ecrire(std::string_view octets, const Borne& borne) {
    using Horloge = std::chrono::steady_clock;
    // Made only when the program is slow to read: most writes fit at once.
    Descripteur arret;
    // Declared after arret so that it is destroyed first: the callback is unregistered, or has
    // finished, before its descriptor is closed.
    std::optional<std::stop_callback<std::function<void()>>> surArret;
    if (borne.arret.stop_requested()) return echec(texteEcritureArretee);
    std::size_t fait = 0;
    while (fait < octets.size()) {
      // A write may take only part: if 6 of 10 bytes go in, the next one starts at offset 6 with 4
      // left.
      ssize_t n = ::write(maitre_, octets.data() + fait, octets.size() - fait);
      if (n > 0) {
        fait += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return echec("console : " + erreurSysteme(errno));
      // From here on the terminal is full. The deadline is looked at only in this case, so bytes
      // that fit at once are written even when it has passed.
      if (borne.arret.stop_requested()) return echec(texteEcritureArretee);
      if (arret.fd < 0 && borne.arret.stop_possible()) {
        arret.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (arret.fd < 0) return echec("eventfd : " + erreurSysteme(errno));
        // If the stop was requested since the test above, the constructor runs the callback
        // immediately; the eventfd is then already raised and the poll below does not sleep.
        surArret.emplace(borne.arret, std::function<void()>([fd = arret.fd] {
                           std::uint64_t un = 1;
                           (void)!::write(fd, &un, sizeof un);
                         }));
      }
      int ms = -1;
      if (borne.echeance != Horloge::time_point::max()) {
        // Rounded up: 0.4 ms left gives 1, where rounding down would give 0 and fail before the
        // deadline.
        auto reste = std::chrono::ceil<std::chrono::milliseconds>(borne.echeance - Horloge::now()).count();
        if (reste <= 0) return echec(texteEcritureEnRetard);
        ms = static_cast<int>(std::min<long long>(reste, std::numeric_limits<int>::max()));
      }
      switch (attendrePret(POLLOUT, arret.fd, ms)) {
        // Leaves the switch only; the loop then tries the write again.
        case Attente::Pret: break;
        case Attente::Fermee: return echec("console fermée");
        case Attente::Arret: return echec(texteEcritureArretee);
        case Attente::Delai: return echec(texteEcritureEnRetard);
      }
    }
    return fait;
  }

  // Non-blocking: a read or write that cannot proceed returns EAGAIN and waits in attendrePret.
  int maitre_;
  int pidfd_;
  // Never read back, so it stays readable and also wakes a call that reaches poll after Fermer
  // raised it.
  int reveil_;  // eventfd raised once by Fermer
  const pid_t pid_;
  // Lets TuerArbre find processes that left the tree but still have this terminal.
  const dev_t tty_;
  const std::shared_ptr<detail::Portees> portees_;
  const std::optional<std::string> portee_;  // the program's systemd scope, when it has one
  std::mutex mu_;
  std::condition_variable cv_;
  int enCours_ = 0;       // calls that may be using the descriptors
  // Set when Fermer starts, while ferme_ follows near its end; calls may still enter in between.
  bool fermeture_ = false;
  bool ferme_ = false;
  bool recolte_ = false;
  std::optional<int> code_;
};

}  // namespace

// Checks the request before opening anything. Each descriptor then sits in a Descripteur, so an
// early return closes it; once the child exists, failures must go through abandonner.
Resultat<std::unique_ptr<Console>> Lancer(const Programme& p) {
  if (p.Commande.empty()) return echec("commande vide");
  if (p.Colonnes < 0 || p.Lignes < 0 || p.Colonnes > 0xFFFF || p.Lignes > 0xFFFF)
    return echec("taille invalide");
  auto chemin = trouverProgramme(p);
  if (!chemin) return std::unexpected(chemin.error());
  if (!p.Dossier.empty()) {
    struct stat st{};
    if (::stat(p.Dossier.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return echec("dossier introuvable : " + p.Dossier);
  }

  // O_NOCTTY keeps the terminal from becoming ours, and O_CLOEXEC keeps the master out of programs
  // started elsewhere in this process.
  Descripteur maitre{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (maitre.fd < 0) return echec("pseudo-terminal : " + erreurSysteme(errno));
  char nomEsclave[128];
  if (::grantpt(maitre.fd) != 0 || ::unlockpt(maitre.fd) != 0 ||
      ::ptsname_r(maitre.fd, nomEsclave, sizeof nomEsclave) != 0)
    return echec("pseudo-terminal : " + erreurSysteme(errno));
  // Without O_NONBLOCK a read could sleep in the kernel, where reveil_ cannot wake it, and Fermer
  // would wait on it.
  int drapeaux = ::fcntl(maitre.fd, F_GETFL);
  ::fcntl(maitre.fd, F_SETFL, drapeaux | O_NONBLOCK);
  // Set before the spawn so that the program finds the right size from its first query.
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(p.Colonnes);
  ws.ws_row = static_cast<unsigned short>(p.Lignes);
  ::ioctl(maitre.fd, TIOCSWINSZ, &ws);

  // Held open until the child has its own, for the device number and termios.
  Descripteur esclave{::open(nomEsclave, O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (esclave.fd < 0) return echec("pseudo-terminal : " + erreurSysteme(errno));
  struct stat stEsclave{};
  ::fstat(esclave.fd, &stEsclave);
  termios t{};
  if (::tcgetattr(esclave.fd, &t) == 0) {
    // Makes line editing in the kernel erase whole UTF-8 characters: one backspace removes both
    // bytes of "é".
    t.c_iflag |= IUTF8;
    ::tcsetattr(esclave.fd, TCSANOW, &t);
  }

  std::vector<char*> argv;
  // The pointers lead into p's own strings, which must stay unchanged until posix_spawn returns.
  for (const auto& a : p.Commande) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : p.Env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own session (so the pty becomes the controlling terminal when opened),
  // no blocked signal, and no signal left ignored by us.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t vide, tous;
  sigemptyset(&vide);
  sigfillset(&tous);
  posix_spawnattr_setsigmask(&attr, &vide);
  posix_spawnattr_setsigdefault(&attr, &tous);
  posix_spawn_file_actions_t actions;
  // The child performs these in order. Opening the slave as 0 in the new session makes it the
  // controlling terminal, 1 and 2 copy it, and everything from 3 up is closed so that no
  // descriptor of ours leaks in.
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, nomEsclave, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!p.Dossier.empty()) posix_spawn_file_actions_addchdir_np(&actions, p.Dossier.c_str());

  pid_t pid = 0;
  int r = ::posix_spawn(&pid, chemin->c_str(), &actions, &attr, argv.data(),
                        p.Env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself; errno is not used.
  if (r != 0) return echec("impossible de lancer " + p.Commande.front() + " : " + erreurSysteme(r));

  // Kills and reaps the child, so that a failure after the spawn leaves neither a running program
  // nor a zombie.
  auto abandonner = [&](std::string message) -> Resultat<std::unique_ptr<Console>> {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return echec(std::move(message));
  };
  // The child is not reaped yet, so this pid still names it even if it has already ended.
  Descripteur pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  if (pidfd.fd < 0) return abandonner("pidfd : " + erreurSysteme(errno));
  Descripteur reveil{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (reveil.fd < 0) return abandonner("eventfd : " + erreurSysteme(errno));
  // Where there is no user manager, the tree kill alone stops the program.
  auto portees = detail::PorteesActuelles();
  std::optional<std::string> portee = portees ? portees->Creer(pid) : std::nullopt;
  // The Pty takes over the three descriptors, while esclave closes on return: held open here, it
  // would keep lire from ever seeing the end of the output.
  return std::make_unique<Pty>(maitre.lacher(), pidfd.lacher(), reveil.lacher(), pid, stEsclave.st_rdev,
                               std::move(portees), std::move(portee));
}

}  // namespace tovani::console
