// The message protocol, spoken by a paired phone over the TLS WebSocket.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <thread>

#include "hote/client.h"
#include "hote/essai_hote_test.h"
#include "hote/interne.h"
#include "ia/essai_serveur_test.h"
#include "ia/ia.h"
#include "ordinateur/ordinateur.h"

// Runs a host inside the test process and talks to it as a paired phone would, over a TLS
// WebSocket or HTTPS requests, mostly comparing replies with exact JSON text. Most tests follow
// one order: demarrer starts the host, with an optional callback to swap handlers and deadlines,
// jumeler yields a token, telephone opens an authenticated WebSocket, and a "bonjour" message
// makes that connection ready for broadcasts. The host works on its own threads, so tests poll its
// state up to a limit before asserting, and recording handlers share a mutex with the test body.
// The last two tests need no host: one drives Client over a fake transport, the other lists the
// displays of an X server it spawns.
extern char** environ;

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;

// Adds to the base fixture the two steps nearly every test needs after pairing: opening a
// WebSocket with a token, and waiting until the host has registered it.
class Protocole : public HoteEssai {
 protected:
  // Returns null when the connection itself cannot be opened. A refused upgrade is recorded as a
  // failure with its HTTP status, but the connection is still returned, so a caller's ASSERT_TRUE
  // on the result does not prove the WebSocket is open.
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
    // Polls for about five seconds (500 turns of 10 ms) and works in both directions, for phones
    // joining or leaving. The ASSERT leaves this helper, not the calling test, which carries on
    // after a failure.
    for (int i = 0; i < 500 && h->NombreClients() != n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(h->NombreClients(), n);
  }
};

// Two connections share one token: the first says hello, the second stays silent. Their different
// treatment shows that a broadcast depends on the hello, while replies to requests do not.
TEST_F(Protocole, BonjourDansLOrdreEtDiffusionAuxClientsPrets) {
  demarrer();
  const std::string jeton = jumeler();
  auto prete = telephone(jeton);
  auto muette = telephone(jeton);
  ASSERT_TRUE(prete && muette);
  attendreClients(2);
  // The result is a set of device names, so two connections from one phone give a single entry
  // although the client count is 2.
  EXPECT_EQ(h->AppareilsConnectes(), std::set<std::string>{"iphone-1"});

  prete->EnvoyerTexte(R"({"t":"bonjour","appareil":"iphone-1","version":"3"})");
  std::vector<std::string> types;
  std::vector<std::string> messages;
  // The hello is answered by six messages in a fixed order. Each read is asserted before it is
  // dereferenced, so a missing one stops the test here.
  for (int i = 0; i < 6; ++i) {
    auto m = prete->Recevoir();
    ASSERT_TRUE(m);
    types.push_back(type(*m));
    messages.push_back(*m);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"hote", "ecrans", "agents", "energie", "fichiers", "automatisations"}));
  EXPECT_EQ(messages[0], json::Encoder(MsgHote(h->MessageHote())));
  EXPECT_EQ(messages[2], R"({"agents":[],"t":"agents"})");
  // Comparisons cover key order too: the outer object has "energie" before "t", while the inner
  // fields keep an order of their own that is not alphabetical.
  EXPECT_EQ(messages[3], R"({"energie":{"secteur":true,"antiVeille":false,"seuilArret":10,"enVeilleBientot":false},"t":"energie"})");
  EXPECT_EQ(messages[5], R"({"attente":[],"automatisations":[],"t":"automatisations"})");

  // The ready one gets broadcasts; the other still gets replies to its requests.
  for (int i = 0; i < 100 && !h->Clients().empty(); ++i) {
    // Having read the sixth message does not prove the host has already marked the client ready,
    // so the flag is polled on the host's side before broadcasting.
    bool pret = false;
    for (auto& c : h->Clients()) pret = pret || c->Pret();
    if (pret) break;
    std::this_thread::sleep_for(10ms);
  }
  h->Diffuser(MsgAgents({}));
  EXPECT_EQ(prete->Recevoir(), R"({"agents":[],"t":"agents"})");
  muette->EnvoyerTexte(R"({"t":"inconnu"})");
  // This is the first thing the silent phone receives. Had the agents broadcast been sent to it,
  // that list would have arrived ahead of the error.
  EXPECT_EQ(muette->Recevoir(), R"({"message":"Message inconnu : inconnu","t":"erreur"})");
  EXPECT_FALSE(muette->Recevoir(300ms));
}

// A change broadcast while the hello's snapshots are being made reaches the
// joining phone after them, not never; more than can be kept closes it.
TEST_F(Protocole, UneDiffusionPendantLeBonjourArriveApresLui) {
  // Number of broadcasts to emit during the next hello. It is atomic because the test sets it
  // while the host's Tailscale callback consumes it.
  std::atomic<std::size_t> aDiffuser{0};
  demarrer([&](Hote& hote) {
    // The first snapshot asks for the Tailscale address: changes come then.
    hote.Tailscale = [&]() -> std::optional<tovani::Tailscale> {
      // exchange(0) takes the whole batch at once, so a later call to this callback broadcasts
      // nothing unless the test sets a new number.
      for (auto n = aDiffuser.exchange(0); n > 0; --n) h->Diffuser(MsgOK("pendant"));
      return std::nullopt;
    };
  });
  const std::string jeton = jumeler();
  auto t = telephone(jeton);
  ASSERT_TRUE(t);
  attendreClients(1);
  // Set after pairing and connecting, just before the hello, so that an earlier call to the
  // callback cannot use up the batch.
  aDiffuser = 1;
  t->EnvoyerTexte(R"({"t":"bonjour","appareil":"iphone-1","version":"3"})");
  std::vector<std::string> types;
  for (int i = 0; i < 6; ++i) {
    auto m = t->Recevoir();
    ASSERT_TRUE(m) << testing::PrintToString(types);
    types.push_back(type(*m));
  }
  // The change was broadcast during the first snapshot, yet the six snapshots still come first and
  // unbroken: it was held back, not interleaved.
  EXPECT_EQ(types, (std::vector<std::string>{"hote", "ecrans", "agents", "energie", "fichiers", "automatisations"}));
  // The host's own lists may come too; the change must.
  std::optional<std::string> m;
  // Skips agents lists and stops on another type or after 2 s of silence. Silence leaves m empty,
  // which fails the comparison that follows.
  while ((m = t->Recevoir(2s)) && type(*m) == "agents") {
  }
  EXPECT_EQ(m, json::Encoder(MsgOK("pendant")));

  auto debordee = telephone(jeton);
  ASSERT_TRUE(debordee);
  attendreClients(2);
  // One broadcast more than may be kept for a phone still in its hello. The first phone is already
  // ready, so the same batch goes to it directly.
  aDiffuser = gardesMax + 1;
  debordee->EnvoyerTexte(R"({"t":"bonjour","appareil":"iphone-1","version":"3"})");
  std::size_t snapshots = 0;
  while (debordee->Recevoir(2s)) ++snapshots;  // up to the close
  // Just an upper bound: how many snapshots get out before the close is left open. A seventh
  // message would mean that kept broadcasts were delivered to a connection being dropped.
  EXPECT_LE(snapshots, 6u);  // the hello's snapshots at most, none of what was kept
  // The other one got them all, as a ready client.
  std::size_t recus = 0;
  while (recus < gardesMax + 1 && (m = t->Recevoir(2s))) recus += type(*m) == "ok" ? 1 : 0;
  // Counts the "ok" messages alone, since other host messages may come in between. All gardesMax +
  // 1 must arrive, so closing one phone costs the other nothing.
  EXPECT_EQ(recus, gardesMax + 1);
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
  // Shared with the host, so the test can still read the recorded names after handing the object
  // over.
  auto push = std::make_shared<PushFichiers>();
  demarrer([&](Hote& hote) {
    hote.Push = push;
    hote.Boite->Periode = 1h;  // only the deposits rescan here
  });
  std::ofstream(h->Boite->Dossier / "avant.txt") << "a";
  // With a one-hour period nothing would notice the new file soon, so the scan is asked for by
  // hand. The push list checked further down holds "note.txt" alone, so this scan announced
  // nothing there.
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
  // Compares the hello's message with the box's current content. The optional stays empty if no
  // "fichiers" message came, and the comparison then fails.
  EXPECT_EQ(fichiers, json::Encoder(MsgFichiers(h->Boite->Fichiers())));

  std::ofstream(dossier / "note.txt") << "note";
  // Deposits a file through the host's local command rather than from the phone. The source lies
  // outside the box folder, and the deposit adds a second entry beside "avant.txt".
  RequeteLocale envoi;
  envoi.Commande = "envoyer";
  envoi.Texte = (dossier / "note.txt").string();
  const auto r = h->Local(envoi);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Texte, "Envoyé au téléphone : note.txt");
  auto note = h->Boite->Fichiers();
  ASSERT_EQ(note.size(), 2u);
  // The list's order is not assumed: with two entries, whichever is not first must be the second.
  auto f = note[0].Nom == "note.txt" ? note[0] : note[1];
  // One deposit gives the phone two messages, in this order: the new file alone, then the whole
  // updated list.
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
  // The updated list is broadcast before the request's own "ok", so it is read first and compared
  // once the box has been checked.
  const auto apres = t->Recevoir();
  EXPECT_EQ(t->Recevoir(), R"({"demande":"s1","t":"ok"})");
  ASSERT_EQ(h->Boite->Fichiers().size(), 1u);
  EXPECT_EQ(apres, json::Encoder(MsgFichiers(h->Boite->Fichiers())));
  EXPECT_FALSE(fs::exists(h->Boite->Dossier / "note.txt"));
  // Deleting the same ID again is an error, not a silent success. The reply carries "demande" when
  // the request had one and leaves the field out otherwise, as the next request shows.
  t->EnvoyerTexte(R"({"t":"fichier.supprimer","id":")" + f.ID + R"(","demande":"s2"})");
  EXPECT_EQ(t->Recevoir(), R"({"demande":"s2","message":"Fichier introuvable","t":"erreur"})");
  t->EnvoyerTexte(R"({"t":"fichier.supprimer","id":"inconnu"})");
  EXPECT_EQ(t->Recevoir(), R"({"message":"Fichier introuvable","t":"erreur"})");
}

// The started host watches the box folder on its own: a file dropped there
// reaches the phone and the push service without anyone asking.
TEST_F(Protocole, LaVeilleDeLaBoiteAnnonceAuTelephone) {
  auto push = std::make_shared<PushFichiers>();
  demarrer([&](Hote& hote) {
    hote.Push = push;
    // A 20 ms period makes the box's own rescan pick up the changes; this test never calls Relire.
    hote.Boite->Periode = 20ms;
  });
  auto t = telephone(jumeler());
  ASSERT_TRUE(t);
  t->EnvoyerTexte(R"({"t":"bonjour","appareil":"iphone-1","version":"3"})");
  std::optional<std::string> m;
  // Reads past the other hello messages. The loop also ends when nothing arrives, hence the ASSERT
  // before m is dereferenced.
  while ((m = t->Recevoir()) && type(*m) != "fichiers") {
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, json::Encoder(MsgFichiers({})));

  std::ofstream(h->Boite->Dossier / "pose.txt") << "pose";
  while ((m = t->Recevoir()) && type(*m) != "fichier") {
  }
  ASSERT_TRUE(m);
  ASSERT_EQ(h->Boite->Fichiers().size(), 1u);
  const tovani::Fichier f = h->Boite->Fichiers()[0];
  EXPECT_EQ(f.Nom, "pose.txt");
  EXPECT_EQ(*m, json::Encoder(MsgFichier(f)));
  // The list follows directly after the single-file message, the same order as for a deposit by
  // local command.
  EXPECT_EQ(t->Recevoir(), json::Encoder(MsgFichiers({f})));
  {
    std::lock_guard verrou(push->mu);
    EXPECT_EQ(push->noms, std::vector<std::string>{"pose.txt"});
  }

  // Taken away by the user: the list again, without the file.
  fs::remove(h->Boite->Dossier / "pose.txt");
  while ((m = t->Recevoir()) && type(*m) != "fichiers") {
  }
  EXPECT_EQ(m, json::Encoder(MsgFichiers({})));
}

// The phone's uploads over HTTPS: probe, resume, refusals; then previews.
TEST_F(Protocole, EnvoisEtApercusParHTTPS) {
  // As in the first box test, the long period keeps background rescans out of the way, so the
  // listing changes when the test asks for it.
  demarrer([](Hote& hote) { hote.Boite->Periode = 1h; });
  const std::string jeton = jumeler();
  auto requete = [&](const std::string& m, const std::string& chemin, const std::string& corps = "") {
    return Requete(h->Port(), pinned(), m, chemin, porteur(jeton), corps);
  };
  // The path is percent-encoded; the stored file and the final reply use the decoded name, "note
  // du jour.txt".
  const std::string nom = "/v1/fichiers/note%20du%20jour.txt";
  // HEAD is the probe: it reports in the "tovani-recu" header how many bytes are held for this
  // name and size. An upload not yet begun gives 0, not an error.
  auto r = requete("HEAD", nom + "?taille=10");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes["tovani-recu"], "0");
  // Five of ten bytes: the reply counts 5 and leaves "fichier" empty, which tells the phone the
  // upload is unfinished.
  r = requete("PUT", nom + "?taille=10&depart=0", "01234");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, R"({"recu":"5","fichier":""})");
  EXPECT_EQ(r.entetes["tovani-recu"], "5");
  EXPECT_EQ(requete("HEAD", nom + "?taille=10").entetes["tovani-recu"], "5");
  // Starting at 0 again while 5 bytes are held is a conflict. The 409 reply gives the count to
  // resume from, and the bytes already held are untouched: the finished file still begins with
  // "01234".
  r = requete("PUT", nom + "?taille=10&depart=0", "abcde");
  EXPECT_EQ(r.statut, 409);
  EXPECT_EQ(r.corps, R"({"recu":5})");
  // The body has 13 bytes but just 5 are missing. The upload stops at the declared size of 10, so
  // " et plus" never reaches the file.
  r = requete("PUT", nom + "?taille=10&depart=5", "56789 et plus");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, R"({"recu":"10","fichier":"note du jour.txt"})");
  std::ifstream recu(h->Boite->Recus / "note du jour.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recu), {}), "0123456789");

  // Cut halfway: the probe tells where to resume, and the rest completes it.
  {
    auto c = Connexion::Ouvrir(h->Port(), pinned());
    ASSERT_TRUE(c);
    // Promises 10 bytes and sends 4; the connection is then destroyed at the end of the block.
    // Waiting for the partial file first makes sure the host has started on the upload before the
    // cut.
    c->Ecrire("PUT /v1/fichiers/coupe.bin?taille=10&depart=0 HTTP/1.1\r\nHost: pc\r\nAuthorization: Bearer " + jeton +
              "\r\nContent-Length: 10\r\n\r\n0123");
    for (int i = 0; i < 500 && !fs::exists(h->Boite->CheminPartiel("coupe.bin")); ++i) std::this_thread::sleep_for(10ms);
  }
  // The host learns of the cut on its own time; the four bytes sent stay.
  std::string tenu;
  for (int i = 0; i < 500 && tenu != "4"; ++i) {
    if (i) std::this_thread::sleep_for(10ms);
    // Asks again until the count settles at 4, because a probe may arrive before the host has
    // finished with the broken request.
    tenu = requete("HEAD", "/v1/fichiers/coupe.bin?taille=10").entetes["tovani-recu"];
  }
  ASSERT_EQ(tenu, "4");
  // Resumes where the probe said: with "4", depart is 4 and the body is substr(4), "456789", which
  // brings the total to 10.
  r = requete("PUT", "/v1/fichiers/coupe.bin?taille=10&depart=" + tenu, std::string("0123456789").substr(std::stoul(tenu)));
  EXPECT_EQ(r.corps, R"({"recu":"10","fichier":"coupe.bin"})");
  std::ifstream coupe(h->Boite->Recus / "coupe.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(coupe), {}), "0123456789");

  // A name beginning with a dot is refused with 400, and so is "..", instead of being turned into
  // a path.
  r = requete("PUT", "/v1/fichiers/.cache?taille=1&depart=0", "x");
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(r.corps, R"({"erreur":"requete"})");
  r = requete("HEAD", "/v1/fichiers/..?taille=1");
  EXPECT_EQ(r.statut, 400);
  // DELETE is refused on this path; the phone deletes through the "fichier.supprimer" message, by
  // ID rather than by name.
  r = requete("DELETE", nom);
  EXPECT_EQ(r.statut, 405);
  EXPECT_EQ(r.corps, R"({"erreur":"methode"})");
  for (const char* m : {"GET", "PUT", "HEAD", "DELETE"}) {
    // Without a token the answer is 401 for each method, DELETE included, so the token is checked
    // before the method. A HEAD reply has no body in HTTP, hence the exception below.
    auto sans = Requete(h->Port(), pinned(), m, nom + "?taille=1&depart=0", {}, "x");
    EXPECT_EQ(sans.statut, 401) << m;
    if (std::string_view(m) != "HEAD") {
      EXPECT_EQ(sans.corps, R"({"erreur":"jeton"})") << m;
    }
  }

  // A uniform 64 by 48 image at four bytes per pixel, 12288 bytes, gives the preview a genuine
  // JPEG to work from.
  boite::Image image{64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 200)};
  std::ofstream(h->Boite->Dossier / "p.jpg", std::ios::binary) << *boite::EncoderJPEG(image, 80);
  std::ofstream(h->Boite->Dossier / "doc.pdf") << "%PDF";
  h->Boite->Relire(false);
  std::map<std::string, std::string> ids;
  // Previews are addressed by file ID, not by name, so the IDs assigned during the scan are looked
  // up first.
  for (const auto& f : h->Boite->Fichiers()) ids[f.Nom] = f.ID;
  r = requete("GET", "/v1/fichiers/" + ids["p.jpg"] + "/apercu");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes["content-type"], "image/jpeg");
  // Checks the opening bytes of a JPEG stream, so a reply with the right header but another kind
  // of body would fail.
  EXPECT_TRUE(r.corps.starts_with("\xFF\xD8\xFF"));
  // Two different refusals: a listed file without a preview gives "apercu", while an ID that is
  // not in the box gives "introuvable".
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
      {R"({"t":"energie.regler","antiVeille":true,"demande":"d3"})", R"({"demande":"d3","t":"ok"})"},
      {R"({"t":"ia.reformuler","texte":"fais <ça>","demande":"d4"})", R"({"demande":"d4","prompt":"fais \u003cça\u003e","t":"ia.prompt"})"},
      {"pas du json", R"({"message":"Message illisible","t":"erreur"})"},
      {R"({"agent":"sans type"})", R"({"message":"Message illisible","t":"erreur"})"},
      {R"({"t":"conversation.suivre","agent":"a1"})", R"({"agent":"a1","complet":true,"messages":[],"t":"conversation"})"},
  };
  // All cases run on one connection, and each reply is read before the next message goes out, so
  // unreadable input must leave the connection usable.
  for (const auto& [envoi, attendu] : cas) {
    ASSERT_TRUE(t->EnvoyerTexte(envoi));
    EXPECT_EQ(t->Recevoir(), attendu) << envoi;
  }
  // Messages that answer nothing.
  for (const char* envoi : {R"({"t":"conversation.suivre"})", R"({"t":"terminal.suivre","agent":"a1"})",
                            R"({"t":"pp","texte":"x"})", R"({"t":"entree","e":{"k":"m"}})",
                            R"({"t":"push.jeton","jeton":"ab","bac":true})"}) {
    // These are sent back to back, and a single wait of 300 ms afterwards covers them all: one
    // reply to any of them would fail the test.
    t->EnvoyerTexte(envoi);
  }
  EXPECT_FALSE(t->Recevoir(300ms));
}

TEST_F(Protocole, DicteeReformuleeParLeServiceEnLigneOuRendueALEcheance) {
  constexpr const char* chemin = "/openai/v1/chat/completions";
  ia::essai::Serveur groq;
  // Replies are used in the order they are queued: the first dictation gets this one, the second
  // gets the one that never answers. The <think> block must be gone from what the phone receives.
  groq.Prevoir(chemin, {200, ia::essai::ReponseChat("<think>\nune dictée\n</think>Lance les tests de l'API.")});
  groq.Prevoir(chemin, {200, "", {}, true});  // never answers
  const auto assistant = ia::IA::Nouvelle();
  assistant->Fichier = dossier / "groq";
  // The key file ends with a newline, which must not reach the header: the authorization value
  // checked below has none.
  std::ofstream(assistant->Fichier) << "gsk_essai\n";
  assistant->Adresse = groq.Base() + chemin;
  assistant->BaseLocale = "http://127.0.0.1:1";  // no local server
  demarrer([&](Hote& hote) {
    // bind_front stores its own copy of the assistant handle, so the handler does not refer back
    // to this test's local variable.
    hote.Reformuler = std::bind_front(&ia::IA::Reformuler, assistant);
    // Kept far below the 10 s allowed for the second reply, so that reply comes from the host's
    // deadline and not from the online service.
    hote.delais.reformuler = 500ms;
  });
  auto t = telephone(jumeler());
  ASSERT_TRUE(t);
  t->EnvoyerTexte(R"({"t":"ia.reformuler","texte":" euh lance les tests ","mode":"nouveau","agent":"x","demande":"d1"})");
  EXPECT_EQ(t->Recevoir(), R"({"demande":"d1","prompt":"Lance les tests de l'API.","t":"ia.prompt"})");
  const auto q = groq.Recues();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].entetes.at("authorization"), "Bearer gsk_essai");
  auto corps = json::Document::Lire(q[0].corps);
  ASSERT_TRUE(corps);
  const auto messages = corps->Racine().Membre("messages");
  // The second message is the dictation, trimmed of its outer spaces; the first holds the
  // instructions, with a sentence about launching a new agent, as the request's mode was
  // "nouveau".
  EXPECT_EQ(messages.Element(1).Membre("content").Texte(), "euh lance les tests");
  EXPECT_NE(messages.Element(0).Membre("content").Texte().find("La consigne lance un nouvel agent"), std::string::npos);

  // A service that never answers: the trimmed dictation comes back at the deadline.
  t->EnvoyerTexte(R"({"t":"ia.reformuler","texte":"fais ça ","demande":"d2"})");
  EXPECT_EQ(t->Recevoir(10s), R"({"demande":"d2","prompt":"fais ça","t":"ia.prompt"})");
}

TEST_F(Protocole, RevocationPuisFermetureNormale) {
  demarrer();
  auto t = telephone(jumeler());
  ASSERT_TRUE(t);
  attendreClients(1);
  // The phone must be told before it is cut: it reads "revoque", then a close with status 1000,
  // the normal closure, and not a bare disconnection. The device also disappears from the paired
  // list.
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
  // One byte over 16 MiB. The content is not JSON either, but unreadable text alone gets an error
  // reply and keeps the connection, so the closure here comes from the size.
  t->EnvoyerTexte(std::string(16 * 1024 * 1024 + 1, 'x'));
  EXPECT_FALSE(t->Recevoir(10s));
  attendreClients(0);
}

TEST_F(Protocole, ActionParHTTPS) {
  // Shortens the wait for an answer, which the "push.jeton" case below uses up in full because
  // that message produces no reply.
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
  // The statuses separate three outcomes: 400 for a body that cannot be read as a message, 422 for
  // a message that is refused, and 200 when it was accepted, even if no answer came before the
  // deadline and the body says so.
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
  // Ten bytes past 1 MiB, a far lower limit than the WebSocket's 16 MiB. Status 400 is required;
  // the body is printed just to help on failure.
  auto gros = action(std::string(1024 * 1024 + 10, ' '));
  EXPECT_EQ(gros.statut, 400) << gros.corps;
}

// The computer's actions from a phone: the first "ok" or "erreur" answers
// over HTTPS, anything else waits for the deadline.
TEST_F(Protocole, ActionsDeLOrdinateurParHTTPSEtParLeWebSocket) {
  // Guards the four records below, which handlers write while the host serves requests and which
  // the test body reads afterwards.
  std::mutex mu;
  std::vector<std::string> colles, entrees, suggestions;
  int annulations = 0;
  // The system functions are replaced, so the test touches neither the real clipboard nor real
  // programs. The applications folder is never created here, which is why the "apps" reply is an
  // empty list.
  ordinateur::Systeme s;
  s.LirePressePapiers = [] { return Resultat<std::string>(std::string("du PC")); };
  s.Coller = [](const std::string&) { return Resultat<>(); };
  s.Lancer = [](const std::vector<std::string>&) { return Resultat<>(); };
  s.Applications = {dossier / "apps"};
  demarrer([&](Hote& hote) {
    hote.delais.action = 300ms;
    hote.Action = [s](const std::string& nom, const std::string& valeur, const std::optional<std::string>& demande) {
      return ordinateur::Executer(s, demande, nom, valeur);
    };
    hote.Coller = [&](const std::string& t) {
      std::lock_guard v(mu);
      colles.push_back(t);
    };
    hote.Entree = [&](const std::string& brut) {
      std::lock_guard v(mu);
      entrees.push_back(brut);
    };
    // The refusal's own text is not passed on: the phone gets a fixed sentence about the shutdown
    // being refused.
    hote.Eteindre = [] { return Resultat<>(echec("refusé")); };
    hote.AnnulerExtinction = [&] {
      std::lock_guard v(mu);
      ++annulations;
      return Resultat<>();
    };
    // Two agents for the suggestion cases: the first has an open question with two options, the
    // second has just a task, which is used as the question when none is open.
    Interne(hote).listeAgents = [] {
      Agent question, tache;
      question.ID = "tovani-mivo-1";
      question.Dossier = "/src/a";
      question.Question = Question{"q1", "permission", "Continuer ?", std::vector<OptionQuestion>{{"1", "Oui"}, {"3", "Non"}}};
      tache.ID = "tovani-mivo-2";
      tache.Dossier = "/src/b";
      tache.Tache = "Écrit les tests";
      return std::vector<Agent>{question, tache};
    };
    // Records what it was asked as "question|first,last|folder". For the first agent that gives
    // "Continuer ?|Oui,Non|/src/a". With no choices it returns nothing, which the phone sees as
    // the "Pas d'IA disponible" error.
    hote.Suggerer = [&](const taches::Contexte&, const std::string& q, const std::vector<std::string>& choix,
                        const std::string&, const std::string& dossier) -> std::optional<std::string> {
      std::lock_guard v(mu);
      suggestions.push_back(q + "|" + (choix.empty() ? "" : choix.front() + "," + choix.back()) + "|" + dossier);
      if (choix.empty()) return std::nullopt;
      return choix.front();
    };
  });
  const std::string jeton = jumeler();
  struct Cas {
    std::string corps;
    int statut;
    std::string reponse;
  };
  // The tail shared by the timeout replies. Put after "{" it makes a complete object; put after an
  // opening with "demande" it makes the same object with the identifier in front.
  const std::string sansReponse = R"("message":"Pas de réponse de l'ordinateur","t":"erreur"})";
  // "apps" and the cancelled shutdown do produce replies, but of types "apps" and "liste". HTTPS
  // waits for "ok" or "erreur", so both end as a timeout with status 200. The WebSocket half below
  // sends the same actions and reads their real replies.
  const Cas cas[] = {
      {R"({"t":"mac.action","nom":"copier","demande":"c1"})", 200, R"({"demande":"c1","t":"ok"})"},
      {R"({"t":"mac.action","nom":"apps","demande":"a1"})", 200, R"({"demande":"a1",)" + sansReponse},
      {R"({"t":"mac.action","nom":"eteindre","valeur":"annuler","demande":"e0"})", 200, R"({"demande":"e0",)" + sansReponse},
      {R"({"t":"pp","texte":"du téléphone"})", 200, "{" + sansReponse},
      {R"({"t":"entree","e":{"t":"pos","x":0.5,"y":0.5}})", 200, "{" + sansReponse},
      {R"({"t":"mac.action","nom":"lien","valeur":"ftp://x","demande":"l1"})", 422,
       R"({"demande":"l1","message":"Lien non pris en charge.","t":"erreur"})"},
      {R"({"t":"mac.action","nom":"reprendre","valeur":"a|b|c","demande":"r1"})", 422,
       R"({"demande":"r1","message":"Demande incomplète","t":"erreur"})"},
      {R"({"t":"mac.action","nom":"eteindre","valeur":"maintenant"})", 422,
       R"({"message":"Windows a refusé l'extinction.","t":"erreur"})"},
      {R"({"t":"mac.action","nom":"repartir","valeur":"{\"texte\":\"x\",\"tous\":false}","demande":"p1"})", 422,
       R"({"demande":"p1","message":"Aucun agent libre pour l'instant.","t":"erreur"})"},
      {R"({"t":"mac.action","nom":"repartir","valeur":"{\"texte\":\"x\",\"tous\":true}"})", 422,
       R"({"message":"Aucun agent ouvert dans Tovani.","t":"erreur"})"},
      {R"({"t":"mac.action","nom":"repartir","valeur":"{","demande":"p2"})", 422,
       R"({"demande":"p2","message":"Demande illisible","t":"erreur"})"},
      {R"({"t":"mac.action","nom":"ia.suggestion","valeur":"nul","demande":"s1"})", 422,
       R"({"demande":"s1","message":"Agent introuvable ou pas d'IA","t":"erreur"})"},
  };
  for (const auto& c : cas) {
    auto r = Requete(h->Port(), pinned(), "POST", "/v1/action", porteur(jeton), c.corps);
    EXPECT_EQ(r.statut, c.statut) << c.corps;
    EXPECT_EQ(r.corps, c.reponse) << c.corps;
  }
  {
    std::lock_guard v(mu);
    // The paste, the input event and the cancellation all took effect once, although HTTPS
    // reported no answer for them: a timeout there does not mean that nothing was done.
    EXPECT_EQ(colles, std::vector<std::string>{"du téléphone"});
    ASSERT_EQ(entrees.size(), 1u);
    // The handler receives the inner "e" object as raw JSON, so its type is "pos" and not
    // "entree".
    EXPECT_EQ(type(entrees[0]), "pos");
    EXPECT_EQ(annulations, 1);
  }

  auto t = telephone(jeton);
  ASSERT_TRUE(t);
  t->EnvoyerTexte(R"({"t":"mac.action","nom":"copier","demande":"w1"})");
  // The copied text comes first, in its own message, and the "ok" follows. Over HTTPS the same
  // action returned just the "ok".
  EXPECT_EQ(t->Recevoir(), R"({"t":"pp","texte":"du PC"})");
  EXPECT_EQ(t->Recevoir(), R"({"demande":"w1","t":"ok"})");
  t->EnvoyerTexte(R"({"t":"mac.action","nom":"eteindre","valeur":"annuler","demande":"w2"})");
  EXPECT_EQ(t->Recevoir(), R"({"demande":"w2","lignes":["Extinction annulée."],"nom":"eteindre","t":"liste"})");
  t->EnvoyerTexte(R"({"t":"mac.action","nom":"eteindre","demande":"w3"})");
  EXPECT_EQ(t->Recevoir(),
            R"({"demande":"w3","lignes":["Aucun agent ouvert : l'ordinateur s'éteint dans quelques secondes."],"nom":"eteindre","t":"liste"})");
  t->EnvoyerTexte(R"({"t":"mac.action","nom":"apps","demande":"w4"})");
  EXPECT_EQ(t->Recevoir(), R"({"demande":"w4","noms":[],"t":"apps"})");
  t->EnvoyerTexte(R"({"t":"mac.action","nom":"agents.lancer","demande":"w5"})");
  // value_or turns a missing reply into an empty string, so silence fails the comparison instead
  // of dereferencing an empty optional.
  EXPECT_EQ(type(t->Recevoir().value_or("")), "liste");
  // The suggested answer: the question and its choices, else the task.
  t->EnvoyerTexte(R"({"t":"mac.action","nom":"ia.suggestion","valeur":"tovani-mivo-1","demande":"w6"})");
  EXPECT_EQ(t->Recevoir(), R"({"demande":"w6","lignes":["Oui"],"nom":"ia.suggestion","t":"liste"})");
  t->EnvoyerTexte(R"({"t":"mac.action","nom":"ia.suggestion","valeur":"tovani-mivo-2","demande":"w7"})");
  EXPECT_EQ(t->Recevoir(), R"({"demande":"w7","message":"Pas d'IA disponible (clé Groq ou Ollama).","t":"erreur"})");
  std::lock_guard v(mu);
  EXPECT_EQ(suggestions, (std::vector<std::string>{"Continuer ?|Oui,Non|/src/a", "Écrit les tests||/src/b"}));
}

TEST_F(Protocole, UnTelephoneQuiNeRepondPlusAuxPingsEstLache) {
  // The loop below lasts 3 s, five times this deadline, so by its end the silent phone must be
  // gone without further polling.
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
  // Just the fast phone reads its hello. The slow one leaves even these six messages unread, so
  // everything sent to it piles up from the start.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(vif->Recevoir());
  auto prets = [&] {
    auto cs = h->Clients();
    return std::count_if(cs.begin(), cs.end(), [](const auto& c) { return c->Pret(); });
  };
  // Both must be ready before the flood, so that each broadcast counts against the slow phone as
  // well.
  for (int i = 0; i < 500 && prets() != 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(prets(), 2);

  // Broadcasts in batches the live phone reads in full; the other reads
  // nothing, so its socket fills, then its queue, and the host drops it.
  const std::string remplissage(16 * 1024, 'x');
  // Each message carries its number followed by 16 KiB of "x", so a batch of 100 is about 1.6 MB
  // per phone.
  auto message = [&](int n) { return MsgOK(std::to_string(n) + remplissage); };
  // The number of the next broadcast "ok" (the host's own messages, such as
  // the agents list, may come in between).
  auto prochain = [&] {
    for (;;) {
      auto m = vif->Recevoir();
      // A value no number can equal, so a missing message fails the comparison at once instead of
      // looping for ever.
      if (!m) return std::string("rien");
      if (type(*m) != "ok") continue;
      const std::string demande = json::Document::Lire(*m)->Racine().Membre("demande").Texte();
      // Cuts the filler off again: "12xxx..." gives "12".
      return demande.substr(0, demande.find('x'));
    }
  };
  constexpr int lot = 100;
  // Stops the test after 4000 messages, about 62 MiB, if the slow phone is never dropped; the
  // count check after the loop then fails.
  constexpr int maximum = 40 * lot;
  int envoyes = 0;
  while (envoyes < maximum && h->NombreClients() == 2) {
    for (int i = 0; i < lot; ++i) h->Diffuser(message(envoyes++));
    // The fast phone reads the whole batch before the next one is sent, so its own queue keeps
    // emptying. Comparing number by number also proves that nothing is lost or reordered while the
    // other phone is stuck.
    for (int n = envoyes - lot; n < envoyes; ++n) {
      ASSERT_EQ(prochain(), std::to_string(n));
    }
  }
  ASSERT_EQ(h->NombreClients(), 1u) << envoyes << " messages sent";
  // Guards against dropping too early: at least a full output queue of messages must have been
  // sent before the slow phone was cut.
  EXPECT_GE(envoyes, static_cast<int>(detail::capaciteSortie));
  h->Diffuser(message(envoyes));
  EXPECT_EQ(prochain(), std::to_string(envoyes));
}

// On Linux this directory has one entry per thread of the process, so counting the entries counts
// the threads.
std::size_t filsDuProcessus() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A frame the phone sends in the same write as its upgrade request is not
// lost with the bytes read past the request's head.
TEST_F(Protocole, UnMessageCollePoigneeEstLu) {
  demarrer();
  const std::string jeton = jumeler();
  auto c = Connexion::Ouvrir(h->Port(), pinned());
  ASSERT_TRUE(c);
  // The last argument is the message that goes out together with the upgrade request. The "hote"
  // reply, first of the hello, proves that it was read.
  ASSERT_TRUE(c->Poignee("/v1/ws", porteur(jeton), nullptr, R"({"t":"bonjour","appareil":"iphone-1","version":"3"})"));
  auto m = c->Recevoir(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(type(*m), "hote");
}

// A client joins once its WebSocket is open: a handshake that fails
// (here an unknown protocol version) leaves no client and no file written.
TEST_F(Protocole, UnePoigneeRateeNEnregistreRien) {
  demarrer();
  const std::string jeton1 = jumeler("iphone-1");
  // Pairing is opened again before the second device, since the first jumeler has already
  // completed a pairing.
  h->Jumelage->Ouvrir();
  const std::string jeton2 = jumeler("iphone-2");
  auto ratee = Connexion::Ouvrir(h->Port(), pinned());
  ASSERT_TRUE(ratee);
  // The token is valid and the headers are complete; the version, 12 where the WebSocket standard
  // has 13, is what makes the upgrade fail.
  ASSERT_TRUE(ratee->Ecrire("GET /v1/ws HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + jeton1 +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                            "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 12\r\n\r\n"));
  // Twelve characters are exactly the length of "HTTP/1.1 101". The test rules out a successful
  // upgrade without fixing which error is sent instead.
  EXPECT_FALSE(ratee->Lire(12).starts_with("HTTP/1.1 101"));
  auto bonne = telephone(jeton2);
  ASSERT_TRUE(bonne);
  attendreClients(1);
  EXPECT_EQ(h->AppareilsConnectes(), std::set<std::string>{"iphone-2"});
  for (const auto& a : h->Jumelage->Appareils()) {
    // The last-seen time must be set for the phone whose WebSocket opened and stay empty for the
    // other, although both presented a valid token.
    EXPECT_EQ(a.VuLe.has_value(), a.ID == "iphone-2") << a.ID;
  }
}

// Re-pairing is how a user gets rid of a leaked token: whoever is still
// connected with the old one is told "revoque" and let go.
TEST_F(Protocole, RejumelerCoupeLesConnexionsDeLAncienJeton) {
  demarrer();
  const std::string ancien = jumeler("iphone-1");
  auto voleur = telephone(ancien);
  ASSERT_TRUE(voleur);
  attendreClients(1);
  h->Jumelage->Ouvrir();
  // Same device identifier, new token. The old connection then goes through the sequence seen for
  // a revocation: the message, a close with 1000, and the client count back to zero.
  const std::string nouveau = jumeler("iphone-1");
  EXPECT_EQ(voleur->Recevoir(), R"({"t":"revoque"})");
  int fermeture = 0;
  EXPECT_FALSE(voleur->Recevoir(10s, &fermeture));
  EXPECT_EQ(fermeture, 1000);
  attendreClients(0);
  // Cutting the old token's connections must not affect the new one, which opens a WebSocket
  // straight afterwards.
  auto proprietaire = telephone(nouveau);
  ASSERT_TRUE(proprietaire);
  attendreClients(1);
}

// What a phone sends faster than it is served is held in bytes, not just
// counted: past twice the largest message the connection closes with 1008.
TEST_F(Protocole, CeQuiAttendDEtreTraiteEstBorneEnOctets) {
  // Held by the handler itself: the worker may still be leaving wait() when
  // this test's frame is gone.
  auto liberer = std::make_shared<std::latch>(1);
  // The handler blocks until the latch opens, so this phone's first message stays in progress and
  // everything it sends later has to wait.
  demarrer([liberer](Hote& hote) { hote.Entree = [liberer](const std::string&) { liberer->wait(); }; });
  const std::string jeton = jumeler();
  auto c = telephone(jeton);
  ASSERT_TRUE(c);
  attendreClients(1);
  ASSERT_TRUE(c->EnvoyerTexte(R"({"t":"entree","e":{"t":"pos"}})"));  // holds the phone's turn
  // Each message is a little over 15 MiB, under the 16 MiB limit for one message, so none is
  // refused for its own size. Two make about 30 MiB, still under the 32 MiB bound; the third takes
  // the total past it.
  const std::string gros = R"({"t":"pp","texte":")" + std::string(15 << 20, 'a') + R"("})";
  for (int i = 0; i < 3; ++i) c->EnvoyerTexte(gros);
  int fermeture = 0;
  EXPECT_FALSE(c->Recevoir(20s, &fermeture));
  EXPECT_EQ(fermeture, 1008);
  // Without this the handler would stay in wait() for ever, as nothing else opens the latch.
  liberer->count_down();
}

// A phone that does not read is cut once what waits for it passes a bound
// in bytes, long before the bound in messages.
TEST_F(Protocole, CeQuiAttendDEtreEcritEstBorneEnOctets) {
  demarrer();
  const std::string jeton = jumeler();
  auto c = telephone(jeton);
  ASSERT_TRUE(c);
  c->EnvoyerTexte(R"({"t":"bonjour","appareil":"iphone-1","version":"3"})");
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(c->Recevoir());
  // Waits for the phone to be ready, so that the large broadcasts below are sent to it directly
  // and not held back as part of its hello.
  for (int i = 0; i < 500 && !(h->Clients().size() == 1 && h->Clients()[0]->Pret()); ++i) std::this_thread::sleep_for(10ms);
  const tovani::MessageHote gros = MsgOK(std::string(4 << 20, 'x'));
  // At 4 MiB each, 40 broadcasts make 160 MiB at most. The loop ends as soon as the host drops the
  // phone, which reads nothing more after its hello.
  for (int i = 0; i < 40 && h->NombreClients() == 1; ++i) h->Diffuser(gros);
  attendreClients(0);
}

// The text of one instruction is what a prompt can use: more is refused
// whole, with a reason, before it reaches a terminal.
TEST_F(Protocole, UnTexteTropLongPourUnAgentEstRefuse) {
  demarrer();
  const std::string jeton = jumeler();
  auto c = telephone(jeton);
  ASSERT_TRUE(c);
  struct Cas {
    std::string type;
    std::size_t taille;
    bool refuse;
  };
  // Tests both sides of the limit: one byte more is refused for either message type, and exactly
  // the limit is let through.
  const Cas cas[] = {
      {"agent.ecrire", limiteTexteAgent + 1, true},
      {"agent.interrompre", limiteTexteAgent + 1, true},
      {"agent.ecrire", limiteTexteAgent, false},
  };
  for (const auto& k : cas) {
    // The agent does not exist, so even an accepted text reaches no terminal and still draws some
    // other reply to read.
    c->EnvoyerTexte(R"({"t":")" + k.type + R"(","agent":"absent","demande":"d1","texte":")" +
                    std::string(k.taille, 'a') + R"("})");
    auto m = c->Recevoir();
    ASSERT_TRUE(m);
    // One comparison serves both outcomes: the reply must be the "too long" error exactly when the
    // case says so. The failure output is cut to 120 characters to stay readable.
    EXPECT_EQ(*m == R"({"demande":"d1","message":"Texte trop long (1 Mio au plus).","t":"erreur"})", k.refuse)
        << k.type << " " << k.taille << " " << m->substr(0, 120);
  }
}

// Peers' work runs on a fixed pool: connections, requests answered or
// refused, and WebSockets make the host start no thread of their own.
TEST_F(Protocole, NiLesRequetesNiLesClientsNeCreentDeFils) {
  demarrer();
  const std::string jeton = jumeler();
  {
    // Scoped so that this first phone disconnects again; the count is then taken with no client
    // connected and the host's lazily started threads already running.
    auto premier = telephone(jeton);  // whatever starts once is started
    attendreClients(1);
  }
  attendreClients(0);
  const std::size_t avant = filsDuProcessus();
  std::vector<std::unique_ptr<Connexion>> telephones;
  for (int i = 0; i < 40; ++i) {
    telephones.push_back(telephone(jeton));
    ASSERT_TRUE(telephones.back());
  }
  attendreClients(40);
  for (auto& t : telephones) t->EnvoyerTexte(R"({"t":"bonjour","appareil":"iphone-1","version":"3"})");
  // One message from each phone is enough to show that all 40 were served at the same time.
  for (auto& t : telephones) ASSERT_TRUE(t->Recevoir());
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Requete(h->Port(), pinned(), "GET", "/v1/etat").statut, 401);
    EXPECT_EQ(Requete(h->Port(), pinned(), "GET", "/v1/etat", porteur(jeton)).statut, 200);
  }
  // Allows one extra thread in total, far fewer than the 40 phones and 40 requests would add if
  // each had its own.
  EXPECT_LE(filsDuProcessus(), avant + 1);
}

// A peer that has not authenticated holds its place for a short handshake
// only, and one address cannot take every place.
TEST_F(Protocole, ConnexionsNonAuthentifieesBornees) {
  demarrer([](Hote& hote) { hote.delais.poignee = 300ms; });
  // Idle: no TLS handshake ever starts. Dropped after the short deadline.
  auto muette = Connexion::Ouvrir(h->Port(), Options{false, "", 0});
  ASSERT_TRUE(muette);
  const auto debut = std::chrono::steady_clock::now();
  // Lire gives an empty string on a close but may also do so when its 10 s run out, so the elapsed
  // time is checked as well: under 5 s means that the host closed the connection.
  EXPECT_EQ(muette->Lire(1, 10s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
}

TEST_F(Protocole, UneAdresseNePrendPasToutesLesPlaces) {
  // A deadline this long cannot be what closes a connection during the test, so the early closure
  // below has to come from the limit per address.
  demarrer([](Hote& hote) { hote.delais.poignee = 60s; });
  const std::string jeton = jumeler();
  std::vector<std::unique_ptr<Connexion>> voisin;
  // Takes every unauthenticated place one address may have and keeps the connections open in the
  // vector, since a closed one would free its place.
  for (std::size_t i = 0; i < limitesTLS.nonAuthentifieesParAdresse; ++i) {
    voisin.push_back(Connexion::OuvrirDepuis("127.0.0.3", h->Port(), Options{false, "", 0}));
    ASSERT_TRUE(voisin.back());
  }
  // One more from that address is closed at once, long before its deadline.
  auto deTrop = Connexion::OuvrirDepuis("127.0.0.3", h->Port(), Options{false, "", 0});
  ASSERT_TRUE(deTrop);
  const auto debut = std::chrono::steady_clock::now();
  EXPECT_EQ(deTrop->Lire(1, 10s), "");
  // Must stay below the 10 s read limit, otherwise a read that merely timed out would look like a
  // closure.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 9s);
  // The phone, elsewhere, is served.
  auto telephone = Connexion::OuvrirDepuis("127.0.0.2", h->Port(), pinned());
  ASSERT_TRUE(telephone);
  // Written by hand because this connection has to come from another loopback address than the one
  // whose places are full.
  ASSERT_TRUE(telephone->Ecrire("GET /v1/etat HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + jeton + "\r\n\r\n"));
  EXPECT_TRUE(telephone->Lire(12).starts_with("HTTP/1.1 200")) << "un téléphone ailleurs est servi";
}

// Requests over HTTPS from one device wait for their replies a bounded
// number at a time: one more is refused at once, not queued.
TEST_F(Protocole, UnAppareilAUnNombreBorneDActionsEnAttente) {
  // Keeps every action running until the test opens it, so the requests pile up at a known number.
  std::latch liberer(1);
  std::atomic<int> commencees = 0;
  demarrer([&](Hote& hote) {
    hote.Action = [&](const std::string&, const std::string&, const std::optional<std::string>& d) {
      ++commencees;
      liberer.wait();
      return std::vector<tovani::MessageHote>{MsgOK(d.value_or(""))};
    };
  });
  const std::string jeton = jumeler();
  const std::string corps = R"({"t":"mac.action","nom":"apps","demande":"d"})";
  std::vector<std::future<Reponse>> enAttente;
  for (int i = 0; i < limiteEnCours; ++i) {
    // Each request blocks until its reply, so each needs its own thread; the futures collect the
    // replies after the latch opens.
    enAttente.push_back(std::async(std::launch::async, [&] {
      return Requete(h->Port(), pinned(), "POST", "/v1/action", porteur(jeton), corps);
    }));
  }
  for (int i = 0; i < 1000 && commencees < limiteEnCours; ++i) std::this_thread::sleep_for(10ms);
  // The extra request is sent once all the others are inside the handler. Sent sooner, it could
  // take a free place and block on the latch.
  ASSERT_EQ(commencees.load(), limiteEnCours);
  auto deTrop = Requete(h->Port(), pinned(), "POST", "/v1/action", porteur(jeton), corps);
  EXPECT_EQ(deTrop.statut, 429);
  // The refusal still carries the request's identifier, so the phone can match it to what it sent.
  EXPECT_EQ(deTrop.corps, R"({"demande":"d","message":"Trop de demandes en cours","t":"erreur"})");
  liberer.count_down();
  for (auto& f : enAttente) EXPECT_EQ(f.get().statut, 200);
  // The finished requests must have given their places back. The latch stays open, so this one is
  // answered without waiting.
  EXPECT_EQ(Requete(h->Port(), pinned(), "POST", "/v1/action", porteur(jeton), corps).statut, 200);
}

// A fake transport whose queue holds two messages.
class Petite : public detail::ConnexionWS {
 public:
  bool Pousser(std::string t) override {
    if (file.size() >= 2) return false;
    file.push_back(std::move(t));
    return true;
  }
  void Fermer(std::uint16_t) override { ++fermetures; }
  std::vector<std::string> file;
  int fermetures = 0;
};

TEST(Client, UneFilePleineFermeLeClientUneFois) {
  auto lien = std::make_shared<Petite>();
  Client c("iphone", false, lien);
  // Messages 0 and 1 fill the queue and 2 is refused, which closes the client. Messages 3 and 4,
  // then the explicit Fermer, must not close the transport a second time.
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
  // Takes a display number from 90 to 139 out of the process ID, so test processes running side by
  // side are unlikely to pick the same one.
  const int numero = 90 + static_cast<int>(::getpid() % 50);
  const std::string affichage = ":" + std::to_string(numero);
  pid_t pid = -1;
  std::vector<std::string> args = {"/usr/bin/Xvfb", affichage, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must not change until the spawn is done. The
  // null entry added after them ends the list, as posix_spawn requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  const std::string prise = "/tmp/.X11-unix/X" + std::to_string(numero);
  // The server creates its socket once it starts listening; this waits up to about five seconds
  // for it.
  for (int i = 0; i < 100 && ::access(prise.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(50ms);
  const char* avant = std::getenv("DISPLAY");
  // Copied before setenv, which may invalidate the pointer getenv returned. An unset DISPLAY and
  // an empty one are treated alike and both restored as unset.
  const std::string ancien = avant ? avant : "";
  ::setenv("DISPLAY", affichage.c_str(), 1);
  // Reads the displays, then restores the environment and stops the server before the first check,
  // so a failing assertion leaves neither a changed DISPLAY nor a running Xvfb behind.
  const auto ecrans = Ecrans();
  if (ancien.empty()) ::unsetenv("DISPLAY");
  else ::setenv("DISPLAY", ancien.c_str(), 1);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  ASSERT_EQ(ecrans.size(), 1u);
  EXPECT_EQ(ecrans[0].ID, "1");
  EXPECT_EQ(ecrans[0].Nom, "Écran 1");
  // Width and height are those given to Xvfb on its command line, 1280x800.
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
