// The push service as the start-up installs it: only with the key file, fed
// by the phone's registrations, forgetting a revoked phone.
#include "hote/push.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "hote/essai_hote_test.h"
#include "push/essai_test.h"
#include "push/push.h"
#include "systeme/journal.h"

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;

// Keeps line breaks and spaces; a file that cannot be opened gives an empty string.
std::string lireTexte(const fs::path& f) {
  std::ifstream i(f);
  return {std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>()};
}

class PushHote : public HoteEssai {
 protected:
  // The base setup runs before `dossier` is used for the key path. The key file is not written
  // here, so each test decides whether it exists.
  void SetUp() override {
    HoteEssai::SetUp();
    cle.Fichier = dossier / "cles" / "AuthKey_ABCDE12345.p8";
    cle.IDCle = "ABCDE12345";
    cle.Equipe = "EQUIPE1234";
    cle.Sujet = "tovani.app";
  }
  std::string journal() { return journal_.Texte(); }
  // Polls 500 times, 10 ms apart, so about five seconds before giving up; the last call catches a
  // condition met during the final sleep.
  template <class F>
  static bool attendre(F voulu) {
    for (int i = 0; i < 500; ++i) {
      if (voulu()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return voulu();
  }

  push::Cle cle;
  push::essai::JournalEssai journal_;
};

TEST_F(PushHote, SansCleRienQueLaLigne) {
  std::shared_ptr<push::Push> service;
  demarrer([&](Hote& hote) { service = BrancherPush(hote, cle); });
  EXPECT_FALSE(service);
  EXPECT_NE(dynamic_cast<PushMuet*>(h->Push.get()), nullptr);
  const std::string ligne = "Pas de clé Apple (" + cle.Fichier.string() + ") : pas de notifications sur l'iPhone.";
  const std::string j = journal();
  ASSERT_NE(j.find(ligne), std::string::npos) << j;
  // The first and last occurrences coincide, so the line was logged exactly once.
  EXPECT_EQ(j.find(ligne), j.rfind(ligne));
}

TEST_F(PushHote, EnregistrementsDuTelephoneEtRevocation) {
  // Written before demarrer, because BrancherPush checks for the key only once, when it is called.
  push::essai::NouvelleCle(cle.Fichier);
  std::shared_ptr<push::Push> service;
  demarrer([&](Hote& hote) { service = BrancherPush(hote, cle); });
  ASSERT_TRUE(service);
  EXPECT_EQ(dynamic_cast<PushMuet*>(h->Push.get()), nullptr);
  EXPECT_EQ(journal().find("Pas de clé Apple"), std::string::npos);

  auto tel = Connexion::Ouvrir(h->Port(), pinned());
  ASSERT_TRUE(tel && tel->Poignee("/v1/ws", porteur(jumeler())));
  tel->EnvoyerTexte(R"({"t":"bonjour"})");
  tel->EnvoyerTexte(R"({"t":"push.jeton","jeton":"abcd01","bac":true})");
  tel->EnvoyerTexte(R"({"t":"push.activite","jeton":"ef02"})");
  tel->EnvoyerTexte(R"({"t":"push.types","coupes":["fin","fichier"]})");
  const push::Appareil attendu{"abcd01", true, "ef02", {"fin", "fichier"}};
  // Each of the three push messages fills part of the record, so this waits for the complete one,
  // not just for the phone to appear.
  ASSERT_TRUE(attendre([&] {
    auto a = service->Appareils();
    return a.contains("iphone-1") && a.at("iphone-1") == attendu;
  }));
  // Read without waiting: the token must already be on disk once the full record is visible.
  EXPECT_NE(lireTexte(dossier / "donnees" / "push.json").find("abcd01"), std::string::npos);
  // Connected: seen as such by the service.
  EXPECT_TRUE(attendre([&] { return h->AppareilsConnectes().contains("iphone-1"); }));

  // No polling after this call: when it returns, both the service's list and its saved file must
  // have dropped the phone.
  h->Revoquer("iphone-1");
  EXPECT_TRUE(service->Appareils().empty());
  EXPECT_EQ(lireTexte(dossier / "donnees" / "push.json"), "{}");
}

}  // namespace
}  // namespace tovani::hote::essai
