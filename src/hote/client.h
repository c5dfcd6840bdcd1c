// One connected phone or page: its outgoing queue and what it follows.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agents/vues.h"
#include "hote/reseau.h"
#include "modeles/modeles.h"

namespace tovani::hote {

class Client : public agents::Suiveur {
 public:
  Client(std::string appareil, bool local, std::shared_ptr<detail::ConnexionWS> lien);

  const std::string Appareil;  // "terminal" for a page
  const bool Local;

  // Never blocks; a full queue closes the client and loses the message.
  void Envoyer(const tovani::MessageHote& m) override;
  void EnvoyerTexte(std::string json);
  void Fermer();
  bool Ferme() const { return ferme_; }

  bool Pret() const;
  std::string Suivi() const override;
  std::string SuiviConversation() const override;

  // Guarded by mu; held only to read or write them.
  mutable std::mutex mu;
  bool pret = false;
  std::string suivi, suiviConversation;
  std::vector<std::string> suivis;
  std::map<std::string, std::string> grilles;
  // The agent this page last typed into, and until when its echo is urgent.
  std::string frappeAgent;
  std::chrono::steady_clock::time_point frappeJusqua;

 private:
  std::shared_ptr<detail::ConnexionWS> lien_;
  std::atomic<bool> ferme_{false};
};

}  // namespace tovani::hote
