// logind's inhibitors, suspend, session lock and scheduled power-off, over
// D-Bus with sd-bus.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "energie/interne.h"

namespace tovani::energie::detail {

namespace {

// Sends single requests to logind's manager over D-Bus and turns failures into error texts. Each
// public function goes through appeler, which opens a connection with ouvrir, makes one call and
// closes the connection on return. Nothing is shared between calls. Only Inhiber leaves something
// behind: a descriptor the caller must close to end the inhibition.
constexpr const char* serviceLogind = "org.freedesktop.login1";
constexpr const char* objetLogind = "/org/freedesktop/login1";
constexpr const char* interfaceLogind = "org.freedesktop.login1.Manager";
constexpr const char* quoiInhiber = "sleep:idle";
constexpr const char* quiInhibe = "Tovani";
constexpr const char* pourquoiInhiber = "Tovani garde l'ordinateur éveillé";
constexpr const char* modeInhiber = "block";

struct FermerBus {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, FermerBus>;

struct LibererMessage {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, LibererMessage>;

// sd-bus returns negative errno values while errno is positive; -13 and 13 give the same text.
std::string cause(int r) { return std::strerror(r < 0 ? -r : r); }

Resultat<Bus> ouvrir(const Systeme& s) {
  sd_bus* b = nullptr;
  int r = 0;
  // An empty address means the system bus; otherwise the given one is used, as with a private
  // daemon.
  if (s.bus.empty()) {
    r = sd_bus_open_system(&b);
  } else {
    r = sd_bus_new(&b);
    if (r >= 0) r = sd_bus_set_address(b, s.bus.c_str());
    // Makes the connection register with the bus daemon, which is needed to address a service by
    // name. It must come before the start.
    if (r >= 0) r = sd_bus_set_bus_client(b, 1);
    if (r >= 0) r = sd_bus_start(b);
  }
  // Takes ownership before the check, so a bus that was created but failed to start is released
  // too.
  Bus bus(b);
  if (r < 0) return echec("bus système : " + cause(r));
  // sd-bus counts this timeout in microseconds.
  sd_bus_set_method_call_timeout(b, std::chrono::duration_cast<std::chrono::microseconds>(s.delaiBus).count());
  return bus;
}

// One method of logind's manager; its reply, or the bus's error text.
template <class... A>
Resultat<Message> appeler(const Systeme& s, const char* methode, const char* signature, A... args) {
  auto bus = ouvrir(s);
  if (!bus) return std::unexpected(bus.error());
  sd_bus_error erreur{};  // SD_BUS_ERROR_NULL, a C compound literal
  sd_bus_message* reponse = nullptr;
  const int r = sd_bus_call_method(bus->get(), serviceLogind, objetLogind, interfaceLogind, methode, &erreur,
                                   &reponse, signature, args...);
  Message m(reponse);
  if (r < 0) {
    // Prefers the service's own explanation; without one, the text of the error code is used.
    // Copied because freeing the error releases it.
    std::string texte = erreur.message ? erreur.message : cause(r);
    sd_bus_error_free(&erreur);
    return echec(std::string("logind : ") + texte);
  }
  return m;
}

}  // namespace

Resultat<int> Inhiber(const Systeme& s) {
  auto m = appeler(s, "Inhibit", "ssss", quoiInhiber, quiInhibe, pourquoiInhiber, modeInhiber);
  if (!m) return std::unexpected(m.error());
  int fd = -1;
  if (const int r = sd_bus_message_read(m->get(), "h", &fd); r < 0) return echec("logind : " + cause(r));
  // The message owns its descriptor: keep one of our own.
  const int tenu = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (tenu < 0) return echec("logind : " + cause(errno));
  return tenu;
}

Resultat<> Suspendre(const Systeme& s) {
  // The 0 is the interactive flag: logind must not ask the user for authentication.
  auto m = appeler(s, "Suspend", "b", 0);
  if (!m) return std::unexpected(m.error());
  return {};
}

Resultat<> ProgrammerExtinction(const Systeme& s, std::chrono::microseconds dans) {
  // The message is a courtesy to other sessions; the power-off goes on without it.
  (void)appeler(s, "SetWallMessage", "sb", std::string(messageExtinction).c_str(), 1);
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  // logind expects an absolute wall-clock time in microseconds: 100.25 s plus a delay of 5 s gives
  // 105,250,000.
  const std::uint64_t quand = static_cast<std::uint64_t>(t.tv_sec) * 1'000'000u +
                              static_cast<std::uint64_t>(t.tv_nsec) / 1000u + static_cast<std::uint64_t>(dans.count());
  auto m = appeler(s, "ScheduleShutdown", "st", "poweroff", quand);
  if (!m) return std::unexpected(m.error());
  return {};
}

Resultat<> AnnulerExtinction(const Systeme& s) {
  auto m = appeler(s, "CancelScheduledShutdown", "");
  if (!m) return std::unexpected(m.error());
  return {};
}

Resultat<> VerrouillerSession(const Systeme& s, const std::string& session) {
  auto m = appeler(s, "LockSession", "s", session.c_str());
  if (!m) return std::unexpected(m.error());
  return {};
}

}  // namespace tovani::energie::detail
