// What the host asks of the push service; `sansPush` does nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modeles/modeles.h"

namespace tovani::push {
class Push;
struct Cle;
}  // namespace tovani::push

namespace tovani::hote {

class Push {
 public:
  virtual ~Push() = default;
  virtual void Activite(const std::string& appareil, const std::string& jeton) = 0;
  virtual void AgentsChanges(const std::vector<Agent>& agents) = 0;
  virtual void Annoncer(const std::string& titre, const std::string& texte, const std::string& agent) = 0;
  virtual void ConsigneEnvoyee(const std::string& agent) = 0;
  virtual void Energie(const std::string& texte) = 0;
  virtual void Enregistrer(const std::string& appareil, const std::string& jeton, bool bac) = 0;
  virtual void Fichier(const tovani::Fichier& f) = 0;
  virtual void Message(const std::string& texte, const std::optional<std::string>& agent) = 0;
  virtual void Oublier(const std::string& appareil) = 0;
  virtual void Regler(const std::string& appareil, const std::vector<std::string>& coupes) = 0;
};

// Does nothing; what `sansPush` gives, and a base for stand-ins that watch one call.
class PushMuet : public Push {
 public:
  void Activite(const std::string&, const std::string&) override {}
  void AgentsChanges(const std::vector<Agent>&) override {}
  void Annoncer(const std::string&, const std::string&, const std::string&) override {}
  void ConsigneEnvoyee(const std::string&) override {}
  void Energie(const std::string&) override {}
  void Enregistrer(const std::string&, const std::string&, bool) override {}
  void Fichier(const tovani::Fichier&) override {}
  void Message(const std::string&, const std::optional<std::string>&) override {}
  void Oublier(const std::string&) override {}
  void Regler(const std::string&, const std::vector<std::string>&) override {}
};

std::shared_ptr<Push> sansPush();

class Hote;
// Installs the APNs service as the host's push when the key file exists,
// bound to the host's paired and connected phones and its agents; without
// the key file, logs it and leaves the do-nothing push. Returns the service.
std::shared_ptr<push::Push> BrancherPush(Hote& h, const push::Cle& cle);

}  // namespace tovani::hote
