#include "hote/push.h"

namespace tovani::hote {

namespace {
class Aucun final : public Push {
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
}  // namespace

std::shared_ptr<Push> sansPush() { return std::make_shared<Aucun>(); }

}  // namespace tovani::hote
