// The computer's power-off asked from the phone: logind schedules it five
// seconds ahead with the message the sessions show, as the system's own
// shutdown command would.
#include <systemd/sd-bus.h>
#include <time.h>

#include <chrono>
#include <cstring>

#include "processus.h"

namespace tovani::hote_cmd {

namespace {

using namespace std::chrono_literals;

constexpr const char* logind = "org.freedesktop.login1";
constexpr const char* cheminLogind = "/org/freedesktop/login1";
constexpr const char* gestionnaire = "org.freedesktop.login1.Manager";
constexpr auto delaiExtinction = 5s;
constexpr auto attenteLogind = 10s;  // a refusal comes back well before

std::uint64_t dansMicrosecondes(std::chrono::microseconds d) {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u +
         static_cast<std::uint64_t>(d.count());
}

}  // namespace

Resultat<> eteindre() {
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_system(&bus); r < 0) return echec(std::string("extinction : ") + std::strerror(-r));
  sd_bus_set_method_call_timeout(bus, std::chrono::microseconds(attenteLogind).count());
  sd_bus_error e = SD_BUS_ERROR_NULL;
  // The message is a courtesy to other sessions; the power-off goes on without it.
  sd_bus_call_method(bus, logind, cheminLogind, gestionnaire, "SetWallMessage", &e, nullptr, "sb",
                     std::string(messageExtinction).c_str(), 1);
  sd_bus_error_free(&e);
  e = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(bus, logind, cheminLogind, gestionnaire, "ScheduleShutdown", &e, nullptr, "st",
                                   "poweroff", dansMicrosecondes(delaiExtinction));
  Resultat<> resultat;
  if (r < 0) {
    resultat = echec(std::string("extinction : ") + (e.message ? e.message : std::strerror(-r)));
  }
  sd_bus_error_free(&e);
  sd_bus_flush_close_unref(bus);
  return resultat;
}

}  // namespace tovani::hote_cmd
