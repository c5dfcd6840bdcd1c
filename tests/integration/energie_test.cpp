// The clean shutdown with real agents: a pending permission prompt is
// dismissed, the warning typed in, and the PC powers off once they are done,
// or when the wait runs out.
#include <mutex>
#include <thread>

#include "agents/gestion.h"
#include "essai_profil.h"

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;

class Extinction : public AvecProfil {
 protected:
  void SetUp() override {
    AvecProfil::SetUp();
    faireConfiance();
  }

  void demarrerAvecAgents(std::chrono::milliseconds avant, int sondages) {
    demarrer([this, avant, sondages](Hote& hote) {
      hote.Agents->Tests = true;
      hote.Agents->CommandeClaude = {TOVANI_FAUX_CLAUDE};
      hote.Agents->EnvSup = {"FAUX_CLAUDE_DELAI=1500"};
      hote.Energie->delais.avantSondage = avant;
      hote.Energie->delais.sondage = 100ms;
      hote.Energie->delais.sondages = sondages;
      // What the agent was doing when the PC went off.
      hote.Eteindre = [this]() -> Resultat<> {
        std::lock_guard v(mu);
        etatsAlExtinction.push_back(etat(id));
        return {};
      };
    });
  }

  std::string etat(const std::string& agent) {
    for (const auto& a : h->Agents->Liste()) {
      if (a.ID == agent) return a.Etat.valeur;
    }
    return {};
  }
  bool attendreQue(const std::function<bool()>& condition, std::chrono::seconds limite = 30s) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (!condition() && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(50ms);
    return condition();
  }
  std::vector<std::string> extinctions() {
    std::lock_guard v(mu);
    return etatsAlExtinction;
  }

  const std::string id = "tovani-mivo-1";
  std::mutex mu;
  std::vector<std::string> etatsAlExtinction;
};

TEST_F(Extinction, LaPermissionEstCongedieEtLAgentPrevenuAvantLExtinction) {
  // Long enough for the agent list to show the warned agent at work.
  demarrerAvecAgents(3s, 300);
  auto ouvert = h->Agents->Nouveau("mivo", travail.string(), "permission");
  ASSERT_TRUE(ouvert) << ouvert.error().Message;
  ASSERT_TRUE(attendreQue([&] { return etat(id) == "permission"; })) << h->Agents->EcranTexte(id);

  EXPECT_EQ(h->EteindreProprement(), 1);
  // Escape refused the prompt; the warning is the agent's new instruction.
  EXPECT_TRUE(attendreQue([&] { return h->Agents->EcranTexte(id).find("Batterie faible") != std::string::npos; }))
      << h->Agents->EcranTexte(id);
  ASSERT_TRUE(attendreQue([&] { return !extinctions().empty(); })) << h->Agents->EcranTexte(id);
  EXPECT_EQ(extinctions(), std::vector<std::string>{"attend"});
}

TEST_F(Extinction, UnAgentQuiTravailleToujoursNeRetientPasLExtinction) {
  demarrerAvecAgents(100ms, 3);
  auto ouvert = h->Agents->Nouveau("mivo", travail.string(), "lent");
  ASSERT_TRUE(ouvert) << ouvert.error().Message;
  ASSERT_TRUE(attendreQue([&] { return etat(id) == "travaille"; })) << h->Agents->EcranTexte(id);

  EXPECT_EQ(h->EteindreProprement(), 1);
  ASSERT_TRUE(attendreQue([&] { return !extinctions().empty(); }, 5s));
  EXPECT_EQ(extinctions(), std::vector<std::string>{"travaille"});
}

}  // namespace
}  // namespace tovani::hote::essai
