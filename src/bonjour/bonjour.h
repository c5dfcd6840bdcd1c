// The host's announcement on the local network (DNS-SD over multicast DNS),
// so that phones find it without typing an address, and the computer's own
// LAN address.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::bonjour {

inline constexpr std::string_view typeService = "_tovani._tcp";
inline constexpr std::string_view domaine = "local.";
// How long Publier waits for the responder to confirm or refuse.
inline constexpr std::chrono::seconds delaiPublication{5};

// The running registration with the responder; withdrawn by Retirer or when
// it goes away.
class Annonce {
 public:
  Annonce();
  Annonce(Annonce&&) noexcept;
  Annonce& operator=(Annonce&&) noexcept;
  ~Annonce();

  // Withdraws the announcement; does nothing when there is none.
  void Retirer();

  struct Etat;

 private:
  explicit Annonce(std::unique_ptr<Etat> s);
  std::unique_ptr<Etat> s;
  friend Resultat<Annonce> Publier(std::string_view, std::string_view, std::uint16_t);
};

// Registers instance nom of "_tovani._tcp" in "local." on port, on every
// interface, with the TXT records below, and waits until the responder has
// established it. The responder's refusal is the error.
Resultat<Annonce> Publier(std::string_view identifiant, std::string_view nom, std::uint16_t port);

// The TXT records in their order: "id=", "nom=", "v=1", "os=windows", then
// "adresse=" + the host name's first label in lower case + ".local" when
// nomMachine is not empty, then "ip=" + ip when ip is not empty.
std::vector<std::string> Enregistrements(std::string_view identifiant, std::string_view nom,
                                         std::string_view nomMachine, std::string_view ip);

// The IPv4 address this computer would use to leave the LAN, or "".
std::string IPLocale();

}  // namespace tovani::bonjour
