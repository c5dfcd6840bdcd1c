// A phone follows an agent that runs faux-claude in a host session: its
// state, its screen and its conversation reach the phone.
#include <fstream>
#include <thread>

#include "agents/gestion.h"
#include "essai_profil.h"

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;


// Here faux-claude is started straight in a host session, not through h->Agents->Nouveau, so the
// fixture supplies by hand the agent's environment and, later in the test, the link to its
// transcript.
class Agents : public AvecProfil {
 protected:
  void SetUp() override {
    // The base class must run first: it sets `maison` and `travail`, which faireConfiance() uses
    // for the file's place and its content.
    AvecProfil::SetUp();
    faireConfiance();
  }

  void ouvrirAgent(const std::string& id) {
    // CLAUDE_CONFIG_DIR names the folder whose "projects" subfolder transcript() searches. The two
    // must stay in step.
    std::vector<std::string> env = {"HOME=" + maison.string(), "CLAUDE_CONFIG_DIR=" + (maison / ".claude").string(),
                                    "TOVANI_AGENT=" + id, "TERM=xterm-256color", "FAUX_CLAUDE_DELAI=1500",
                                    "PATH=/usr/bin:/bin"};
    auto r = h->Sessions->Ouvrir(id, {TOVANI_FAUX_CLAUDE}, travail.string(), env, 160, 48);
    ASSERT_TRUE(r) << r.error().message;
  }

  // Reads messages until one satisfies `voulu`; nullopt after the time limit.
  std::optional<std::string> attendre(Connexion& c, const std::function<bool(const std::string&)>& voulu,
                                      std::chrono::seconds limite = 15s) {
    // Messages that do not match are read and dropped, so successive waits must follow the order
    // in which the host sends things. The limit is checked only between reads.
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
      auto m = c.Recevoir(1s);
      if (m && voulu(*m)) return m;
    }
    return std::nullopt;
  }

  static bool estType(const std::string& m, std::string_view t) { return doc(m).Racine().Membre("t").Texte() == t; }

  static std::string etatDe(const std::string& m, const std::string& id) {
    auto d = doc(m);
    auto l = d.Racine().Membre("agents");
    for (std::size_t i = 0; i < l.Taille(); ++i) {
      if (l.Element(i).Membre("id").Texte() == id) return l.Element(i).Membre("etat").Texte();
    }
    // An agent absent from the list gives an empty state, which equals none of the awaited ones,
    // so the caller keeps waiting.
    return {};
  }

  fs::path transcript() {
    // The folder may not exist before the first prompt. With `ec` the iterator then starts at its
    // end instead of throwing, and the empty path tells the caller to try again.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(maison / ".claude" / "projects", ec)) {
      if (e.path().extension() == ".jsonl") return e.path();
    }
    return {};
  }

};

TEST_F(Agents, LeTelephoneSuitEtatEcranEtConversation) {
  demarrer([](Hote& hote) { hote.Agents->Tests = true; });
  auto tel = Connexion::Ouvrir(h->Port(), pinned());
  ASSERT_TRUE(tel && tel->Poignee("/v1/ws", porteur(jumeler())));
  tel->EnvoyerTexte(R"({"t":"bonjour"})");

  const std::string id = "tovani-mivo-1";
  ouvrirAgent(id);
  auto pret = attendre(*tel, [&](const std::string& m) { return estType(m, "agents") && etatDe(m, id) == "attend"; });
  ASSERT_TRUE(pret) << "l'agent n'est jamais prêt";

  // The screen of the followed agent, then only when it changes.
  tel->EnvoyerTexte(R"({"t":"terminal.suivre","agent":")" + id + R"("})");
  auto ecran = attendre(*tel, [](const std::string& m) { return estType(m, "terminal"); });
  ASSERT_TRUE(ecran);
  EXPECT_NE(doc(*ecran).Racine().Membre("texte").Texte().find("auto mode on"), std::string::npos);
  // 160 is the width ouvrirAgent() gave the session.
  EXPECT_EQ(doc(*ecran).Racine().Membre("colonnes").Entier(), 160);

  // A prompt: the agent works, then answers; its transcript appears.
  ASSERT_TRUE(h->Sessions->Ecrire(id, "bonjour\r"));
  // The agent was already at "attend" before the prompt, so "travaille" has to be seen first.
  // Otherwise an older list could pass for the end of the turn.
  EXPECT_TRUE(attendre(*tel, [&](const std::string& m) { return estType(m, "agents") && etatDe(m, id) == "travaille"; }));
  EXPECT_TRUE(attendre(*tel, [&](const std::string& m) { return estType(m, "agents") && etatDe(m, id) == "attend"; }));
  fs::path journal;
  // Up to 100 tries 50 ms apart, about 5 s in all.
  for (int i = 0; i < 100 && journal.empty(); ++i, std::this_thread::sleep_for(50ms)) journal = transcript();
  ASSERT_FALSE(journal.empty());
  // The file's stem is taken as the session's name: "abc.jsonl" gives "abc". It is recorded before
  // the conversation is asked for.
  h->Agents->MajInfos(id, [&](agents::Infos& infos) { infos.SessionClaude = journal.stem().string(); });
  h->Agents->RafraichirForce();

  // The whole history once, then each new message once.
  tel->EnvoyerTexte(R"({"t":"conversation.suivre","agent":")" + id + R"("})");
  auto complet = attendre(*tel, [](const std::string& m) { return estType(m, "conversation"); });
  ASSERT_TRUE(complet);
  auto c = doc(*complet);
  EXPECT_TRUE(c.Racine().Membre("complet").Bool());
  auto messages = c.Racine().Membre("messages");
  ASSERT_GE(messages.Taille(), 2u) << *complet;
  EXPECT_EQ(messages.Element(0).Membre("role").Texte(), "utilisateur") << *complet;
  EXPECT_EQ(messages.Element(0).Membre("texte").Texte(), "bonjour");

  ASSERT_TRUE(h->Sessions->Ecrire(id, "fais la todo\r"));
  auto suite = attendre(*tel, [](const std::string& m) {
    // `complet` tells the whole history (true) from an addition to it (false).
    return estType(m, "conversation") && !doc(m).Racine().Membre("complet").Bool();
  });
  ASSERT_TRUE(suite);
  auto docSuite = doc(*suite);
  auto nouveaux = docSuite.Racine().Membre("messages");
  ASSERT_GE(nouveaux.Taille(), 1u);
  // The first new message is the second prompt, not "bonjour": what was already sent does not come
  // again.
  EXPECT_EQ(nouveaux.Element(0).Membre("texte").Texte(), "fais la todo") << *suite;

  // The to-do list and its progress reach the list.
  auto avecTodo = attendre(*tel, [&](const std::string& m) {
    if (!estType(m, "agents")) return false;
    auto l = doc(m).Racine().Membre("agents");
    return l.Taille() > 0 && l.Element(0).Membre("todo").Taille() > 0;
  });
  ASSERT_TRUE(avecTodo);
}

}  // namespace
}  // namespace tovani::hote::essai
