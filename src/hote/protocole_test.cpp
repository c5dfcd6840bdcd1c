// The message protocol, spoken by a paired phone over the TLS WebSocket.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "hote/client.h"
#include "hote/essai_hote_test.h"
#include "hote/interne.h"

extern char** environ;

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;

std::string type(const std::string& json) {
  auto d = json::Document::Lire(json);
  return d ? d->Racine().Membre("t").Texte() : std::string();
}

class Protocole : public HoteEssai {
 protected:
  std::unique_ptr<Connexion> telephone(const std::string& jeton) {
    auto c = Connexion::Ouvrir(h->Port(), pinned());
    EXPECT_TRUE(c);
    if (!c) return c;
    Reponse r;
    EXPECT_TRUE(c->Poignee("/v1/ws", porteur(jeton), &r)) << r.statut;
    return c;
  }
  // Waits until the host counts n phones (a connection registers asynchronously).
  void attendreClients(std::size_t n) {
    for (int i = 0; i < 500 && h->NombreClients() != n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(h->NombreClients(), n);
  }
};

TEST_F(Protocole, BonjourDansLOrdreEtDiffusionAuxClientsPrets) {
  demarrer();
  const std::string jeton = jumeler();
  auto prete = telephone(jeton);
  auto muette = telephone(jeton);
  ASSERT_TRUE(prete && muette);
  attendreClients(2);
  EXPECT_EQ(h->AppareilsConnectes(), std::set<std::string>{"iphone-1"});

  prete->EnvoyerTexte(R"({"t":"bonjour","appareil":"iphone-1","version":"3"})");
  std::vector<std::string> types;
  std::vector<std::string> messages;
  for (int i = 0; i < 6; ++i) {
    auto m = prete->Recevoir();
    ASSERT_TRUE(m);
    types.push_back(type(*m));
    messages.push_back(*m);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"hote", "ecrans", "agents", "energie", "fichiers", "automatisations"}));
  EXPECT_EQ(messages[0], json::Encoder(MsgHote(h->MessageHote())));
  EXPECT_EQ(messages[2], R"({"agents":[],"t":"agents"})");
  EXPECT_EQ(messages[3], R"({"energie":{"secteur":true,"antiVeille":false,"seuilArret":10,"enVeilleBientot":false},"t":"energie"})");
  EXPECT_EQ(messages[5], R"({"attente":[],"automatisations":[],"t":"automatisations"})");

  // The ready one gets broadcasts; the other still gets replies to its requests.
  for (int i = 0; i < 100 && !h->Clients().empty(); ++i) {
    bool pret = false;
    for (auto& c : h->Clients()) pret = pret || c->Pret();
    if (pret) break;
    std::this_thread::sleep_for(10ms);
  }
  h->Diffuser(MsgAgents({}));
  EXPECT_EQ(prete->Recevoir(), R"({"agents":[],"t":"agents"})");
  muette->EnvoyerTexte(R"({"t":"inconnu"})");
  EXPECT_EQ(muette->Recevoir(), R"({"message":"Message inconnu : inconnu","t":"erreur"})");
  EXPECT_FALSE(muette->Recevoir(300ms));
}

// Records the files handed to the push service.
class PushFichiers : public PushMuet {
 public:
  void Fichier(const tovani::Fichier& f) override {
    std::lock_guard verrou(mu);
    noms.push_back(f.Nom);
  }
  std::mutex mu;
  std::vector<std::string> noms;
};

// The box as the phone sees it: in the hello, after every change, by GET,
// and deleted by message.
TEST_F(Protocole, LaBoiteSuiviePuisVideeParLeTelephone) {
  auto push = std::make_shared<PushFichiers>();
  demarrer([&](Hote& hote) {
    hote.Push = push;
    hote.Boite->Periode = 1h;  // only the deposits rescan here
  });
  std::ofstream(h->Boite->Dossier / "avant.txt") << "a";
  h->Boite->Relire(false);
  const std::string jeton = jumeler();
  auto t = telephone(jeton);
  ASSERT_TRUE(t);
  t->EnvoyerTexte(R"({"t":"bonjour","appareil":"iphone-1","version":"3"})");
  std::optional<std::string> fichiers;
  for (int i = 0; i < 6; ++i) {
    auto m = t->Recevoir();
    ASSERT_TRUE(m);
    if (type(*m) == "fichiers") fichiers = m;
  }
  ASSERT_EQ(h->Boite->Fichiers().size(), 1u);
  EXPECT_EQ(fichiers, json::Encoder(MsgFichiers(h->Boite->Fichiers())));

  std::ofstream(dossier / "note.txt") << "note";
  RequeteLocale envoi;
  envoi.Commande = "envoyer";
  envoi.Texte = (dossier / "note.txt").string();
  const auto r = h->Local(envoi);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Texte, "Envoyé au téléphone : note.txt");
  auto note = h->Boite->Fichiers();
  ASSERT_EQ(note.size(), 2u);
  auto f = note[0].Nom == "note.txt" ? note[0] : note[1];
  EXPECT_EQ(t->Recevoir(), json::Encoder(MsgFichier(f)));
  EXPECT_EQ(t->Recevoir(), json::Encoder(MsgFichiers(h->Boite->Fichiers())));
  {
    std::lock_guard verrou(push->mu);
    EXPECT_EQ(push->noms, std::vector<std::string>{"note.txt"});
  }

  auto liste = Requete(h->Port(), pinned(), "GET", "/v1/fichiers", porteur(jeton));
  EXPECT_EQ(liste.statut, 200);
  EXPECT_EQ(liste.corps, json::Encoder(h->Boite->Fichiers()));

  t->EnvoyerTexte(R"({"t":"fichier.supprimer","id":")" + f.ID + R"(","demande":"s1"})");
  const auto apres = t->Recevoir();
  EXPECT_EQ(t->Recevoir(), R"({"demande":"s1","t":"ok"})");
  ASSERT_EQ(h->Boite->Fichiers().size(), 1u);
  EXPECT_EQ(apres, json::Encoder(MsgFichiers(h->Boite->Fichiers())));
  EXPECT_FALSE(fs::exists(h->Boite->Dossier / "note.txt"));
  t->EnvoyerTexte(R"({"t":"fichier.supprimer","id":")" + f.ID + R"(","demande":"s2"})");
  EXPECT_EQ(t->Recevoir(), R"({"demande":"s2","message":"Fichier introuvable","t":"erreur"})");
  t->EnvoyerTexte(R"({"t":"fichier.supprimer","id":"inconnu"})");
  EXPECT_EQ(t->Recevoir(), R"({"message":"Fichier introuvable","t":"erreur"})");
}

// The phone's uploads over HTTPS: probe, resume, refusals; then previews.
TEST_F(Protocole, EnvoisEtApercusParHTTPS) {
  demarrer([](Hote& hote) { hote.Boite->Periode = 1h; });
  const std::string jeton = jumeler();
  auto requete = [&](const std::string& m, const std::string& chemin, const std::string& corps = "") {
    return Requete(h->Port(), pinned(), m, chemin, porteur(jeton), corps);
  };
  const std::string nom = "/v1/fichiers/note%20du%20jour.txt";
  auto r = requete("HEAD", nom + "?taille=10");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes["tovani-recu"], "0");
  r = requete("PUT", nom + "?taille=10&depart=0", "01234");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, R"({"recu":"5","fichier":""})");
  EXPECT_EQ(r.entetes["tovani-recu"], "5");
  EXPECT_EQ(requete("HEAD", nom + "?taille=10").entetes["tovani-recu"], "5");
  r = requete("PUT", nom + "?taille=10&depart=0", "abcde");
  EXPECT_EQ(r.statut, 409);
  EXPECT_EQ(r.corps, R"({"recu":5})");
  r = requete("PUT", nom + "?taille=10&depart=5", "56789 et plus");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, R"({"recu":"10","fichier":"note du jour.txt"})");
  std::ifstream recu(h->Boite->Recus / "note du jour.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recu), {}), "0123456789");

  // Cut halfway: the probe tells where to resume, and the rest completes it.
  {
    auto c = Connexion::Ouvrir(h->Port(), pinned());
    ASSERT_TRUE(c);
    c->Ecrire("PUT /v1/fichiers/coupe.bin?taille=10&depart=0 HTTP/1.1\r\nHost: pc\r\nAuthorization: Bearer " + jeton +
              "\r\nContent-Length: 10\r\n\r\n0123");
    for (int i = 0; i < 500 && !fs::exists(h->Boite->CheminPartiel("coupe.bin")); ++i) std::this_thread::sleep_for(10ms);
  }
  const std::string tenu = requete("HEAD", "/v1/fichiers/coupe.bin?taille=10").entetes["tovani-recu"];
  ASSERT_TRUE(tenu == "0" || tenu == "4") << tenu;
  r = requete("PUT", "/v1/fichiers/coupe.bin?taille=10&depart=" + tenu, std::string("0123456789").substr(std::stoul(tenu)));
  EXPECT_EQ(r.corps, R"({"recu":"10","fichier":"coupe.bin"})");
  std::ifstream coupe(h->Boite->Recus / "coupe.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(coupe), {}), "0123456789");

  r = requete("PUT", "/v1/fichiers/.cache?taille=1&depart=0", "x");
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(r.corps, R"({"erreur":"requete"})");
  r = requete("HEAD", "/v1/fichiers/..?taille=1");
  EXPECT_EQ(r.statut, 400);
  r = requete("DELETE", nom);
  EXPECT_EQ(r.statut, 405);
  EXPECT_EQ(r.corps, R"({"erreur":"methode"})");
  for (const char* m : {"GET", "PUT", "HEAD", "DELETE"}) {
    auto sans = Requete(h->Port(), pinned(), m, nom + "?taille=1&depart=0", {}, "x");
    EXPECT_EQ(sans.statut, 401) << m;
    if (std::string_view(m) != "HEAD") {
      EXPECT_EQ(sans.corps, R"({"erreur":"jeton"})") << m;
    }
  }

  boite::Image image{64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 200)};
  std::ofstream(h->Boite->Dossier / "p.jpg", std::ios::binary) << *boite::EncoderJPEG(image, 80);
  std::ofstream(h->Boite->Dossier / "doc.pdf") << "%PDF";
  h->Boite->Relire(false);
  std::map<std::string, std::string> ids;
  for (const auto& f : h->Boite->Fichiers()) ids[f.Nom] = f.ID;
  r = requete("GET", "/v1/fichiers/" + ids["p.jpg"] + "/apercu");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes["content-type"], "image/jpeg");
  EXPECT_TRUE(r.corps.starts_with("\xFF\xD8\xFF"));
  r = requete("GET", "/v1/fichiers/" + ids["doc.pdf"] + "/apercu");
  EXPECT_EQ(r.statut, 404);
  EXPECT_EQ(r.corps, R"({"erreur":"apercu"})");
  r = requete("GET", "/v1/fichiers/0000/apercu");
  EXPECT_EQ(r.corps, R"({"erreur":"introuvable"})");
}

TEST_F(Protocole, ReponsesAuxMessagesInconnusEtIllisibles) {
  demarrer();
  auto t = telephone(jumeler());
  ASSERT_TRUE(t);
  const std::pair<const char*, const char*> cas[] = {
      {R"({"t":"truc"})", R"({"message":"Message inconnu : truc","t":"erreur"})"},
      {R"({"t":"truc","demande":"d1"})", R"({"demande":"d1","message":"Pas encore disponible sur cet ordinateur.","t":"erreur"})"},
      {R"({"t":"bureau.truc"})", R"({"message":"Pas encore disponible sur cet ordinateur.","t":"erreur"})"},
      {R"({"t":"mac.action","nom":"capture","demande":"d2"})",
       R"({"demande":"d2","message":"Pas encore disponible sur cet ordinateur.","t":"erreur"})"},
      {R"({"t":"energie.regler","antiVeille":true,"demande":"d3"})",
       R"({"demande":"d3","message":"Pas encore disponible sur cet ordinateur.","t":"erreur"})"},
      {R"({"t":"ia.reformuler","texte":"fais <ça>","demande":"d4"})", R"({"demande":"d4","prompt":"fais \u003cça\u003e","t":"ia.prompt"})"},
      {"pas du json", R"({"message":"Message illisible","t":"erreur"})"},
      {R"({"agent":"sans type"})", R"({"message":"Message illisible","t":"erreur"})"},
      {R"({"t":"conversation.suivre","agent":"a1"})", R"({"agent":"a1","complet":true,"messages":[],"t":"conversation"})"},
  };
  for (const auto& [envoi, attendu] : cas) {
    ASSERT_TRUE(t->EnvoyerTexte(envoi));
    EXPECT_EQ(t->Recevoir(), attendu) << envoi;
  }
  // Messages that answer nothing.
  for (const char* envoi : {R"({"t":"conversation.suivre"})", R"({"t":"terminal.suivre","agent":"a1"})",
                            R"({"t":"pp","texte":"x"})", R"({"t":"entree","e":{"k":"m"}})",
                            R"({"t":"push.jeton","jeton":"ab","bac":true})"}) {
    t->EnvoyerTexte(envoi);
  }
  EXPECT_FALSE(t->Recevoir(300ms));
}

TEST_F(Protocole, RevocationPuisFermetureNormale) {
  demarrer();
  auto t = telephone(jumeler());
  ASSERT_TRUE(t);
  attendreClients(1);
  h->Revoquer("iphone-1");
  EXPECT_EQ(t->Recevoir(), R"({"t":"revoque"})");
  int statut = 0;
  EXPECT_FALSE(t->Recevoir(5s, &statut));
  EXPECT_EQ(statut, 1000);
  attendreClients(0);
  EXPECT_TRUE(h->Jumelage->Appareils().empty());
}

TEST_F(Protocole, UnMessageTropGrosFermeLaConnexion) {
  demarrer();
  auto t = telephone(jumeler());
  ASSERT_TRUE(t);
  attendreClients(1);
  t->EnvoyerTexte(std::string(16 * 1024 * 1024 + 1, 'x'));
  EXPECT_FALSE(t->Recevoir(10s));
  attendreClients(0);
}

TEST_F(Protocole, ActionParHTTPS) {
  demarrer([](Hote& hote) { hote.delais.action = 200ms; });
  const std::string jeton = jumeler();
  auto action = [&](const std::string& corps) {
    return Requete(h->Port(), pinned(), "POST", "/v1/action", porteur(jeton), corps);
  };
  struct Cas {
    std::string corps;
    int statut;
    std::string reponse;
  };
  const Cas cas[] = {
      {R"({"t":"bonjour"})", 422, R"({"message":"bonjour : seulement sur le WebSocket","t":"erreur"})"},
      {R"({"t":"conversation.suivre","agent":"x"})", 422,
       R"({"message":"conversation.suivre : seulement sur le WebSocket","t":"erreur"})"},
      {R"({"t":"push.jeton","jeton":"ab","demande":"d9"})", 200,
       R"({"demande":"d9","message":"Pas de réponse de l'ordinateur","t":"erreur"})"},
      {R"({"t":"truc","demande":"d1"})", 422, R"({"demande":"d1","message":"Pas encore disponible sur cet ordinateur.","t":"erreur"})"},
      {"{", 400, R"({"message":"Message illisible","t":"erreur"})"},
      {R"({"demande":"x"})", 400, R"({"message":"Message illisible","t":"erreur"})"},
  };
  for (const auto& c : cas) {
    auto r = action(c.corps);
    EXPECT_EQ(r.statut, c.statut) << c.corps;
    EXPECT_EQ(r.corps, c.reponse) << c.corps;
  }
  auto gros = action(std::string(1024 * 1024 + 10, ' '));
  EXPECT_EQ(gros.statut, 400) << gros.corps;
}

TEST_F(Protocole, UnTelephoneQuiNeRepondPlusAuxPingsEstLache) {
  demarrer([](Hote& hote) { hote.delais.pong = 600ms; });
  const std::string jeton = jumeler();
  auto muet = telephone(jeton);
  auto vivant = telephone(jeton);
  ASSERT_TRUE(muet && vivant);
  attendreClients(2);
  // The live one reads, so it answers the pings; the silent one never does.
  const auto fin = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < fin) vivant->Recevoir(100ms);
  EXPECT_EQ(h->NombreClients(), 1u);
  // The one left is the live one: it still gets answers.
  vivant->EnvoyerTexte(R"({"t":"inconnu"})");
  EXPECT_EQ(vivant->Recevoir(), R"({"message":"Message inconnu : inconnu","t":"erreur"})");
}

TEST_F(Protocole, UnTelephoneQuiNeLitPlusEstFermeSansRetarderLesAutres) {
  demarrer();
  const std::string jeton = jumeler();
  auto lent = telephone(jeton);
  auto vif = telephone(jeton);
  ASSERT_TRUE(lent && vif);
  attendreClients(2);
  for (auto* t : {lent.get(), vif.get()}) t->EnvoyerTexte(R"({"t":"bonjour","appareil":"iphone-1","version":"3"})");
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(vif->Recevoir());
  auto prets = [&] {
    auto cs = h->Clients();
    return std::count_if(cs.begin(), cs.end(), [](const auto& c) { return c->Pret(); });
  };
  for (int i = 0; i < 500 && prets() != 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(prets(), 2);

  // Broadcasts in batches the live phone reads in full; the other reads
  // nothing, so its socket fills, then its queue, and the host drops it.
  const std::string remplissage(16 * 1024, 'x');
  auto message = [&](int n) { return MsgOK(std::to_string(n) + remplissage); };
  // The number of the next broadcast "ok" (the host's own messages, such as
  // the agents list, may come in between).
  auto prochain = [&] {
    for (;;) {
      auto m = vif->Recevoir();
      if (!m) return std::string("rien");
      if (type(*m) != "ok") continue;
      const std::string demande = json::Document::Lire(*m)->Racine().Membre("demande").Texte();
      return demande.substr(0, demande.find('x'));
    }
  };
  constexpr int lot = 100;
  constexpr int maximum = 40 * lot;
  int envoyes = 0;
  while (envoyes < maximum && h->NombreClients() == 2) {
    for (int i = 0; i < lot; ++i) h->Diffuser(message(envoyes++));
    for (int n = envoyes - lot; n < envoyes; ++n) {
      ASSERT_EQ(prochain(), std::to_string(n));
    }
  }
  ASSERT_EQ(h->NombreClients(), 1u) << envoyes << " messages sent";
  EXPECT_GE(envoyes, static_cast<int>(detail::capaciteSortie));
  h->Diffuser(message(envoyes));
  EXPECT_EQ(prochain(), std::to_string(envoyes));
}

// A fake transport whose queue holds two messages.
class Petite : public detail::ConnexionWS {
 public:
  bool Pousser(std::string t) override {
    if (file.size() >= 2) return false;
    file.push_back(std::move(t));
    return true;
  }
  void Fermer() override { ++fermetures; }
  std::vector<std::string> file;
  int fermetures = 0;
};

TEST(Client, UneFilePleineFermeLeClientUneFois) {
  auto lien = std::make_shared<Petite>();
  Client c("iphone", false, lien);
  for (int i = 0; i < 5; ++i) c.Envoyer(MsgOK(std::to_string(i)));
  EXPECT_EQ(lien->file.size(), 2u);
  EXPECT_TRUE(c.Ferme());
  c.Fermer();
  EXPECT_EQ(lien->fermetures, 1);
}

}  // namespace
}  // namespace tovani::hote::essai

namespace tovani::hote::essai {
namespace {

// The displays, read from a real X server of our own.
TEST(Ecrans, LitLesMoniteursDuServeurX) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb absent";
  const int numero = 90 + static_cast<int>(::getpid() % 50);
  const std::string affichage = ":" + std::to_string(numero);
  pid_t pid = -1;
  std::vector<std::string> args = {"/usr/bin/Xvfb", affichage, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  const std::string prise = "/tmp/.X11-unix/X" + std::to_string(numero);
  for (int i = 0; i < 100 && ::access(prise.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(50ms);
  const char* avant = std::getenv("DISPLAY");
  const std::string ancien = avant ? avant : "";
  ::setenv("DISPLAY", affichage.c_str(), 1);
  const auto ecrans = Ecrans();
  if (ancien.empty()) ::unsetenv("DISPLAY");
  else ::setenv("DISPLAY", ancien.c_str(), 1);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  ASSERT_EQ(ecrans.size(), 1u);
  EXPECT_EQ(ecrans[0].ID, "1");
  EXPECT_EQ(ecrans[0].Nom, "Écran 1");
  EXPECT_EQ(ecrans[0].Largeur, 1280);
  EXPECT_EQ(ecrans[0].Hauteur, 800);
  EXPECT_EQ(ecrans[0].Echelle, 1.0);

  // Without a display there is nothing to list.
  ::unsetenv("DISPLAY");
  EXPECT_TRUE(Ecrans().empty());
  if (!ancien.empty()) ::setenv("DISPLAY", ancien.c_str(), 1);
}

}  // namespace
}  // namespace tovani::hote::essai
