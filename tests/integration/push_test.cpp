// A host with the push key sends its notifications to a local APNs while
// faux-claude agents work: the end of a turn, then a permission prompt.
#include <thread>

#include "agents/gestion.h"
#include "essai_profil.h"
#include "hote/push.h"
#include "push/essai_apns_test.h"
#include "push/essai_test.h"

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;

// 60 + 4 = 64 hexadecimal characters; the same string must come back in the request path checked
// below.
const std::string jetonTelephone = std::string(60, 'c') + "0200";

class PushReel : public AvecProfil {};

TEST_F(PushReel, FinDeTourEtPermission) {
  faireConfiance();
  push::Cle cle = push::CleQuimo();
  // Checked before a key is made for this path: rfind from position 0 matches only at the start,
  // so the test ends here unless the key file lies under the test's home.
  ASSERT_EQ(cle.Fichier.string().rfind(maison.string(), 0), 0u) << cle.Fichier;
  const std::string publique = push::essai::NouvelleCle(cle.Fichier);
  auto apns = push::essai::APNsLocal::Lancer(dossier, publique, cle.IDCle, cle.Equipe);
  ASSERT_TRUE(apns);
  cle = apns->Reglages(cle);

  std::shared_ptr<push::Push> service;
  demarrer([&](Hote& hote) {
    hote.Agents->Tests = true;
    hote.Agents->CommandeClaude = {TOVANI_FAUX_CLAUDE};
    hote.Agents->EnvSup = {"FAUX_CLAUDE_DELAI=1500", "PATH=/usr/bin:/bin"};
    service = BrancherPush(hote, cle);
    ASSERT_TRUE(service);
    service->DelaiFin = 500ms;
  });

  // The phone registers its token, then leaves: the alerts are for it now.
  {
    // Leaving this block destroys the connection, which is how the phone goes away.
    auto tel = Connexion::Ouvrir(h->Port(), pinned());
    ASSERT_TRUE(tel && tel->Poignee("/v1/ws", porteur(jumeler())));
    tel->EnvoyerTexte(R"({"t":"bonjour"})");
    tel->EnvoyerTexte(R"({"t":"push.jeton","jeton":")" + jetonTelephone + R"(","bac":false})");
    for (int i = 0; i < 500 && !service->Appareils().contains("iphone-1"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(service->Appareils().contains("iphone-1"));
  }
  // Waits up to 500 * 10 ms = 5 s for the host to notice the departure, before any agent starts.
  for (int i = 0; i < 500 && h->NombreClients() != 0; ++i) std::this_thread::sleep_for(10ms);

  // Each call rereads the requests from the first one and rebuilds the list, so n is the total
  // since the start, not the number of new alerts: the second call asks for 2 and finds its own at
  // index 1.
  auto alertes = [&](std::size_t n) {
    std::vector<std::string> titres;
    for (int essai = 0; essai < 60 && titres.size() < n; ++essai) {
      titres.clear();
      for (const auto& r : apns->Recues(0, 1s)) {
        EXPECT_EQ(r.Membre("jwt").Texte(), "ok");
        EXPECT_EQ(r.Membre("chemin").Texte(), "/3/device/" + jetonTelephone);
        // Other kinds of push still have their token and path checked, but do not count as alerts.
        if (r.Membre("entetes").Membre("apns-push-type").Texte() != "alert") continue;
        auto d = json::Document::Lire(r.Membre("corps").Texte());
        if (d) titres.push_back(d->Racine().Membre("aps").Membre("alert").Membre("title").Texte());
      }
      if (titres.size() < n) std::this_thread::sleep_for(500ms);
    }
    return titres;
  };

  // "bonjour" holds none of faux-claude's keywords, so it works for 1500 ms, replies and runs the
  // Stop hook.
  auto un = h->Agents->Nouveau("mivo", travail.string(), "bonjour");
  ASSERT_TRUE(un) << un.error().Message;
  auto titres = alertes(1);
  ASSERT_EQ(titres.size(), 1u);
  EXPECT_TRUE(titres[0].ends_with(" a fini")) << titres[0];

  // This prompt makes faux-claude open a dialog that nobody answers, so its turn never ends and
  // adds no second " a fini".
  auto deux = h->Agents->Nouveau("mivo", travail.string(), "permission");
  ASSERT_TRUE(deux) << deux.error().Message;
  titres = alertes(2);
  ASSERT_EQ(titres.size(), 2u);
  EXPECT_TRUE(titres[1].ends_with(" demande une permission")) << titres[1];
}

}  // namespace
}  // namespace tovani::hote::essai
