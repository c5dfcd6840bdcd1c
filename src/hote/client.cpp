/*
 * Sends messages to one connection and holds back broadcasts until its hello is over. Direct
 * messages go straight to the link, while Diffuser drops, keeps or sends according to accueil and
 * pret, both guarded by mu. CommencerAccueil must come before the first snapshot and FinirAccueil
 * after the last. A refused push or too many kept broadcasts closes the client, and later sends
 * then do nothing.
 */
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
  // The exchange lets only the first caller close the link, even when several threads arrive
  // together.
  if (ferme_.exchange(true)) return;
  if (lien_) lien_->Fermer(statut);
}

void Client::Diffuser(std::string texte) {
  bool deborde = false;
  {
    std::lock_guard verrou(mu);
    if (!pret) {
      if (!accueil) return;
      if (gardes.size() < gardesMax) {
        gardes.push_back(std::move(texte));
        return;
      }
      deborde = true;
    }
  }
  // Too much during the hello: closed, as with a full queue.
  if (deborde) {
    // Called once mu is released, so the lock is not held while the link closes.
    Fermer();
    return;
  }
  EnvoyerTexte(std::move(texte));
}

void Client::CommencerAccueil() {
  std::lock_guard verrou(mu);
  if (!pret) accueil = true;
}

void Client::FinirAccueil() {
  // What comes while the kept broadcasts go out is kept too, until none is left.
  for (;;) {
    std::vector<std::string> lot;
    {
      std::lock_guard verrou(mu);
      // pret changes under the same lock that finds gardes empty, so no broadcast can slip in
      // between and be left behind.
      if (gardes.empty()) {
        pret = true;
        accueil = false;
        return;
      }
      // Taking the batch out lets the sends run without the lock, and gardes starts again from
      // zero towards its limit.
      lot.swap(gardes);
    }
    for (auto& t : lot) EnvoyerTexte(std::move(t));
  }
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
