// What the agent manager sees of the host and of its clients. The host
// implements these views; the manager never holds the host itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modeles/modeles.h"

namespace tovani::agents {

// A connected phone or desktop page.
class Suiveur {
 public:
  virtual ~Suiveur() = default;
  virtual void Envoyer(const MessageHote& message) = 0;
  virtual std::string Suivi() const = 0;              // agent whose terminal it follows, "" for none
  virtual std::string SuiviConversation() const = 0;  // agent whose chat it follows, "" for none
};

class Hote {
 public:
  virtual ~Hote() = default;
  // After every pass that publishes, before saving and broadcasting.
  virtual void AgentsChanges(const std::vector<Agent>& agents) = 0;
  virtual void Annoncer(const std::string& titre, const std::string& texte, const std::string& agent) = 0;
  virtual std::vector<std::shared_ptr<Suiveur>> Clients() = 0;
  // Whether some client follows a conversation; asked at every turn of the
  // feeds, so a host can answer it without building the list of clients.
  virtual bool ConversationSuivie() {
    for (const auto& c : Clients()) {
      if (c && !c->SuiviConversation().empty()) return true;
    }
    return false;
  }
  virtual void ConsigneEnvoyee(const std::string& agent) = 0;
  virtual void Diffuser(const MessageHote& message) = 0;  // to every ready client
  virtual void Notif(const std::string& texte, const std::optional<Agent>& agent) = 0;
  virtual void OuvrirTerminal(const std::string& agent) = 0;
};

// Optional: a host that also implements this view tells whether the user
// is around (the handover reads it).
class Presence {
 public:
  virtual ~Presence() = default;
  virtual std::optional<Energie> EnergieActuelle() = 0;
  virtual double InactiviteSecondes() = 0;
  virtual int TelephonesConnectes() = 0;
};

}  // namespace tovani::agents
