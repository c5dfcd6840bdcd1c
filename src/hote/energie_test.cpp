// Power through the host: the phone's settings, a phone keeping the PC
// awake, and the clean shutdown.
#include <mutex>
#include <thread>

#include <gmock/gmock.h>

#include "hote/essai_hote_test.h"

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;

// Keeps the power notifications and ignores the rest. The lock is there because a notification may
// come from a host thread while the test reads the list.
class PushEnregistre final : public hote::Push {
 public:
  void Activite(const std::string&, const std::string&) override {}
  void AgentsChanges(const std::vector<Agent>&) override {}
  void Annoncer(const std::string&, const std::string&, const std::string&) override {}
  void ConsigneEnvoyee(const std::string&) override {}
  void Energie(const std::string& texte) override {
    std::lock_guard v(mu);
    energie.push_back(texte);
  }
  void Enregistrer(const std::string&, const std::string&, bool) override {}
  void Fichier(const tovani::Fichier&) override {}
  void Message(const std::string&, const std::optional<std::string>&) override {}
  void Oublier(const std::string&) override {}
  void Regler(const std::string&, const std::vector<std::string>&) override {}
  std::mutex mu;
  std::vector<std::string> energie;
};

// Adds a paired phone and a record of the wake requests. The host's callback appends to vus while
// the test thread polls it, so both go through mu.
class EnergieHote : public HoteEssai {
 protected:
  // Pairs anew at each call, then upgrades the connection with the fresh token. It may return
  // null, so callers assert on the result.
  std::unique_ptr<Connexion> telephone() {
    auto c = Connexion::Ouvrir(h->Port(), pinned());
    EXPECT_TRUE(c);
    if (c) {
      EXPECT_TRUE(c->Poignee("/v1/ws", porteur(jumeler())));
    }
    return c;
  }
  std::vector<bool> eveils() {
    std::lock_guard v(mu);
    return vus;
  }
  std::mutex mu;
  std::vector<bool> vus;
};

TEST_F(EnergieHote, LeTelephoneRegleEtToutLeMondeLeSait) {
  // A fixed reading of 42% off mains makes the JSON below predictable down to the last character.
  demarrer([](Hote& hote) { hote.Energie->Lire = [] { return energie::Lecture{42, false}; }; });
  auto t = telephone();
  ASSERT_TRUE(t);
  t->EnvoyerTexte(R"({"t":"bonjour"})");
  std::string etat;
  // Six messages are consumed after the greeting, whatever their order, keeping the power one. A
  // message left unread would shift the strict answer-then-broadcast reading further down.
  for (int i = 0; i < 6; ++i) {
    auto m = t->Recevoir();
    ASSERT_TRUE(m);
    if (m->find(R"("t":"energie")") != std::string::npos) etat = *m;
  }
  EXPECT_EQ(etat, R"({"energie":{"batterie":42,"secteur":false,"antiVeille":false,"seuilArret":10,"enVeilleBientot":false},"t":"energie"})");

  // The cases build on each other, since a field missing from a message keeps its value. 80 is
  // brought down to 50, and 42 is below it, so enVeilleBientot turns true; the second case changes
  // antiVeille alone; 0 is raised to 1, which 42 is well above, and the flag falls back.
  const std::pair<const char*, const char*> cas[] = {
      {R"({"t":"energie.regler","seuilArret":80,"demande":"r1"})",
       R"({"energie":{"batterie":42,"secteur":false,"antiVeille":false,"seuilArret":50,"enVeilleBientot":true},"t":"energie"})"},
      {R"({"t":"energie.regler","antiVeille":true,"demande":"r2"})",
       R"({"energie":{"batterie":42,"secteur":false,"antiVeille":true,"seuilArret":50,"enVeilleBientot":true},"t":"energie"})"},
      {R"({"t":"energie.regler","seuilArret":0,"demande":"r3"})",
       R"({"energie":{"batterie":42,"secteur":false,"antiVeille":true,"seuilArret":1,"enVeilleBientot":false},"t":"energie"})"},
  };
  for (const auto& [envoi, diffusion] : cas) {
    t->EnvoyerTexte(envoi);
    // The sender gets its acknowledgement first and the broadcast second; the test relies on that
    // order.
    auto ok = t->Recevoir();
    ASSERT_TRUE(ok);
    EXPECT_THAT(*ok, ::testing::HasSubstr(R"("t":"ok")")) << envoi;
    EXPECT_EQ(t->Recevoir(), diffusion) << envoi;
  }
  EXPECT_TRUE(h->Energie->AntiVeille());
  EXPECT_EQ(h->Energie->Etat().SeuilArret, 1);
  // Agents read the same state in their context.
  EXPECT_THAT(h->Agents->Contexte("", true),
              ::testing::HasSubstr(R"("energie":{"batterie":42,"secteur":false,"antiVeille":true,"seuilArret":1)"));
}

TEST_F(EnergieHote, UnTelephoneConnecteGardeLePCEveille) {
  demarrer([this](Hote& hote) {
    // This runs after the fixture has installed its own do-nothing Eveil and before the host
    // starts, so even the first request is recorded.
    hote.Energie->Eveil = [this](bool voulu) {
      std::lock_guard v(mu);
      vus.push_back(voulu);
    };
  });
  // Polls for up to 500 × 10 ms, about 5 s, then compares once more so that a failure prints the
  // list actually seen.
  auto attendre = [&](std::vector<bool> voulu) {
    for (int i = 0; i < 500 && eveils() != voulu; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(eveils(), voulu);
  };
  attendre({false});
  {
    // The inner scope matters: leaving it destroys the connection, and that disconnection brings
    // the final false.
    auto t = telephone();
    ASSERT_TRUE(t);
    attendre({false, true});
  }
  attendre({false, true, false});
}

TEST_F(EnergieHote, ExtinctionPropreSansAgentOuvert) {
  auto push = std::make_shared<PushEnregistre>();
  std::atomic<int> extinctions{0};
  demarrer([&](Hote& hote) {
    hote.Push = push;
    hote.Eteindre = [&]() -> Resultat<> {
      ++extinctions;
      return {};
    };
  });
  // With no agent to warn, the shutdown runs inside the call, so the checks can follow without
  // waiting.
  EXPECT_EQ(h->EteindreProprement(), 0);
  EXPECT_EQ(extinctions, 1);
  std::lock_guard v(push->mu);
  EXPECT_THAT(push->energie, ::testing::ElementsAre(std::string(energie::pushExtinction)));
}

}  // namespace
}  // namespace tovani::hote::essai
