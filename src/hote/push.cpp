/*
 * Connects the host to the APNs service in both directions. Host events pass through the Push
 * interface to an adapter that forwards them, turning an agent's id into the agent itself for
 * messages. The service asks back through callbacks that read the host's phones, agents and chats
 * when called. Adapter and callbacks hold plain references to the host, so it must outlive them.
 */
#include "hote/push.h"

#include <system_error>

#include "agents/gestion.h"
#include "hote/hote.h"
#include "push/push.h"
#include "systeme/journal.h"

namespace tovani::hote {

namespace {

// A user's interruption shows as the chat's last message.
constexpr std::string_view debutInterruption = "Interrompu";
// Must follow the prefix above: ten ASCII letters, so ten bytes.
constexpr std::size_t longueurInterruption = 10;

std::optional<Agent> trouver(Hote& h, const std::string& id) {
  for (auto& a : h.Agents->Liste()) {
    if (a.ID == id) return a;
  }
  return std::nullopt;
}

// The host's push seam on the APNs service.
class PushAPNs final : public Push {
 public:
  PushAPNs(Hote& h, std::shared_ptr<push::Push> p) : h_(h), p_(std::move(p)) {}
  // Stops the service when the adapter goes, even if the pointer returned by BrancherPush still
  // keeps the object alive.
  ~PushAPNs() override { p_->Arreter(); }
  void Activite(const std::string& appareil, const std::string& jeton) override { p_->Activite(appareil, jeton); }
  void AgentsChanges(const std::vector<Agent>& agents) override { p_->AgentsChanges(agents); }
  void Annoncer(const std::string& titre, const std::string& texte, const std::string& agent) override {
    p_->Annoncer(titre, texte, agent);
  }
  void ConsigneEnvoyee(const std::string& agent) override { p_->ConsigneEnvoyee(agent); }
  void Energie(const std::string& texte) override { p_->Energie(texte); }
  void Enregistrer(const std::string& appareil, const std::string& jeton, bool bac) override {
    p_->Enregistrer(appareil, jeton, bac);
  }
  void Fichier(const tovani::Fichier& f) override { p_->Fichier(f); }
  void Message(const std::string& texte, const std::optional<std::string>& agent) override {
    // An id that matches no agent goes on as nullopt, just like a message sent without one.
    p_->Message(texte, agent ? trouver(h_, *agent) : std::nullopt);
  }
  void Oublier(const std::string& appareil) override { p_->Oublier(appareil); }
  void Regler(const std::string& appareil, const std::vector<std::string>& coupes) override {
    p_->Regler(appareil, coupes);
  }

 private:
  Hote& h_;
  std::shared_ptr<push::Push> p_;
};

}  // namespace

std::shared_ptr<Push> sansPush() { return std::make_shared<PushMuet>(); }

std::shared_ptr<push::Push> BrancherPush(Hote& h, const push::Cle& cle) {
  std::error_code ec;
  // This overload reports errors through ec instead of throwing; a path that cannot be examined
  // counts as a missing key.
  if (!std::filesystem::exists(cle.Fichier, ec)) {
    journal::Log("Pas de clé Apple ({}) : pas de notifications sur l'iPhone.", cle.Fichier.string());
    return nullptr;
  }
  auto p = push::Push::Nouveau(h.Config.Dossier, cle);
  p->Jumeles = [&h] { return h.AppareilsJumeles(); };
  p->Connectes = [&h] { return h.AppareilsConnectes(); };
  p->EtatActuel = [&h](const std::string& id) -> std::pair<std::optional<Agent>, bool> {
    auto a = trouver(h, id);
    if (!a) return {std::nullopt, false};
    const auto chat = h.Agents->Conversation(id);
    // A last message "Interrompu." (11 bytes) with role "systeme" gives true; the same text under
    // another role gives false.
    const bool interrompu = chat && !chat->empty() && chat->back().Role == "systeme" &&
                            chat->back().Texte.size() >= longueurInterruption &&
                            chat->back().Texte.starts_with(debutInterruption);
    return {std::move(a), interrompu};
  };
  h.Push = std::make_shared<PushAPNs>(h, p);
  return p;
}

}  // namespace tovani::hote
