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

// Broadcasts kept during a hello, at most: as many as the outgoing queue holds.
inline constexpr std::size_t gardesMax = 1024;

class Client : public agents::Suiveur {
 public:
  Client(std::string appareil, bool local, std::shared_ptr<detail::ConnexionWS> lien);

  const std::string Appareil;  // "terminal" for a page
  const bool Local;
  std::string jetonSHA256;  // of the token a phone came with; set before it joins

  // Never blocks; a full queue closes the client and loses the message.
  void Envoyer(const tovani::MessageHote& m) override;
  void EnvoyerTexte(std::string json);
  // A broadcast: sent once the client is ready, kept while its hello is being
  // sent (so it misses nothing from its first snapshot on), dropped before.
  void Diffuser(std::string json);
  // The hello's snapshots begin; once they are queued, FinirAccueil sends
  // what was kept meanwhile, in order, and marks the client ready.
  void CommencerAccueil();
  void FinirAccueil();
  // Closes with status 1000, or the one given (1008: too much sent).
  void Fermer(std::uint16_t statut = detail::fermetureNormale);
  bool Ferme() const { return ferme_; }

  // Background work this client started that has not answered yet (its
  // page commands, its rewordings): a bound per client.
  std::atomic<int> enCours{0};

  bool Pret() const;
  std::string Suivi() const override;
  std::string SuiviConversation() const override;

  // Guarded by mu; held only to read or write them.
  mutable std::mutex mu;
  bool pret = false;
  bool accueil = false;            // between the hello's first snapshot and ready
  std::vector<std::string> gardes;  // broadcasts kept meanwhile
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
