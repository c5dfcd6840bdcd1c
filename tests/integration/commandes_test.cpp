// The phone drives agents over TLS: opening one, answering its permission
// prompt, keys, a request handed to the free agents, pause and stop.
#include <fstream>
#include <thread>

#include "agents/gestion.h"
#include "essai_profil.h"

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;

class Commandes : public AvecProfil {
 protected:
  // The next message of type t (others are skipped).
  std::optional<std::string> prochain(Connexion& c, std::string_view t, std::chrono::seconds limite = 20s) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
      auto m = c.Recevoir(1s);
      if (m && json::Document::Lire(*m)->Racine().Membre("t").Texte() == t) return m;
    }
    return std::nullopt;
  }

  std::string etat(const std::string& id) {
    for (const auto& a : h->Agents->Liste()) {
      if (a.ID == id) return a.Etat.valeur;
    }
    return {};
  }

  bool attendreEtat(const std::string& id, const std::string& voulu, std::chrono::seconds limite = 20s) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (etat(id) != voulu && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(100ms);
    return etat(id) == voulu;
  }

};

TEST_F(Commandes, DuTelephoneALAgent) {
  demarrer([](Hote& hote) {
    hote.Agents->Tests = true;
    hote.Agents->CommandeClaude = {TOVANI_FAUX_CLAUDE};
    hote.Agents->EnvSup = {"FAUX_CLAUDE_DELAI=1500"};
  });
  auto tel = Connexion::Ouvrir(h->Port(), pinned());
  ASSERT_TRUE(tel && tel->Poignee("/v1/ws", porteur(jumeler())));

  // A new agent on a folder it has never seen: the trust prompt is passed.
  tel->EnvoyerTexte(R"({"t":"agent.nouveau","compte":"mivo","dossier":")" + travail.string() +
                    R"(","texte":"permission","demande":"n1"})");
  auto ok = prochain(*tel, "ok", 40s);
  ASSERT_TRUE(ok) << "pas de réponse à agent.nouveau";
  EXPECT_EQ(*ok, R"({"demande":"n1","t":"ok"})");
  const std::string id = "tovani-mivo-1";
  ASSERT_TRUE(h->Sessions->Existe(id));

  const std::pair<std::string, std::string> refus[] = {
      {R"({"t":"agent.touche","agent":")" + id + R"(","touche":"F5","demande":"t1"})",
       R"({"demande":"t1","message":"Touche inconnue : F5","t":"erreur"})"},
      {R"({"t":"agent.ecrire","agent":"tovani-mivo-9","texte":"x","demande":"e1"})",
       R"x({"demande":"e1","message":"Agent introuvable (session fermée ?)","t":"erreur"})x"},
  };
  for (const auto& [envoi, attendu] : refus) {
    tel->EnvoyerTexte(envoi);
    EXPECT_EQ(prochain(*tel, "erreur"), attendu) << envoi;
  }

  // Its first instruction asks a permission, answered "toujours" from the phone.
  ASSERT_TRUE(attendreEtat(id, "permission"));
  std::string question;
  for (const auto& a : h->Agents->Liste()) {
    if (a.ID == id && a.Question) question = a.Question->ID;
  }
  tel->EnvoyerTexte(R"({"t":"agent.repondre","agent":")" + id + R"(","question":")" + question +
                    R"(","choix":"toujours","demande":"r1"})");
  EXPECT_TRUE(prochain(*tel, "ok"));
  EXPECT_TRUE(attendreEtat(id, "travaille"));
  EXPECT_TRUE(attendreEtat(id, "attend"));

  // A request handed to the free agents: without the assistant each one
  // gets it whole, submitted in its terminal.
  std::string nom;
  for (const auto& a : h->Agents->Liste()) {
    if (a.ID == id) nom = a.Nom;
  }
  tel->EnvoyerTexte(R"({"t":"mac.action","nom":"repartir","valeur":"{\"texte\":\"relis le README\",\"tous\":false}","demande":"d1"})");
  EXPECT_EQ(prochain(*tel, "liste"),
            R"({"demande":"d1","lignes":[")" + nom + R"( : relis le README"],"nom":"repartition","t":"liste"})");
  EXPECT_TRUE(attendreEtat(id, "travaille"));
  EXPECT_TRUE(attendreEtat(id, "attend"));

  tel->EnvoyerTexte(R"({"t":"agent.pause","agent":")" + id + R"(","demande":"p1"})");
  EXPECT_TRUE(prochain(*tel, "ok"));
  EXPECT_TRUE(attendreEtat(id, "pause"));

  tel->EnvoyerTexte(R"({"t":"agent.arreter","agent":")" + id + R"(","demande":"a1"})");
  EXPECT_TRUE(prochain(*tel, "ok", 30s));
  for (int i = 0; i < 100 && h->Sessions->Existe(id); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(h->Sessions->Existe(id));
}

}  // namespace
}  // namespace tovani::hote::essai
