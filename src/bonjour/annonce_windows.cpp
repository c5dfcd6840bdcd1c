// The local-network announcement is not offered yet on this system: the
// phone pairs by the address in the QR code instead.
#include "bonjour/bonjour.h"

namespace tovani::bonjour {

struct Annonce::Etat {};

Annonce::Annonce() = default;
Annonce::Annonce(std::unique_ptr<Etat> etat) : s(std::move(etat)) {}
Annonce::Annonce(Annonce&&) noexcept = default;
Annonce& Annonce::operator=(Annonce&&) noexcept = default;
Annonce::~Annonce() = default;

void Annonce::Retirer() { s.reset(); }

Resultat<Annonce> Publier(std::string_view, std::string_view, std::uint16_t) {
  return echec("Pas encore disponible sur cet ordinateur.");
}

}  // namespace tovani::bonjour
