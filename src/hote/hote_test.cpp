// The host's servers spoken to over real TLS on loopback.
#include <fstream>
#include <future>
#include <thread>

#include <openssl/ssl.h>

#include "hote/essai_hote_test.h"
#include "hote/reseau.h"
#include "jumelage/jumelage.h"

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;

TEST_F(HoteEssai, JumelageEtatEtRoutes) {
  demarrer();
  ASSERT_GT(h->Port(), 0);
  ASSERT_GT(h->PortLocal(), 0);

  const std::string jeton = jumeler();
  ASSERT_EQ(jeton.size(), 64u);
  // The fingerprint handed at pairing is the certificate file's.
  auto rep = Requete(h->Port(), pinned(), "POST", "/v1/jumelage", {}, "{}");
  EXPECT_EQ(jumelage::Empreinte(lire(h->Config.Dossier / "certificat.der")), h->Identite.Empreinte());

  auto etat = Requete(h->Port(), pinned(), "GET", "/v1/etat", porteur(jeton));
  EXPECT_EQ(etat.statut, 200);
  EXPECT_EQ(etat.entetes["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(etat.corps, json::Encoder(h->MessageHote()));
  EXPECT_NE(etat.corps.find(R"("os":"windows")"), std::string::npos);

  struct Cas {
    std::string methode, chemin;
    std::vector<std::pair<std::string, std::string>> entetes;
    int statut;
    std::string corps;
  };
  const Cas cas[] = {
      {"GET", "/v1/etat", {{"Authorization", "bearer " + jeton}}, 401, R"({"erreur":"jeton"})"},
      {"GET", "/v1/etat", {{"Authorization", "Bearer  " + jeton + " "}}, 200, ""},
      {"GET", "/v1/etat", {}, 401, R"({"erreur":"jeton"})"},
      {"GET", "/v1/etat", porteur("0000"), 401, R"({"erreur":"jeton"})"},
      {"GET", "/v1/ws", {}, 401, R"({"erreur":"jeton"})"},
      {"GET", "/v1/fichiers", porteur(jeton), 200, "[]"},
      {"GET", "/v1/fichiers", {}, 401, R"({"erreur":"jeton"})"},
      {"POST", "/v1/action", {}, 401, R"({"message":"jeton","t":"erreur"})"},
      {"GET", "/nimporte", {}, 404, R"({"erreur":"introuvable"})"},
      {"POST", "/v1/etat", porteur(jeton), 404, R"({"erreur":"introuvable"})"},
  };
  for (const auto& c : cas) {
    auto r = Requete(h->Port(), pinned(), c.methode, c.chemin, c.entetes);
    EXPECT_EQ(r.statut, c.statut) << c.methode << " " << c.chemin;
    if (!c.corps.empty()) {
      EXPECT_EQ(r.corps, c.corps) << c.chemin;
    }
  }
  // The phone's routes do not exist on the loopback server.
  EXPECT_EQ(Requete(h->PortLocal(), Options{false, "", 0}, "GET", "/v1/etat", porteur(jeton)).statut, 404);
}

TEST_F(HoteEssai, VerrouillageAvecHorlogeInjectee) {
  Date maintenant = Date::Maintenant();
  std::mutex mu;
  auto horloge = [&] {
    std::lock_guard v(mu);
    return maintenant;
  };
  auto avancer = [&](std::chrono::seconds d) {
    std::lock_guard v(mu);
    maintenant = maintenant + d;
  };
  demarrer([&](Hote& hote) {
    hote.Jumelage = std::make_unique<jumelage::Jumelage>(jumelage::Jumelage::Nouveau(hote.Config.Dossier, horloge));
  });
  auto essayer = [&](const std::string& code) {
    return Requete(h->Port(), pinned(), "POST", "/v1/jumelage", {},
                   R"({"code":")" + code + R"(","appareil":{"id":"x","nom":"n","modele":"m"}})");
  };
  const std::string bon = h->Jumelage->Code().Code;
  const std::string faux = bon == "000000" ? "000001" : "000000";

  for (std::chrono::seconds blocage : {30s, 60s, 120s}) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(essayer(faux).statut, 401);
    // A missing code is a wrong attempt too: the fifth one locks.
    auto sansCode = Requete(h->Port(), pinned(), "POST", "/v1/jumelage", {}, R"({"appareil":{"id":"x"}})");
    EXPECT_EQ(sansCode.statut, 429);
    EXPECT_EQ(sansCode.corps, R"({"erreur":"essais"})");
    EXPECT_EQ(essayer(h->Jumelage->Code().Code).statut, 429);
    avancer(blocage - 1s);
    EXPECT_EQ(essayer(h->Jumelage->Code().Code).statut, 429);
    avancer(1s);
  }
  EXPECT_EQ(essayer(h->Jumelage->Code().Code).statut, 200);
  // Paired now: a second phone needs the window.
  auto ferme = essayer(h->Jumelage->Code().Code);
  EXPECT_EQ(ferme.statut, 403);
  EXPECT_EQ(ferme.corps, R"({"erreur":"ferme"})");
}

TEST_F(HoteEssai, EntreesInvalidesEtRejumelage) {
  demarrer();
  const std::string code = h->Jumelage->Code().Code;
  struct Cas {
    std::string corps;
    int statut;
  };
  const Cas cas[] = {
      {"pas du json", 400},
      {std::string(70000, ' '), 400},
      {R"({"code":")" + code + R"("} en trop)", 400},
  };
  for (const auto& c : cas) {
    auto r = Requete(h->Port(), pinned(), "POST", "/v1/jumelage", {}, c.corps);
    EXPECT_EQ(r.statut, c.statut) << c.corps.substr(0, 40);
    EXPECT_EQ(r.corps, R"({"erreur":"requete"})");
  }
  EXPECT_TRUE(h->Jumelage->Appareils().empty());

  const std::string ancien = jumeler("iphone-1");
  h->Jumelage->Ouvrir();
  const std::string nouveau = jumeler("iphone-1");
  EXPECT_EQ(Requete(h->Port(), pinned(), "GET", "/v1/etat", porteur(ancien)).statut, 401);
  EXPECT_EQ(Requete(h->Port(), pinned(), "GET", "/v1/etat", porteur(nouveau)).statut, 200);
  EXPECT_EQ(h->Jumelage->Appareils().size(), 1u);
}

TEST_F(HoteEssai, RefuseLesVieuxTLSEtLesCertificatsInconnus) {
  demarrer();
  std::string erreur;
  EXPECT_EQ(Connexion::Ouvrir(h->Port(), Options{true, "", TLS1_1_VERSION}, &erreur), nullptr);
  EXPECT_NE(Connexion::Ouvrir(h->Port(), Options{true, "", TLS1_2_VERSION}, &erreur), nullptr) << erreur;
  EXPECT_EQ(Connexion::Ouvrir(h->Port(), Options{true, std::string(64, 'a'), 0}, &erreur), nullptr);
}

TEST_F(HoteEssai, PortsOccupesEtArret) {
  demarrer();
  const fs::path fichier = h->Config.FichierLocal;
  auto infos = json::Decoder<InfosLocales>(lire(fichier));
  ASSERT_TRUE(infos);
  EXPECT_EQ(infos->Port, h->PortLocal());
  EXPECT_EQ(infos->Jeton, h->JetonLocal);
  EXPECT_EQ(h->JetonLocal.size(), 48u);
  EXPECT_EQ(fs::status(fichier).permissions() & fs::perms::all, fs::perms(0600));

  // A second host on the same data folder is refused before it touches a file.
  auto c = config();
  auto memeDossier = Hote::Nouveau(c);
  ASSERT_FALSE(memeDossier);
  EXPECT_EQ(memeDossier.error().message,
            "un autre Tovani utilise déjà le dossier de données " + c.Dossier.string());

  // Hosts of other data folders only meet at the ports.
  int n = 0;
  auto autreDossier = [&] { return c.Dossier.parent_path() / ("autre-" + std::to_string(++n)); };
  c.Dossier = autreDossier();
  c.Port = h->Port();
  auto second = Hote::Nouveau(c);
  ASSERT_TRUE(second);
  auto r = (*second)->Demarrer();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with(
      "port " + std::to_string(h->Port()) + " occupé (un autre Tovani est-il ouvert ?) : "))
      << r.error().message;
  c.Dossier = autreDossier();
  c.Port = 0;
  c.PortLocal = h->PortLocal();
  auto troisieme = Hote::Nouveau(c);
  auto r3 = (*troisieme)->Demarrer();
  ASSERT_FALSE(r3);
  EXPECT_TRUE(r3.error().message.starts_with("canal local : ")) << r3.error().message;
  // A port past 65535 is refused, not taken modulo 65536.
  c.Dossier = autreDossier();
  c.Port = 65536 + h->Port();
  c.PortLocal = 0;
  auto quatrieme = Hote::Nouveau(c);
  auto r4 = (*quatrieme)->Demarrer();
  ASSERT_FALSE(r4);
  EXPECT_TRUE(r4.error().message.ends_with("port invalide : " + std::to_string(c.Port))) << r4.error().message;
  EXPECT_EQ(Requete(h->Port(), pinned(), "GET", "/nimporte").statut, 404);  // the first one still serves

  EXPECT_EQ(h->Demarrer().error().message, "hôte déjà démarré");
  h->Arreter();
  EXPECT_FALSE(fs::exists(fichier));

  // The description file goes only while it is still this host's: one that
  // another host wrote meanwhile is left to it.
  c.Dossier = autreDossier();
  c.Port = c.PortLocal = 0;
  auto premier = Hote::Nouveau(c);
  c.Dossier = autreDossier();
  auto suivant = Hote::Nouveau(c);
  ASSERT_TRUE(premier && suivant);
  ASSERT_TRUE((*premier)->Demarrer());
  ASSERT_TRUE((*suivant)->Demarrer());
  (*premier)->Arreter();
  auto reste = json::Decoder<InfosLocales>(lire(fichier));
  ASSERT_TRUE(reste) << "the running host's description was removed";
  EXPECT_EQ(reste->Jeton, (*suivant)->JetonLocal);
  (*suivant)->Arreter();
  EXPECT_FALSE(fs::exists(fichier));
  EXPECT_EQ(Requete(h->Port(), pinned(), "GET", "/nimporte").statut, -1);
}

// The loopback token survives a restart on the same data folder, kept only
// protected; one that cannot be read back is replaced by a new one.
TEST_F(HoteEssai, JetonLocalGardeEntreLesDemarrages) {
  const auto c = config();
  auto jeton = [&] {
    auto r = Hote::Nouveau(c);
    EXPECT_TRUE(r) << r.error().message;
    return r ? (*r)->JetonLocal : std::string();
  };
  const std::string premier = jeton();
  ASSERT_EQ(premier.size(), 48u);
  EXPECT_EQ(jeton(), premier);
  const fs::path garde = c.Dossier / "jeton-local";
  ASSERT_TRUE(fs::is_regular_file(garde));
  EXPECT_EQ(lire(garde).find(premier), std::string::npos);
  EXPECT_EQ(fs::status(garde).permissions() & fs::perms::all, fs::perms(0600));

  auto ecrire = [&](std::string_view t) { std::ofstream(garde, std::ios::binary | std::ios::trunc) << t; };
  auto protege = [](std::string_view t) {
    auto p = systeme::Proteger(systeme::Octets(t.begin(), t.end()));
    return p ? std::string(p->begin(), p->end()) : std::string();
  };
  struct Cas {
    const char* nom;
    std::function<void()> abimer;
    bool garde;  // whether the new token is kept in turn
  };
  const Cas cas[] = {
      {"contenu quelconque", [&] { ecrire("pas un jeton"); }, true},
      {"vide", [&] { ecrire(""); }, true},
      {"tronqué", [&] { ecrire(lire(garde).substr(0, 20)); }, true},
      {"protégé mais pas un jeton", [&] { ecrire(protege(std::string(48, 'A'))); }, true},
      {"absent", [&] { fs::remove(garde); }, true},
      {"un dossier à sa place", [&] { fs::remove(garde), fs::create_directory(garde); }, false},
  };
  std::string avant = premier;
  for (const auto& k : cas) {
    k.abimer();
    const std::string nouveau = jeton();
    EXPECT_EQ(nouveau.size(), 48u) << k.nom;
    EXPECT_NE(nouveau, avant) << k.nom;
    if (k.garde) {
      EXPECT_EQ(jeton(), nouveau) << k.nom;
    }
    avant = nouveau;
  }
  fs::remove(garde);
}

TEST_F(HoteEssai, UnCorpsQuiNArrivePasNeRetientPasLaConnexion) {
  demarrer([](Hote& hote) { hote.delais.corps = 300ms; });
  for (const bool tls : {true, false}) {
    auto o = tls ? pinned() : Options{false, "", 0};
    auto c = Connexion::Ouvrir(tls ? h->Port() : h->PortLocal(), o);
    ASSERT_TRUE(c);
    // The pairing route needs no token; the local commands' reads its body first too.
    const std::string tete = tls ? "POST /v1/jumelage HTTP/1.1\r\nHost: x\r\n"
                                 : "POST /local HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h->PortLocal()) +
                                       "\r\nAuthorization: Bearer " + h->JetonLocal + "\r\n";
    ASSERT_TRUE(c->Ecrire(tete + "Content-Length: 100\r\n\r\n{"));
    const auto debut = std::chrono::steady_clock::now();
    EXPECT_EQ(c->Lire(1, 10s), "");
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s) << (tls ? "TLS" : "canal local");
  }
}

TEST_F(HoteEssai, IdentiteIllisible) {
  auto c = config();
  fs::create_directories(dossier / "bloque");
  std::ofstream(dossier / "bloque" / "fichier") << "x";
  c.Dossier = dossier / "bloque" / "fichier" / "sous";  // a file stands where a folder must be
  EXPECT_FALSE(Hote::Nouveau(c));
}

// An agent that no longer reads its terminal, with a big paste blocked on
// it, does not hold the host's shutdown.
TEST_F(HoteEssai, LArretNAttendPasUnAgentQuiNeLitPlus) {
  demarrer();
  const std::string agent = "tovani-a-1";
  ASSERT_TRUE(h->Sessions->Ouvrir(agent, {"sh", "-c", "stty raw -echo; printf pret; exec sleep 100000"}, "", {}, 80, 24));
  for (int i = 0; i < 500 && h->Sessions->Ecran(agent).value_or("").find("pret") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  MessageTelephone m;
  m.T = "agent.ecrire";
  m.Agent = agent;
  m.Texte = std::string(40 * 1024, 'x');
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(h->Agents->Traiter([](const tovani::MessageHote&) {}, m));
  std::this_thread::sleep_for(200ms);  // the first paste is blocked by now

  std::promise<void> fini;
  auto arrete = fini.get_future();
  std::thread arret([&] {
    h->Arreter();
    fini.set_value();
  });
  // Within the terminals' own close times (3 s each) and the TLS grace.
  const bool aTemps = arrete.wait_for(10s) == std::future_status::ready;
  if (!aTemps) h->Sessions->FermerTout();  // let the thread end
  arret.join();
  EXPECT_TRUE(aTemps);
  EXPECT_FALSE(h->Sessions->Existe(agent));
}

// What a host killed while writing left is gone once the next one starts;
// the files themselves stay.
TEST_F(HoteEssai, LesTemporairesDUnHoteTueSontSupprimes) {
  const auto c = config();
  fs::create_directories(c.Dossier);
  fs::create_directories(c.FichierLocal.parent_path());
  const std::vector<fs::path> restes{c.Dossier / "agents.json.tmp-0123abcd", c.Dossier / "appareils.json.tmp-deadbeef",
                                     fs::path(c.FichierLocal.string() + ".tmp-00000000")};
  for (const auto& f : restes) std::ofstream(f) << "{}";
  std::ofstream(c.Dossier / "agents.json") << "{}";
  demarrer();
  for (const auto& f : restes) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(c.Dossier / "agents.json"));
}

}  // namespace
}  // namespace tovani::hote::essai

namespace tovani::hote::essai {
namespace {

// A path is decoded once, with "%XX" only; a query value with the form
// rules, where "+" is a space. Pure: no socket needed to try them.
TEST(Cibles, CheminEtRequeteDecodesChacunSelonSaRegle) {
  struct Cas {
    std::string cible, chemin, cle, valeur, brute;
  };
  const Cas cas[] = {
      {"/terminal/a+b.js", "/terminal/a+b.js", "", "", ""},
      {"/a%20b?x=a+b%2B", "/a b", "x", "a b+", "a+b%2B"},
      {"/a%2541", "/a%41", "", "", ""},
      {"/a%2", "/a%2", "", "", ""},
      {"/%zz/%C3%A9", "/%zz/é", "", "", ""},
      {"/p?nom=a%2541.txt&x=1", "/p", "nom", "a%41.txt", "a%2541.txt"},
      {"/p?a+b=c&a%20b=d", "/p", "a b", "c", "c"},
      {"/p?seul", "/p", "seul", "", ""},
  };
  for (const auto& c : cas) {
    const auto r = detail::RequeteHTTP::Cible("GET", c.cible);
    EXPECT_EQ(r.chemin, c.chemin) << c.cible;
    if (!c.cle.empty()) {
      EXPECT_EQ(r.Valeur(c.cle), c.valeur) << c.cible;
      EXPECT_EQ(r.Brute(c.cle), c.brute) << c.cible;
    }
  }
}

}  // namespace
}  // namespace tovani::hote::essai
