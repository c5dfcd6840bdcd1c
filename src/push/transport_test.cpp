// The real transport against a local HTTP/2 TLS server.
#include <cstdio>
#include <fstream>
#include <thread>

#include "push/essai_apns_test.h"
#include "push/essai_test.h"
#include "systeme/journal.h"

namespace tovani::push::essai {
namespace {

using namespace std::chrono_literals;

// Sixty fixed characters and a four-character ending that selects the local server's answer: 0400,
// 0410 and 0500 give those statuses, 0999 leaves the request hanging.
std::string jeton(const char* fin) { return std::string(60, 'a') + fin; }

class Transport2 : public AvecPush {
 protected:
  void SetUp() override {
    AvecPush::SetUp();
    // Needs the folder and key that the base SetUp prepares. Reglages then adapts cle to this
    // server, so the service must be created after it, and a test that changes cle.Limite must do
    // so before creerReel().
    auto a = APNsLocal::Lancer(dossier, publique, cle.IDCle, cle.Equipe);
    ASSERT_TRUE(a) << "serveur APNs local";
    apns.emplace(std::move(*a));
    cle = apns->Reglages(cle);
  }
  // The real transport, the test's clock (for the token's time and timers).
  void creerReel() {
    auto h = std::make_unique<FausseHorloge>(Date::Maintenant());
    // Taken before the move: p owns the clock from then on, and horloge is valid only as long as p
    // keeps it.
    horloge = h.get();
    p = Push::Nouveau(dossier, cle, nullptr, std::move(h));
  }
  std::string journal() { return journal_.Texte(); }
  // Waits for the registry to show what is expected (its answer is on the way).
  bool attendre(const std::function<bool(const std::map<std::string, Appareil>&)>& voulu) {
    // Up to about 10 s of real time, since the test's clock has no hold on the network.
    for (int i = 0; i < 1000; ++i) {
      if (voulu(p->Appareils())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool attendreJournal(const std::string& texte) {
    for (int i = 0; i < 1000; ++i) {
      if (journal().find(texte) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::optional<APNsLocal> apns;
  JournalEssai journal_;
};

TEST_F(Transport2, RequetesVerifieesEtConnexionReutilisee) {
  creerReel();
  p->Enregistrer("tel-1", jeton("0200"), false);
  p->Activite("tel-1", jeton("1200"));
  p->Energie("Batterie à 10 %");
  p->AgentsChanges({});
  // A paused agent raises no alert, so this list adds just a background and a liveactivity push to
  // the power alert: three requests in all.
  p->AgentsChanges({UnAgent("a", "Alpha", etats::Pause)});
  const auto r = apns->Recues(3);
  ASSERT_EQ(r.size(), 3u);
  // Keyed by push type because requests sharing a connection may arrive in any order.
  std::map<std::string, json::Noeud> parType;
  for (const auto& n : r) {
    EXPECT_EQ(n.Membre("methode").Texte(), "POST");
    EXPECT_EQ(n.Membre("autorite").Texte(), "127.0.0.1:" + std::to_string(apns->port));
    EXPECT_EQ(n.Membre("jwt").Texte(), "ok");
    // Session 1 on all three requests shows that they shared a single connection.
    EXPECT_EQ(n.Membre("session").Entier(), 1) << "une seule connexion";
    parType[n.Membre("entetes").Membre("apns-push-type").Texte()] = n;
  }
  ASSERT_EQ(parType.size(), 3u);
  struct Attendu {
    const char* type;
    const char* priorite;
    const char* sujet;
    std::string chemin;
  } attendus[] = {{"alert", "10", "tovani.app", "/3/device/" + jeton("0200")},
                  {"background", "5", "tovani.app", "/3/device/" + jeton("0200")},
                  {"liveactivity", "10", "tovani.app.push-type.liveactivity", "/3/device/" + jeton("1200")}};
  for (const auto& a : attendus) {
    SCOPED_TRACE(a.type);
    const auto& n = parType[a.type];
    EXPECT_EQ(n.Membre("chemin").Texte(), a.chemin);
    EXPECT_EQ(n.Membre("entetes").Membre("apns-priority").Texte(), a.priorite);
    EXPECT_EQ(n.Membre("entetes").Membre("apns-topic").Texte(), a.sujet);
  }
  const auto alerte = json::Document::Lire(parType["alert"].Membre("corps").Texte());
  ASSERT_TRUE(alerte);
  EXPECT_EQ(alerte->Racine().Brut(),
            R"({"aps":{"alert":{"title":"Énergie du PC","body":"Batterie à 10 %"},"sound":"default","category":"ENERGIE",)"
            R"("thread-id":"energie","mutable-content":1,"interruption-level":"time-sensitive"},"tovani":{"type":"energie"}})");
  const auto fond = json::Document::Lire(parType["background"].Membre("corps").Texte());
  ASSERT_TRUE(fond);
  EXPECT_EQ(fond->Racine().Membre("tovani").Membre("agents").Element(0).Membre("etat").Texte(), "pause");
  EXPECT_EQ(journal().find("APNs"), std::string::npos) << journal();
}

// Each answer of the server and what the service makes of it.
TEST_F(Transport2, ReponsesDuServeur) {
  // Short, so the request that gets no answer fails quickly; the transport copies the limit when
  // it is created.
  cle.Limite = 300ms;
  creerReel();
  p->Enregistrer("bac", jeton("0400"), false);
  p->Enregistrer("parti", jeton("0410"), false);
  p->Enregistrer("panne", jeton("0500"), false);
  p->Enregistrer("muet", jeton("0999"), false);
  p->Energie("x");
  EXPECT_TRUE(attendre([](const auto& a) {
    // Only the 410 costs a device its token. A server error or a timeout leaves it in place, and
    // the 400 marks the device as using the sandbox.
    return a.at("bac").Bac && !a.at("parti").Jeton && a.at("panne").Jeton && a.at("muet").Jeton;
  }));
  EXPECT_TRUE(attendreJournal("APNs alert : 500 {\"reason\":\"InternalServerError\"}")) << journal();
  EXPECT_TRUE(attendreJournal("APNs alert : 410 {\"reason\":\"Unregistered\"}")) << journal();
  EXPECT_TRUE(attendreJournal("APNs alert : 0 réseau")) << journal();
  // Four devices but five requests, because the one refused with 400 is tried again on the sandbox
  // host.
  const auto r = apns->Recues(5);
  std::vector<std::string> vus;
  for (const auto& n : r) vus.push_back(n.Membre("autorite").Texte().substr(0, 9) + n.Membre("chemin").Texte().substr(70));
  std::sort(vus.begin(), vus.end());
  EXPECT_EQ(vus, (std::vector<std::string>{"127.0.0.10400", "127.0.0.10410", "127.0.0.10500", "127.0.0.10999",
                                           "localhost0400"}));
  // The sandbox, remembered, serves the next push directly.
  p->Regler("parti", {"energie"});
  // Muting the others leaves "bac" as the only recipient, so exactly one request is added.
  p->Regler("panne", {"energie"});
  p->Regler("muet", {"energie"});
  p->Energie("y");
  // The server's record is cumulative: the first five are still there and index 5 is the new one.
  const auto s = apns->Recues(6);
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[5].Membre("autorite").Texte().substr(0, 9), "localhost");
}

TEST_F(Transport2, ArretSansRequeteEnSuspens) {
  cle.Limite = 20s;
  creerReel();
  p->Enregistrer("muet", jeton("0999"), false);
  p->Energie("x");
  // Waits until the request has reached the server, so that the stop really finds one in flight.
  ASSERT_EQ(apns->Recues(1).size(), 1u);
  // The hanging request delays the stop by the grace only, not by its limit.
  const auto debut = std::chrono::steady_clock::now();
  p->Arreter();
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
}

}  // namespace
}  // namespace tovani::push::essai
