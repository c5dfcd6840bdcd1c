/*
 * Plays logind on a private D-Bus daemon, so that power calls can be tested without touching the
 * real system. BusPrive starts the daemon in a temporary folder and keeps the address it prints;
 * FauxLogind connects there, exports the manager object, takes logind's name and serves calls on
 * its own thread. The handlers note calls as text in a shared Etat, which the tests read through
 * the accessors, both sides under its mutex. Handlers hold a raw pointer to that Etat, so the
 * thread is joined before the members go. A failed start throws nothing: it leaves the address
 * empty or pret_ unset.
 */
#include "energie/faux_logind_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

extern char** environ;

namespace tovani::energie::essai {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int attenteDemarrageMs = 5000;
constexpr std::uint64_t attenteBusUs = 20'000;

}  // namespace

BusPrive::BusPrive() {
  char modele[] = "/tmp/tovani-bus-XXXXXX";
  if (!::mkdtemp(modele)) return;
  dossier_ = modele;
  int tube[2];
  // Close-on-exec keeps both ends out of the daemon, which gets just the copy placed on its
  // descriptor 1.
  if (::pipe2(tube, O_CLOEXEC) != 0) return;
  const std::string adresse = "--address=unix:path=" + (dossier_ / "bus").string();
  // The daemon prints its address on descriptor 1, the pipe. With --nofork it stays the very
  // process that pid_ names, so the destructor can stop and reap it.
  std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", adresse, "--print-address=1"};
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int r = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(tube[1]);
  if (r != 0) {
    // A failed spawn leaves the pid unspecified; -1 keeps the destructor from signalling some
    // other process.
    pid_ = -1;
    ::close(tube[0]);
    return;
  }
  std::string ligne;
  pollfd p{tube[0], POLLIN, 0};
  // The address may arrive in pieces, so reading goes on up to the line feed. Our write end being
  // closed, a daemon that dies shows as end of file instead of costing the whole wait.
  while (ligne.find('\n') == std::string::npos && ::poll(&p, 1, attenteDemarrageMs) > 0) {
    char tampon[256];
    const ssize_t n = ::read(tube[0], tampon, sizeof tampon);
    if (n <= 0) break;
    ligne.append(tampon, static_cast<std::size_t>(n));
  }
  ::close(tube[0]);
  if (auto fin = ligne.find('\n'); fin != std::string::npos) adresse_ = ligne.substr(0, fin);
}

// The daemon is reaped before its folder, which holds the socket, is removed.
BusPrive::~BusPrive() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!dossier_.empty()) fs::remove_all(dossier_, ec);
}

struct FauxLogind::Etat {
  mutable std::mutex mu;
  std::vector<std::string> appels;
  std::vector<int> lectures;  // our end of each inhibitor handed out
  bool refuse = false;        // the power-off is refused, as without the right to it
  ~Etat() {
    for (int fd : lectures) ::close(fd);
  }
};

namespace {

FauxLogind::Etat& etat(void* donnees) { return *static_cast<FauxLogind::Etat*>(donnees); }

// Like logind, answers with the write end of a pipe, which the caller keeps open for as long as it
// wants the inhibitor. The read end stays in lectures, at the index Tenu takes.
int inhiber(sd_bus_message* m, void* donnees, sd_bus_error*) {
  const char *quoi = nullptr, *qui = nullptr, *pourquoi = nullptr, *mode = nullptr;
  if (int r = sd_bus_message_read(m, "ssss", &quoi, &qui, &pourquoi, &mode); r < 0) return r;
  int tube[2];
  if (::pipe2(tube, O_CLOEXEC) != 0) return -errno;
  {
    auto& e = etat(donnees);
    std::lock_guard verrou(e.mu);
    e.appels.push_back(std::string("Inhibit ") + quoi + "|" + qui + "|" + pourquoi + "|" + mode);
    e.lectures.push_back(tube[0]);
  }
  const int r = sd_bus_reply_method_return(m, "h", tube[1]);
  ::close(tube[1]);  // the reply carries its own copy, gone once sent
  // Sends the reply at once: while its copy of the write end is open here, Tenu would see the
  // inhibitor as held even after the client let go.
  sd_bus_flush(sd_bus_message_get_bus(m));
  return r;
}

int booleen(sd_bus_message* m, void* donnees, const char* nom) {
  // sd-bus stores a "b" in an int; a bool would be too small for it.
  int force = 0;
  if (int r = sd_bus_message_read(m, "b", &force); r < 0) return r;
  {
    auto& e = etat(donnees);
    std::lock_guard verrou(e.mu);
    e.appels.push_back(std::string(nom) + (force ? " true" : " false"));
  }
  return sd_bus_reply_method_return(m, "");
}

int suspendre(sd_bus_message* m, void* donnees, sd_bus_error*) { return booleen(m, donnees, "Suspend"); }
void noter(void* donnees, std::string appel) {
  auto& e = etat(donnees);
  std::lock_guard verrou(e.mu);
  e.appels.push_back(std::move(appel));
}

// The delay asked, in whole seconds from now (the call takes far less).
int programmer(sd_bus_message* m, void* donnees, sd_bus_error* erreur) {
  const char* genre = nullptr;
  std::uint64_t quand = 0;
  if (int r = sd_bus_message_read(m, "st", &genre, &quand); r < 0) return r;
  {
    // The block frees the mutex before noter takes it again, which would otherwise deadlock. A
    // refused call returns here and so is not noted.
    auto& e = etat(donnees);
    std::lock_guard verrou(e.mu);
    if (e.refuse) return sd_bus_error_set(erreur, SD_BUS_ERROR_ACCESS_DENIED, "Interactive authentication required.");
  }
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  const std::int64_t maintenant = static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
  // Adding half a second rounds to the nearest second: 5 s asked and read 20 ms later gives
  // 4,980,000 + 500,000 µs, hence 5, where plain division would give 4.
  const std::int64_t dans = (static_cast<std::int64_t>(quand) - maintenant + 500'000) / 1'000'000;
  noter(donnees, std::string("ScheduleShutdown ") + genre + " +" + std::to_string(dans) + "s");
  return sd_bus_reply_method_return(m, "");
}
int annoncer(sd_bus_message* m, void* donnees, sd_bus_error*) {
  const char* texte = nullptr;
  int actif = 0;
  if (int r = sd_bus_message_read(m, "sb", &texte, &actif); r < 0) return r;
  noter(donnees, std::string("SetWallMessage ") + texte);
  return sd_bus_reply_method_return(m, "");
}
int annuler(sd_bus_message* m, void* donnees, sd_bus_error*) {
  noter(donnees, "CancelScheduledShutdown");
  // Answers true whether or not a power-off had been scheduled.
  return sd_bus_reply_method_return(m, "b", 1);
}
int verrouiller(sd_bus_message* m, void* donnees, sd_bus_error*) {
  const char* session = nullptr;
  if (int r = sd_bus_message_read(m, "s", &session); r < 0) return r;
  noter(donnees, std::string("LockSession ") + session);
  return sd_bus_reply_method_return(m, "");
}

// Signatures must match what each handler reads and replies. The unprivileged flag spares callers
// sd-bus's capability check.
const sd_bus_vtable tableLogind[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhiber, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Suspend", "b", "", suspendre, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ScheduleShutdown", "st", "", programmer, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetWallMessage", "sb", "", annoncer, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CancelScheduledShutdown", "", "b", annuler, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("LockSession", "s", "", verrouiller, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

// Each step runs only if the previous one succeeded. The object is exported before the name is
// requested, so whoever sees the name finds the methods.
FauxLogind::FauxLogind() : etat_(std::make_unique<Etat>()) {
  if (bus_.Adresse().empty()) return;
  sd_bus* b = nullptr;
  int r = sd_bus_new(&b);
  if (r >= 0) r = sd_bus_set_address(b, bus_.Adresse().c_str());
  if (r >= 0) r = sd_bus_set_bus_client(b, 1);
  if (r >= 0) r = sd_bus_start(b);
  if (r >= 0) r = sd_bus_add_object_vtable(b, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                           tableLogind, etat_.get());
  if (r >= 0) r = sd_bus_request_name(b, "org.freedesktop.login1", 0);
  if (r < 0) {
    sd_bus_flush_close_unref(b);
    return;
  }
  pret_ = true;
  // From here on the connection is used and closed by this thread alone.
  fil_ = std::thread([this, b] {
    while (!fin_) {
      const int n = sd_bus_process(b, nullptr);
      if (n < 0) break;
      // Waits only once nothing is left to process, and briefly, so that fin_ is noticed within
      // about 20 ms.
      if (n == 0) sd_bus_wait(b, attenteBusUs);
    }
    sd_bus_flush_close_unref(b);
  });
}

FauxLogind::~FauxLogind() {
  fin_ = true;
  if (fil_.joinable()) fil_.join();
}

std::vector<std::string> FauxLogind::Appels() const {
  std::lock_guard verrou(etat_->mu);
  return etat_->appels;
}

void FauxLogind::Refuser(bool refuse) {
  std::lock_guard verrou(etat_->mu);
  etat_->refuse = refuse;
}

std::size_t FauxLogind::Inhibitions() const {
  std::lock_guard verrou(etat_->mu);
  return etat_->lectures.size();
}

// Whether the n-th inhibitor handed out, counted from 0, is still open somewhere; an index not
// reached yet counts as not held.
bool FauxLogind::Tenu(std::size_t n) const {
  std::lock_guard verrou(etat_->mu);
  if (n >= etat_->lectures.size()) return false;
  // The write end's last holder gone, our end reads the hang-up.
  pollfd p{etat_->lectures[n], POLLIN, 0};
  // Nothing is written to the pipe, so a zero result means no hang-up yet: someone still holds the
  // other end.
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace tovani::energie::essai
