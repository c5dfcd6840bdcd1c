// Transient scopes of the systemd user manager (internal): a program put in a
// scope of its own can be stopped with everything it started, even daemons
// that left its process tree and session.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace tovani::console::detail {

class Portees {
 public:
  virtual ~Portees() = default;
  // Moves pid into a new scope; the scope's unit name, or none when the
  // manager refused or cannot be reached.
  virtual std::optional<std::string> Creer(pid_t pid) = 0;
  // Kills every process still in the scope.
  virtual void Arreter(const std::string& unite) = 0;
};

// The user manager over D-Bus; none when there is no user bus.
std::shared_ptr<Portees> PorteesSystemd();

// What Lancer uses: the user manager unless replaced (tests put a fake).
std::shared_ptr<Portees> PorteesActuelles();
void DefinirPortees(std::shared_ptr<Portees> p);

}  // namespace tovani::console::detail
