#include "hote/client.h"

namespace tovani::hote {

namespace {
// Broadcasts kept during a hello, at most: as many as the outgoing queue holds.
constexpr std::size_t gardesMax = 1024;
}  // namespace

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

void Client::Diffuser(std::string texte) {
  {
    std::lock_guard verrou(mu);
    if (!pret) {
      if (!accueil) return;
      if (gardes.size() < gardesMax) {
        gardes.push_back(std::move(texte));
        return;
      }
    }
  }
  // Ready, or too much came during the hello: a client that cannot keep up
  // is closed, as with a full queue.
  if (!Pret()) {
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
      if (gardes.empty()) {
        pret = true;
        accueil = false;
        return;
      }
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
