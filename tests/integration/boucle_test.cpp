// The whole loop: Claude Code's hooks and status line, and the agent's own
// commands, go through the companion tool to the host and on to the phone.
#include <algorithm>
#include <fstream>
#include <thread>

#include "agents/gestion.h"
#include "hooks/hooks.h"
#include "enfant_posix.h"
#include "essai_profil.h"

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;

using Noeud = json::Noeud;

// The tool as an agent runs it: its environment, its standard output.
Enfant outil(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return Enfant::Lancer(TOVANI_OUTIL, args, env, false);
}

class Boucle : public AvecProfil {
 protected:
  void SetUp() override {
    AvecProfil::SetUp();
    faireConfiance();
    // Hooks and status line as the host installs them.
    auto bilan = hooks::Installer(TOVANI_OUTIL, maison);
    ASSERT_TRUE(bilan.Issue) << bilan.Issue.error().message;
  }

  std::optional<std::string> attendre(Connexion& c, const std::function<bool(const Noeud&)>& voulu,
                                      std::chrono::seconds limite = 20s) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
      auto m = c.Recevoir(1s);
      if (!m) continue;
      auto d = doc(*m);
      if (d.Racine().Membre("t").Texte() != "agents") continue;
      auto l = d.Racine().Membre("agents");
      for (std::size_t i = 0; i < l.Taille(); ++i) {
        if (l.Element(i).Membre("id").Texte() == id && voulu(l.Element(i))) return m;
      }
    }
    return std::nullopt;
  }

  std::vector<std::string> envAgent() const {
    return {"HOME=" + maison.string(), "TOVANI_AGENT=" + id, "CLAUDE_CONFIG_DIR=" + (maison / ".claude").string(),
            "TOVANI_LOCAL=" + h->Config.FichierLocal.string(), "PATH=/usr/bin:/bin"};
  }

  const std::string id = "tovani-mivo-1";
};

TEST_F(Boucle, HooksStatutTodoEtQuestion) {
  demarrer([](Hote& hote) {
    hote.Agents->Tests = true;
    hote.Agents->CommandeClaude = {TOVANI_FAUX_CLAUDE};
    hote.Agents->EnvSup = {"FAUX_CLAUDE_DELAI=1500", "FAUX_CLAUDE_LIMITES=42,17",
                           std::string("PATH=") + TOVANI_OUTIL_DOSSIER + ":/usr/bin:/bin"};
  });
  auto tel = Connexion::Ouvrir(h->Port(), pinned());
  ASSERT_TRUE(tel && tel->Poignee("/v1/ws", porteur(jumeler())));
  tel->EnvoyerTexte(R"({"t":"bonjour"})");

  auto ouvert = h->Agents->Nouveau("mivo", travail.string(), "bonjour");
  ASSERT_TRUE(ouvert) << ouvert.error().Message;

  // The hooks report the turn; the status line brings the account's limits.
  EXPECT_TRUE(attendre(*tel, [](const Noeud& a) { return a.Membre("etat").Texte() == "travaille"; }));
  auto limites = attendre(*tel, [](const Noeud& a) { return a.Membre("jetons").Membre("cinqHeuresPct").Entier() == 42; });
  ASSERT_TRUE(limites) << "les limites de la ligne d'état n'arrivent pas";
  EXPECT_TRUE(attendre(*tel, [](const Noeud& a) { return a.Membre("etat").Texte() == "attend"; }));

  // The agent's own to-do list.
  auto todo = outil({"todo", "definir", "lire", "écrire"}, envAgent());
  EXPECT_EQ(todo.Fin(), 0) << todo.lu;
  EXPECT_TRUE(attendre(*tel, [](const Noeud& a) {
    return a.Membre("todo").Taille() == 2 && a.Membre("todo").Element(1).Membre("texte").Texte() == "écrire";
  }));

  // A question waits for the phone's answer, which the tool prints.
  auto question = outil({"demander", "On continue ?", "--choix", "Oui|Non"}, envAgent());
  auto posee = attendre(*tel, [](const Noeud& a) { return a.Membre("question").Membre("id").Texte().starts_with("rq-"); });
  ASSERT_TRUE(posee);
  std::string qid;
  {
    auto d = doc(*posee);
    auto l = d.Racine().Membre("agents");
    for (std::size_t i = 0; i < l.Taille(); ++i) {
      if (l.Element(i).Membre("id").Texte() == id) qid = l.Element(i).Membre("question").Membre("id").Texte();
    }
  }
  tel->EnvoyerTexte(R"({"t":"agent.repondre","agent":")" + id + R"(","question":")" + qid +
                    R"(","choix":"Non","demande":"r1"})");
  EXPECT_EQ(question.Fin(), 0);
  EXPECT_NE(question.lu.find("Non"), std::string::npos) << question.lu;
}

// A file sent by an agent reaches the phone through the host; with the host
// stopped it lands in the same box, where the next host finds it.
TEST_F(Boucle, EnvoyerAvecEtSansHote) {
  demarrer();
  auto tel = Connexion::Ouvrir(h->Port(), pinned());
  ASSERT_TRUE(tel && tel->Poignee("/v1/ws", porteur(jumeler())));
  tel->EnvoyerTexte(R"({"t":"bonjour"})");
  std::ofstream(travail / "rendu.txt") << "rendu";
  std::vector<std::string> env = envAgent();
  env.push_back("TOVANI_DONNEES=" + (dossier / "donnees").string());
  env.push_back("TMPDIR=" + dossier.string());

  auto avec = outil({"envoyer", (travail / "rendu.txt").string()}, env);
  EXPECT_EQ(avec.Fin(), 0);
  EXPECT_EQ(avec.lu, "Envoyé au téléphone : rendu.txt\n");
  bool annonce = false;
  for (int i = 0; i < 20 && !annonce; ++i) {
    auto m = tel->Recevoir(2s);
    if (!m) break;
    auto d = doc(*m);
    annonce = d.Racine().Membre("t").Texte() == "fichier" &&
              d.Racine().Membre("fichier").Membre("nom").Texte() == "rendu.txt";
  }
  EXPECT_TRUE(annonce);

  tel.reset();
  for (int i = 0; i < 500 && h->NombreClients() != 0; ++i) std::this_thread::sleep_for(10ms);
  h->Arreter();
  auto sans = outil({"envoyer", (travail / "rendu.txt").string(), (travail / "rendu.txt").string()}, env);
  EXPECT_EQ(sans.Fin(), 0);
  EXPECT_EQ(sans.lu, "Envoyé : rendu 2.txt (5 octets)\nEnvoyé : rendu 3.txt (5 octets)\n");
  h.reset();
  demarrer();
  std::vector<std::string> noms;
  for (const auto& f : h->Boite->Fichiers()) noms.push_back(f.Nom);
  std::sort(noms.begin(), noms.end());
  EXPECT_EQ(noms, (std::vector<std::string>{"rendu 2.txt", "rendu 3.txt", "rendu.txt"}));
}

}  // namespace
}  // namespace tovani::hote::essai
