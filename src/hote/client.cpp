#include "hote/client.h"

namespace tovani::hote {

Client::Client(std::string appareil, bool local, std::shared_ptr<detail::ConnexionWS> lien)
    : Appareil(std::move(appareil)), Local(local), lien_(std::move(lien)) {}

void Client::Envoyer(const tovani::MessageHote& m) { EnvoyerTexte(json::Encoder(m)); }

void Client::EnvoyerTexte(std::string texte) {
  if (ferme_ || !lien_) return;
  if (!lien_->Pousser(std::move(texte))) Fermer();
}

void Client::Fermer(std::uint16_t statut) {
  if (ferme_.exchange(true)) return;
  if (lien_) lien_->Fermer(statut);
}

bool Client::Pret() const {
  std::lock_guard verrou(mu);
  return pret;
}

std::string Client::Suivi() const {
  std::lock_guard verrou(mu);
  return suivi;
}

std::string Client::SuiviConversation() const {
  std::lock_guard verrou(mu);
  return suiviConversation;
}

}  // namespace tovani::hote
