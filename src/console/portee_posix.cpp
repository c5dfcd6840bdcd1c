// Transient scopes through the systemd user manager, over sd-bus.
#include <signal.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <mutex>

#include "console/portee.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::console::detail {

namespace {

constexpr const char* destination = "org.freedesktop.systemd1";
constexpr const char* objet = "/org/freedesktop/systemd1";
constexpr const char* interfaceGestionnaire = "org.freedesktop.systemd1.Manager";
constexpr std::uint64_t delaiAppelUs = 2'000'000;  // a manager that does not answer is not waited for

// Owns the bus connection it is given and closes it on destruction.
class Systemd final : public Portees {
 public:
  explicit Systemd(sd_bus* bus) : bus_(bus) {}
  ~Systemd() override { sd_bus_flush_close_unref(bus_); }

  std::optional<std::string> Creer(pid_t pid) override {
    const std::string unite = "tovani-" + std::to_string(pid) + "-" + systeme::Hex(4) + ".scope";
    std::lock_guard verrou(mu_);
    sd_bus_message* m = nullptr;
    sd_bus_message* reponse = nullptr;
    sd_bus_error erreur{};  // SD_BUS_ERROR_NULL, a C compound literal
    // Each step runs only if the one before succeeded, so the first error falls through to the
    // common cleanup below.
    int r = sd_bus_message_new_method_call(bus_, &m, destination, objet, interfaceGestionnaire, "StartTransientUnit");
    if (r >= 0) r = sd_bus_message_append(m, "ss", unite.c_str(), "fail");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sv)");
    // An array of one unsigned integer: "au" is its type, 1 its length, then the pid.
    if (r >= 0) r = sd_bus_message_append(m, "(sv)", "PIDs", "au", 1, static_cast<std::uint32_t>(pid));
    // Gone once it ends, whether it ended well or not.
    if (r >= 0) r = sd_bus_message_append(m, "(sv)", "CollectMode", "s", "inactive-or-failed");
    if (r >= 0) r = sd_bus_message_close_container(m);
    // The method's last argument is a list of auxiliary units, sent empty here.
    if (r >= 0) r = sd_bus_message_append(m, "a(sa(sv))", 0);
    if (r >= 0) r = sd_bus_call(bus_, m, delaiAppelUs, &erreur, &reponse);
    // Logged once per connection, so that a manager that keeps refusing does not repeat the
    // message for each program.
    if (r < 0 && !signale_) {
      signale_ = true;
      journal::Log("portée systemd impossible ({}) : les agents sont arrêtés par leur arbre de processus",
                   erreur.message ? erreur.message : "bus");
    }
    // These run on success and failure alike; the unref calls accept the null pointers left by an
    // early error.
    sd_bus_error_free(&erreur);
    sd_bus_message_unref(reponse);
    sd_bus_message_unref(m);
    if (r < 0) return std::nullopt;
    return unite;
  }

  // The result is dropped: a scope whose processes have all ended may already be gone. "all" aims
  // the signal at every process of the unit.
  void Arreter(const std::string& unite) override {
    std::lock_guard verrou(mu_);
    sd_bus_error erreur{};  // SD_BUS_ERROR_NULL, a C compound literal
    (void)sd_bus_call_method(bus_, destination, objet, interfaceGestionnaire, "KillUnit", &erreur, nullptr, "ssi",
                             unite.c_str(), "all", SIGKILL);
    sd_bus_error_free(&erreur);
  }

 private:
  std::mutex mu_;  // one call at a time on the connection
  sd_bus* bus_;
  bool signale_ = false;
};

// Guards the two variables below.
std::mutex muPortees;
std::shared_ptr<Portees> portees;
// Kept apart from portees because null is also a valid outcome: without it, a missing user bus
// would be tried again on each call.
bool choisies = false;

}  // namespace

std::shared_ptr<Portees> PorteesSystemd() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  return std::make_shared<Systemd>(bus);
}

// The lock is held while the bus is opened, so simultaneous first calls share one connection.
std::shared_ptr<Portees> PorteesActuelles() {
  std::lock_guard verrou(muPortees);
  if (!choisies) {
    portees = PorteesSystemd();
    choisies = true;
  }
  return portees;
}

// Marks the choice as made even for null, so PorteesActuelles then returns null instead of opening
// the bus.
void DefinirPortees(std::shared_ptr<Portees> p) {
  std::lock_guard verrou(muPortees);
  portees = std::move(p);
  choisies = true;
}

}  // namespace tovani::console::detail
