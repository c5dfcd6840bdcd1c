// The loopback channel spoken to over real HTTP and WebSockets on 127.0.0.1.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "hote/essai_hote_test.h"
#include "ia/essai_serveur_test.h"
#include "ia/ia.h"
#include "systeme/systeme.h"

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;
using Entetes = std::vector<std::pair<std::string, std::string>>;

// Runs a host and speaks to its loopback port over real requests and sockets, then checks
// statuses, headers, bodies, pushed messages and the files left on disk. The fixture points HOME
// into the test's folder and puts it back afterwards; its helpers send a command with the token,
// open a page's WebSocket or skip messages up to a given type. Each test calls demarrer before it
// uses the port or token, and prepares PATH, home files or hooks before or inside that call. Where
// the host works in the background, a test waits for a message or polls for a bounded time.
const Options enClair{false, "", 0};

// Creates the missing parent folders and replaces what the file held. The stream is a temporary,
// closed at the end of its statement, so the text can be read by the host as soon as this returns.
void ecrire(const fs::path& p, const std::string& texte) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texte;
}

// A text that is not JSON is recorded as a failure, yet an empty object comes back so the caller
// can go on reading members. ASSERT would not compile here, since it returns without a value.
json::Document doc(const std::string& texte) {
  auto d = json::Document::Lire(texte);
  EXPECT_TRUE(d) << texte;
  return d ? std::move(*d) : *json::Document::Lire("{}");
}

// HOME and PATH belong to the whole process, so a test that changes them would leak into the next
// one without the restore in TearDown.
class CanalLocal : public HoteEssai {
 protected:
  void SetUp() override {
    HoteEssai::SetUp();
    // getenv gives null for an unset variable, which a string cannot be built from, and its
    // pointer may not survive a later setenv: hence the check and the copy.
    if (const char* m = std::getenv("HOME")) maisonAvant = m;
    if (const char* p = std::getenv("PATH")) cheminAvant = p;
    maison = dossier / "maison";
    fs::create_directories(maison);
    ::setenv("HOME", maison.c_str(), 1);
  }
  void TearDown() override {
    // Runs while HOME still names the test's folder, so the base teardown never sees the user's
    // real home.
    HoteEssai::TearDown();
    ::setenv("HOME", maisonAvant.c_str(), 1);
    ::setenv("PATH", cheminAvant.c_str(), 1);
  }

  // Carries the right token, so whatever refusal comes back is about the command itself.
  Reponse local(const std::string& corps) {
    return Requete(h->PortLocal(), enClair, "POST", "/local", porteur(h->JetonLocal), corps);
  }

  // A page's WebSocket; its first message is checked to be the saved state.
  std::unique_ptr<Connexion> page(const Entetes& entetes, Reponse* r = nullptr, std::string* etat = nullptr) {
    auto c = Connexion::Ouvrir(h->PortLocal(), enClair);
    // A refused handshake gives null, with the host's answer left in r when the caller passed one.
    if (!c || !c->Poignee("/terminal/ws", entetes, r)) return nullptr;
    // Taking the first message here means a test's next Recevoir starts with what happened after
    // the page joined.
    auto premier = c->Recevoir();
    EXPECT_TRUE(premier);
    if (!premier) return nullptr;
    EXPECT_EQ(type(*premier), "terminal.etat") << *premier;
    // Brut keeps the value's exact text, so tests compare the state byte for byte rather than by
    // meaning.
    if (etat) *etat = doc(*premier).Racine().Membre("valeur").Brut();
    return c;
  }
  std::unique_ptr<Connexion> page() { return page(porteur(h->JetonLocal)); }

  // The next message of a type, skipping the others.
  static std::optional<std::string> attendre(Connexion& c, const std::string& t) {
    // Ends with an empty optional once Recevoir has nothing more to give, so callers must check
    // the result before reading it.
    for (;;) {
      auto m = c.Recevoir();
      if (!m || type(*m) == t) return m;
    }
  }

  fs::path pieces() const { return dossier / "donnees" / "Tovani" / "Pièces"; }

  fs::path maison;
  std::string maisonAvant, cheminAvant;
};

TEST_F(CanalLocal, CommandesEtRefus) {
  demarrer();
  const std::string jeton = h->JetonLocal;
  struct Cas {
    Entetes entetes;
    std::string corps;
    int statut;
    std::string texte;  // a regular expression
  };
  // The five refused tokens differ from the right header by little: absent, one character too
  // many, one too few, a lower-case scheme, a second space. Their command is valid, so the 401 can
  // only come from the token. In the oversized case the padding alone is 1 << 20 bytes, the whole
  // of limiteLocal, so the command around it passes the limit and gets the same 400 as unreadable
  // JSON.
  const Cas cas[] = {
      {{}, R"({"commande":"code"})", 401, "jeton"},
      {porteur(jeton + "0"), R"({"commande":"code"})", 401, "jeton"},
      {porteur(jeton.substr(1)), R"({"commande":"code"})", 401, "jeton"},
      {{{"Authorization", "bearer " + jeton}}, R"({"commande":"code"})", 401, "jeton"},
      {{{"Authorization", "Bearer  " + jeton}}, R"({"commande":"code"})", 401, "jeton"},
      {porteur(jeton), "pas du json", 400, "requête illisible"},
      {porteur(jeton), R"({"commande":"code",)" + std::string(1 << 20, ' ') + "}", 400, "requête illisible"},
      {porteur(jeton), R"({"commande":"pas-une-commande"})", 422, "Commande inconnue : pas-une-commande"},
      {porteur(jeton), R"({"commande":"code"})", 200, R"(\d{6} \(valable jusqu'à \d\d:\d\d\))"},
      {porteur(jeton), R"({"commande":"appareils"})", 200, R"(\[\])"},
  };
  for (const auto& c : cas) {
    auto r = Requete(h->PortLocal(), enClair, "POST", "/local", c.entetes, c.corps);
    // The body is cut to 40 characters because one case is over a mebibyte long and would flood
    // the failure message.
    EXPECT_EQ(r.statut, c.statut) << c.corps.substr(0, 40);
    // regex_match must cover the whole body, so "jeton" or "requête illisible" with anything added
    // would fail.
    EXPECT_TRUE(std::regex_match(r.corps, std::regex(c.texte))) << r.corps;
    EXPECT_EQ(r.entetes["content-type"], "text/plain; charset=utf-8");
  }
  // The code names the store's current code.
  EXPECT_TRUE(local(R"({"commande":"code"})").corps.starts_with(h->Jumelage->Code().Code + " "));
}

// "envoyer" puts the file in the box, or says why it cannot.
TEST_F(CanalLocal, EnvoyerDeposeDansLaBoite) {
  demarrer();
  ecrire(dossier / "rapport.pdf", "%PDF");
  // The same file is sent twice. The second pass shows that the first copied it rather than moved
  // it, and that a taken name gets " 2" before its extension instead of overwriting.
  for (const std::string attendu : {"rapport.pdf", "rapport 2.pdf"}) {
    auto r = local(R"({"commande":"envoyer","texte":")" + (dossier / "rapport.pdf").string() + R"("})");
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps, "Envoyé au téléphone : " + attendu);
    EXPECT_EQ(lire(h->Boite->Dossier / attendu), "%PDF");
  }
  EXPECT_EQ(h->Boite->Dossier, dossier / "donnees" / "Tovani" / "Boîte");
  // A folder is refused with its path in the message, even when a recipient is named.
  auto r = local(R"({"commande":"envoyer","texte":")" + dossier.string() + R"(","action":"Ana"})");
  EXPECT_EQ(r.statut, 422);
  EXPECT_EQ(r.corps, "pas un fichier : " + dossier.string());
  r = local(R"({"commande":"envoyer","texte":")" + (dossier / "absent").string() + R"("})");
  EXPECT_EQ(r.statut, 422);
  // Only the presence of a reason is checked, not its wording.
  EXPECT_FALSE(r.corps.empty());
  // The recipient travels in "action".
  ecrire(dossier / "plan.txt", "p");
  r = local(R"({"commande":"envoyer","texte":")" + (dossier / "plan.txt").string() + R"(","action":"Ana"})");
  EXPECT_EQ(r.statut, 200);
  // The box holds three files by now; the two reports were sent without "action", so only plan.txt
  // may carry a recipient.
  for (const auto& f : h->Boite->Fichiers()) EXPECT_EQ(f.Pour.has_value(), f.Nom == "plan.txt") << f.Nom;
}

TEST_F(CanalLocal, JumelageAppareilsEtRevocation) {
  demarrer();
  auto j = local(R"({"commande":"jumelage"})");
  ASSERT_EQ(j.statut, 200);
  auto infos = json::Decoder<jumelage::InfosJumelage>(j.corps);
  ASSERT_TRUE(infos) << j.corps;
  EXPECT_EQ(infos->Code, h->Jumelage->Code().Code);
  EXPECT_TRUE(infos->Lien.starts_with("tovani://jumeler?v=1&n=")) << infos->Lien;
  // The QR code of the link, as a PNG in base64.
  auto png = systeme::DecoderBase64(infos->PNG);
  ASSERT_TRUE(png) << infos->PNG.substr(0, 40);
  // The size is asserted before the slice below, which would otherwise read past the end of a
  // short result. Bytes 1 to 3 of a PNG spell its name, after a first byte that is not text.
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");

  jumeler("iphone-1");
  const std::string liste = local(R"({"commande":"appareils"})").corps;
  // The command's answer must be the store's own list encoded as JSON, character for character,
  // not a summary of it.
  EXPECT_EQ(liste, json::Encoder(h->Jumelage->Appareils()));
  EXPECT_NE(liste.find(R"("id":"iphone-1")"), std::string::npos) << liste;

  auto r = local(R"({"commande":"revoquer","texte":"iphone-1"})");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "Appareil révoqué.");
  EXPECT_EQ(local(R"({"commande":"appareils"})").corps, "[]");
}

TEST_F(CanalLocal, Bienvenue) {
  const fs::path bin = dossier / "bin";
  // Three ways a file can sit on PATH: an executable with the bare name, an executable found
  // through its ".cmd" extension, and codex.txt, whose mode 0644 lets nobody run it. The first two
  // must come out present and codex absent.
  for (const char* p : {"claude", "gemini.cmd", "codex.txt"}) {
    ecrire(bin / p, "#!/bin/sh\n");
    ::chmod((bin / p).c_str(), std::string_view(p) == "codex.txt" ? 0644 : 0755);
  }
  fs::create_directories(bin / "ollama");  // a folder is no program
  ::setenv("PATH", bin.c_str(), 1);
  // No groq program is on PATH: this key file alone makes the tool count as present.
  ecrire(maison / ".config" / "tovani" / "groq", "cle");
  // The main account has two possible files. The address in this one is empty, so the one expected
  // for "mivo" is that of the file written next.
  ecrire(maison / ".claude.json", R"({"oauthAccount":{"emailAddress":""}})");
  ecrire(maison / ".claude" / ".claude.json", R"({"oauthAccount":{"emailAddress":"moi@exemple.fr"}})");
  // An unreadable account file must not hide the account: "pro" is still listed, without an
  // "email" member.
  ecrire(maison / ".claude-pro" / ".claude.json", "pas du json");
  ecrire(maison / ".claude-travail" / ".claude.json", R"({"oauthAccount":{"emailAddress":"t@exemple.fr"}})");
  // A fixed source keeps the "ia" member independent of any real assistant or network.
  demarrer([](Hote& hote) { hote.SourceIA = [](const taches::Contexte&) { return std::string("groq"); }; });

  auto r = local(R"({"commande":"bienvenue"})");
  ASSERT_EQ(r.statut, 200);
  auto d = doc(r.corps);
  const auto outils = d.Racine().Membre("outils");
  const std::pair<std::string, bool> attendus[] = {{"claude", true},  {"ollama", false}, {"groq", true},
                                                  {"codex", false},  {"gemini", true},  {"cursor", false},
                                                  {"lmstudio", false}};
  // Asserted, not just expected, because the loop indexes attendus by the answer's size. The order
  // of the tools is part of the check too.
  ASSERT_EQ(outils.Taille(), std::size(attendus));
  for (std::size_t k = 0; k < outils.Taille(); ++k) {
    EXPECT_EQ(outils.Element(k).Membre("id").Texte(), attendus[k].first);
    EXPECT_EQ(outils.Element(k).Membre("present").Bool(), attendus[k].second) << attendus[k].first;
    EXPECT_FALSE(outils.Element(k).Membre("role").Texte().empty());
  }
  EXPECT_EQ(d.Racine().Membre("ia").Texte(), "groq");
  EXPECT_EQ(d.Racine().Membre("comptes").Brut(),
            R"([{"nom":"mivo","email":"moi@exemple.fr"},{"nom":"pro"},{"nom":"travail","email":"t@exemple.fr"}])");
}

TEST_F(CanalLocal, BienvenueNommeLaSourceDeLAssistant) {
  ia::essai::Serveur ollama;
  // The first reply lists an embedding model before a chat model; the welcome must name qwen3:8b,
  // not simply the first entry.
  ollama.Prevoir("/api/tags", {200, R"({"models":[{"name":"nomic-embed-text"},{"name":"qwen3:8b"}]})"});
  ollama.Prevoir("/api/tags", {200, "", {}, true});  // never answers
  const auto assistant = ia::IA::Nouvelle();
  assistant->BaseLocale = ollama.Base();
  // Holds because SetUp changed HOME before the assistant was created.
  EXPECT_EQ(assistant->Fichier, maison / ".config" / "tovani" / "groq");
  demarrer([&](Hote& hote) {
    hote.SourceIA = std::bind_front(&ia::IA::Source, assistant);
    // The second call waits for this delay in full, as its server never answers; 300 ms keeps the
    // test short.
    hote.delais.sourceIA = 300ms;
  });
  // Sends the whole command again at each call, so each check sees the source as it is then, not a
  // remembered one.
  auto source = [&] { return doc(local(R"({"commande":"bienvenue"})").corps).Racine().Membre("ia").Texte(); };
  EXPECT_EQ(source(), "Ollama (qwen3:8b)");
  EXPECT_EQ(source(), "");  // cut at the welcome's deadline
  // The comment line above the key must be skipped for the key to count.
  ecrire(assistant->Fichier, "# ma clé\ngsk_essai\n");
  EXPECT_EQ(source(), "Groq");
  // Two requests for three welcomes: once a Groq key is there, the local server is not asked at
  // all.
  EXPECT_EQ(ollama.Recues().size(), 2u);
}

TEST_F(CanalLocal, FichiersDeLaPage) {
  demarrer();
  struct Cas {
    std::string methode, chemin;
    int statut;
    std::string type;
  };
  // The last two paths start with "/terminal/", so routerLocal hands them to routeWeb, which finds
  // no such file. A path with ".." reaches no file outside the embedded ones.
  const Cas cas[] = {
      {"GET", "/terminal/", 200, "text/html; charset=utf-8"},
      {"GET", "/terminal/index.html", 200, "text/html; charset=utf-8"},
      {"GET", "/terminal/app.js", 200, "text/javascript; charset=utf-8"},
      {"GET", "/terminal/app.css", 200, "text/css; charset=utf-8"},
      {"GET", "/terminal/icone.png", 200, "image/png"},
      {"GET", "/terminal/absent.js", 404, "text/plain; charset=utf-8"},
      {"GET", "/terminal/../hote-local.json", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cas) {
    // No token is sent: the page's own files are served without one.
    auto r = Requete(h->PortLocal(), enClair, c.methode, c.chemin);
    EXPECT_EQ(r.statut, c.statut) << c.chemin;
    EXPECT_EQ(r.entetes["content-type"], c.type) << c.chemin;
    // Checked on the 404 cases too. The router's own 404 sets only a content type, so these
    // headers show that the answer came from the page route.
    EXPECT_EQ(r.entetes["x-frame-options"], "DENY") << c.chemin;
    EXPECT_EQ(r.entetes["x-content-type-options"], "nosniff") << c.chemin;
    EXPECT_EQ(r.entetes["cache-control"], "no-cache") << c.chemin;
    EXPECT_EQ(r.entetes["content-security-policy"],
              "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src 'self' "
              "ws://127.0.0.1:*");
  }
  EXPECT_TRUE(Requete(h->PortLocal(), enClair, "GET", "/terminal/icone.png").corps.starts_with("\x89PNG"));
  // Nothing else is served on this port.
  for (const auto& [m, p] : {std::pair{"GET", "/terminal"}, {"POST", "/terminal/"}, {"GET", "/local"},
                             {"GET", "/v1/etat"}}) {
    // Each pair misses the route table by one detail: no final slash, the wrong method twice, and
    // a path that is in no route of this listener.
    EXPECT_EQ(Requete(h->PortLocal(), enClair, m, p).statut, 404) << m << " " << p;
  }
}

TEST_F(CanalLocal, PageSeConnecteAvecLeJetonEnEnteteOuEnSousProtocole) {
  demarrer();
  const std::string jeton = h->JetonLocal;
  Reponse r;
  std::string etat;
  ASSERT_TRUE(page(porteur(jeton), &r, &etat));
  // With nothing saved yet, a page is given an empty object rather than null.
  EXPECT_EQ(etat, "{}");
  EXPECT_EQ(r.entetes.count("sec-websocket-protocol"), 0u);  // none offered, none chosen
  // The two spaces before "j." are trimmed by sousProtocoles before the comparison. The answer
  // must choose "tovani", so the token is not sent back in a header.
  ASSERT_TRUE(page({{"Sec-WebSocket-Protocol", "tovani,  j." + jeton}}, &r));
  EXPECT_EQ(r.entetes["sec-websocket-protocol"], "tovani");
  // The token may come first in the list, and the origin may have another port than the host's:
  // origineBoucle checks the machine's name and that the port is made of digits, not which port it
  // is.
  ASSERT_TRUE(page({{"Sec-WebSocket-Protocol", "j." + jeton + " , tovani"},
                    {"Origin", "http://localhost:5173"}}));

  struct Cas {
    Entetes entetes;
    int statut;
  };
  // The first three fail on the token: none, one character too many, no "j." prefix. The last two
  // carry a good token, so their 403 is due to the origin alone; "127.0.0.1.exemple.fr" shows that
  // the name is compared whole, not by its start.
  const Cas refus[] = {
      {{}, 401},
      {{{"Sec-WebSocket-Protocol", "tovani, j." + jeton + "0"}}, 401},
      {{{"Sec-WebSocket-Protocol", "tovani, " + jeton}}, 401},
      {{{"Sec-WebSocket-Protocol", "tovani, j." + jeton}, {"Origin", "http://exemple.fr"}}, 403},
      {{{"Sec-WebSocket-Protocol", "tovani, j." + jeton}, {"Origin", "http://127.0.0.1.exemple.fr:80"}}, 403},
  };
  for (const auto& c : refus) {
    auto conn = Connexion::Ouvrir(h->PortLocal(), enClair);
    ASSERT_TRUE(conn);
    Reponse rr;
    EXPECT_FALSE(conn->Poignee("/terminal/ws", c.entetes, &rr));
    EXPECT_EQ(rr.statut, c.statut);
    if (c.statut == 401) {
      EXPECT_EQ(rr.corps, "jeton");
    }
  }
}

// Only requests naming this machine and port reach a loopback route: a site
// whose name was pointed at 127.0.0.1 (DNS rebinding) still names itself.
TEST_F(CanalLocal, HoteEtOrigineDeLaMachineSeulement) {
  demarrer();
  const std::string p = std::to_string(h->PortLocal());
  const std::string jeton = h->JetonLocal;
  struct Cas {
    std::string hote;
    bool admis;
  };
  // hoteBoucle lower-cases the header, requires it to end with ":" and the listener's own port,
  // then compares what is left with three names. "LocalHost" therefore passes, while a missing
  // port, the next port, a longer name and an empty header do not.
  const Cas hotes[] = {
      {"127.0.0.1:" + p, true},
      {"localhost:" + p, true},
      {"LocalHost:" + p, true},
      {"[::1]:" + p, true},
      {"evil.example:" + p, false},
      {"127.0.0.1", false},
      {"127.0.0.1:" + std::to_string(h->PortLocal() + 1), false},
      {"127.0.0.1.evil.example:" + p, false},
      {"", false},
  };
  for (const auto& c : hotes) {
    const Entetes hote{{"Host", c.hote}};
    // The list is taken by value, so each request gets its own headers with this Host put in
    // front.
    auto avec = [&](Entetes e) {
      e.insert(e.begin(), hote.begin(), hote.end());
      return e;
    };
    // The token is right in each round, so a 403 can only come from the Host check, which
    // routerLocal makes before it picks a route.
    auto commande = Requete(h->PortLocal(), enClair, "POST", "/local", avec(porteur(jeton)), R"({"commande":"code"})");
    EXPECT_EQ(commande.statut, c.admis ? 200 : 403) << c.hote;
    EXPECT_EQ(Requete(h->PortLocal(), enClair, "GET", "/terminal/", hote).statut, c.admis ? 200 : 403) << c.hote;
    EXPECT_EQ(Requete(h->PortLocal(), enClair, "POST", "/terminal/piece?nom=x", avec(porteur(jeton)), "x").statut,
              c.admis ? 200 : 403)
        << c.hote;
    auto conn = Connexion::Ouvrir(h->PortLocal(), enClair);
    ASSERT_TRUE(conn);
    Reponse r;
    // The origin a rebinding page sends is its own name, the same as its Host.
    const std::string origine = "http://" + (c.hote.empty() ? std::string("evil.example") : c.hote);
    // For an admitted Host the origin built above is a loopback one as well, so both checks pass.
    // For the others the router answers 403 before the origin matters.
    EXPECT_EQ(conn->Poignee("/terminal/ws", avec({{"Sec-WebSocket-Protocol", "tovani, j." + jeton}, {"Origin", origine}}),
                            &r),
              c.admis)
        << c.hote;
    if (!c.admis) {
      EXPECT_EQ(r.statut, 403) << c.hote;
    }
  }
  struct Origine {
    std::string origine;
    bool admise;
  };
  // The origin is cut at its last colon, so "[::1]" keeps its own colons. "ws" is not an accepted
  // scheme, "null" has no "://", and an address without a port is refused even though its name is
  // right.
  const Origine origines[] = {
      {"http://127.0.0.1:" + p, true},
      {"http://localhost:5173", true},
      {"http://[::1]:" + p, true},
      {"http://evil.example:" + p, false},
      {"ws://127.0.0.1:" + p, false},
      {"null", false},
      {"http://127.0.0.1", false},
  };
  for (const auto& o : origines) {
    auto conn = Connexion::Ouvrir(h->PortLocal(), enClair);
    ASSERT_TRUE(conn);
    Reponse r;
    EXPECT_EQ(conn->Poignee("/terminal/ws", {{"Sec-WebSocket-Protocol", "tovani, j." + jeton}, {"Origin", o.origine}}, &r),
              o.admise)
        << o.origine << " " << r.statut;
  }
}

TEST_F(CanalLocal, EtatDeLaPagePartageEntreLesPages) {
  demarrer();
  auto a = page();
  auto b = page();
  ASSERT_TRUE(a && b);
  const std::string valeur = R"({"onglets":["x"],"mur":{"x":1}})";
  ASSERT_TRUE(a->EnvoyerTexte(R"({"t":"etat.ecrire","valeur":)" + valeur + "}"));
  auto echo = attendre(*b, "terminal.etat");
  ASSERT_TRUE(echo);
  // The raw text must match: the state goes through the host without being reordered or
  // reformatted.
  EXPECT_EQ(doc(*echo).Racine().Membre("valeur").Brut(), valeur);
  // The sender's next message is the answer to its next request, not the echo.
  ASSERT_TRUE(a->EnvoyerTexte(R"({"t":"local","demande":"d1","requete":{"commande":"appareils"}})"));
  auto suivant = a->Recevoir();
  ASSERT_TRUE(suivant);
  // The command's answer travels as a JSON string inside the message, so an empty list arrives as
  // the text "[]".
  EXPECT_EQ(*suivant, R"({"demande":"d1","ok":true,"t":"local","texte":"[]"})");

  EXPECT_EQ(lire(h->Config.Dossier / "terminal.json"), valeur);
  // Readable and writable by its owner only.
  EXPECT_EQ(fs::status(h->Config.Dossier / "terminal.json").permissions() & fs::perms::all, fs::perms(0600));
  std::string etat;
  ASSERT_TRUE(page(porteur(h->JetonLocal), nullptr, &etat));
  EXPECT_EQ(etat, valeur);

  // A state that is not JSON is dropped; the saved one stays.
  ASSERT_TRUE(a->EnvoyerTexte(R"({"t":"etat.ecrire","valeur":null})"));
  // One client's messages are handled in order, so the reply to d2 proves that the write before it
  // was already dealt with. Without it the check below could pass just because the host had not
  // got there yet.
  ASSERT_TRUE(a->EnvoyerTexte(R"({"t":"local","demande":"d2","requete":{"commande":"appareils"}})"));
  ASSERT_TRUE(attendre(*a, "local"));
  EXPECT_EQ(h->EtatTerminal(), valeur);
  ecrire(h->Config.Dossier / "terminal.json", "{abîmé");
  // The file was changed behind the host's back: its state is read from disk again, and damaged
  // contents give an empty object instead of an error.
  EXPECT_EQ(h->EtatTerminal(), "{}");
}

TEST_F(CanalLocal, OuvrirUnAgentDansLesPages) {
  demarrer();
  // False when no page is open to show the agent.
  EXPECT_FALSE(h->MontrerTerminal("tovani-mivo-1"));
  auto p = page();
  ASSERT_TRUE(p);
  // The page may receive its first message before it appears in Clients(), so this waits up to 5
  // s, 500 times 10 ms, for it to be listed.
  for (int k = 0; k < 500 && h->Clients().empty(); ++k) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(h->MontrerTerminal("tovani-mivo-1"));
  EXPECT_EQ(p->Recevoir(), R"({"agent":"tovani-mivo-1","t":"ouvrir"})");
}

TEST_F(CanalLocal, GrillesSuiviesEnvoyeesUneFoisPuisAuxChangements) {
  demarrer();
  for (const char* nom : {"calme", "bavard"}) {
    ASSERT_TRUE(h->Sessions->Ouvrir(nom, {"cat"}, dossier.string(), {}, 40, 5));
  }
  auto p = page();
  ASSERT_TRUE(p);
  // Returns the agent with the raw text of its grid, so that an unchanged screen compares equal to
  // an earlier one.
  auto grille = [&] {
    auto m = attendre(*p, "grille");
    EXPECT_TRUE(m);
    auto d = doc(m.value_or("{}"));
    return std::pair{d.Racine().Membre("agent").Texte(), d.Racine().Membre("grille").Brut()};
  };
  ASSERT_TRUE(p->EnvoyerTexte(R"({"t":"ecrans.suivre","agents":["calme","bavard"]})"));
  // Kept for the last check, where the same screen must come back identical.
  const auto premiere = grille();
  EXPECT_EQ(premiere.first, "calme");
  EXPECT_EQ(grille().first, "bavard");

  // Only the changed screen comes again: an unchanged one, sent first in
  // every tick, would show up before it.
  ASSERT_TRUE(p->EnvoyerTexte(R"({"t":"frappe","agent":"bavard","data":"coucou\r"})"));
  // The screen may be sent in several states before the full text shows, so intermediate grids are
  // accepted as long as they are of this agent.
  for (;;) {
    auto [agent, g] = grille();
    ASSERT_EQ(agent, "bavard");
    if (g.find("coucou") != std::string::npos) break;
  }
  ASSERT_TRUE(p->EnvoyerTexte(R"({"t":"taille","agent":"bavard","colonnes":60,"lignes":7})"));
  for (;;) {
    auto [agent, g] = grille();
    ASSERT_EQ(agent, "bavard");
    // The new size counts once the grid itself reports it; grids from before the resize may still
    // arrive first.
    if (doc(g).Racine().Membre("colonnes").Entier() == 60) break;
  }
  // Following again sends the grid again, unchanged as it is.
  ASSERT_TRUE(p->EnvoyerTexte(R"({"t":"ecrans.suivre","agents":["calme"]})"));
  EXPECT_EQ(grille(), premiere);
}

// With a grid tick far longer than the test, only the typing echo can bring
// the typed text, and only to the page that typed it.
TEST_F(CanalLocal, LaPageQuiTapeVoitSonEcranSansAttendreLeTic) {
  demarrer([](Hote& hote) { hote.delais.grilles = 1h; });
  ASSERT_TRUE(h->Sessions->Ouvrir("echo", {"cat"}, dossier.string(), {}, 40, 5));
  auto tapeur = page();
  auto temoin = page();
  ASSERT_TRUE(tapeur && temoin);
  // The host's first round went out at start; the next one is an hour away.
  for (auto* p : {tapeur.get(), temoin.get()}) {
    ASSERT_TRUE(p->EnvoyerTexte(R"({"t":"ecrans.suivre","agents":["echo"]})"));
  }

  ASSERT_TRUE(tapeur->EnvoyerTexte(R"({"t":"frappe","agent":"echo","data":"abc"})"));
  bool vu = false;
  while (!vu) {
    auto m = attendre(*tapeur, "grille");
    // Fails once nothing more arrives, so a missing echo ends the loop instead of spinning.
    ASSERT_TRUE(m) << "l'écho de la frappe n'arrive pas";
    vu = m->find("abc") != std::string::npos;
  }
  // The other page waits for the tick.
  for (auto m = temoin->Recevoir(300ms); m; m = temoin->Recevoir(300ms)) {
    // Messages of other types are allowed; the wait ends after 300 ms without any.
    EXPECT_EQ(m->find("\"grille\""), std::string::npos) << *m;
  }
}

TEST_F(CanalLocal, PiecesJointes) {
  demarrer();
  auto envoyer = [&](const std::string& requete, const std::string& corps, const Entetes& entetes) {
    return Requete(h->PortLocal(), enClair, "POST", "/terminal/piece" + requete, entetes, corps);
  };
  const Entetes bon = porteur(h->JetonLocal);
  // Sent in this order, which matters: the second photo.png finds the name taken and becomes
  // "photo 2.png". Escaped slashes are decoded and only the last part of the path is kept, so the
  // file stays in the folder. An empty expected name means that the host has to make one up, as
  // for a name starting with a dot or none at all.
  const std::pair<std::string, std::string> attendus[] = {
      {"?nom=photo.png", "photo.png"},
      {"?nom=photo.png", "photo 2.png"},
      {"?nom=..%2F..%2Fhote-local.json", "hote-local.json"},
      // Decoded once: an escaped "%" stays a "%", a "+" stays itself.
      {"?nom=a%2541.txt", "a%41.txt"},
      {"?nom=a+b.txt", "a+b.txt"},
      {"?nom=a%20b.txt", "a b.txt"},
      {"?nom=.cache", ""},
      {"", ""},
      // Cut to what a file system takes, room kept for a number.
      {"?nom=" + std::string(300, 'a') + ".txt", std::string(244, 'a') + ".txt"},
      {"?nom=" + [] {
         std::string e;
         for (int i = 0; i < 150; ++i) e += "%C3%A9";
         return e;
       }() + ".txt",
       [] {
         std::string e;
         // "é" takes two bytes in UTF-8, so 122 of them make 244 bytes, the same cut as for the
         // 244 letters above; with ".txt" that is 248. The limit counts bytes but never splits a
         // character.
         for (int i = 0; i < 122; ++i) e += "é";
         return e;
       }() + ".txt"},
  };
  for (const auto& [requete, nom] : attendus) {
    auto r = envoyer(requete, "contenu " + requete, bon);
    ASSERT_EQ(r.statut, 200) << r.corps;
    auto d = doc(r.corps);
    const std::string final = d.Racine().Membre("nom").Texte();
    const fs::path chemin = d.Racine().Membre("chemin").Texte();
    if (nom.empty()) {
      // The made-up name holds the date and time, which the test cannot know. The number is
      // optional because the two unnamed uploads may fall in the same second.
      EXPECT_TRUE(std::regex_match(final, std::regex(R"(piece-\d{8}-\d{6}( \d+)?\.bin)"))) << final;
    } else {
      EXPECT_EQ(final, nom);
    }
    EXPECT_EQ(chemin, pieces() / final);
    EXPECT_EQ(lire(chemin), "contenu " + requete);
    EXPECT_EQ(fs::status(chemin).permissions() & fs::perms::all, fs::perms(0600));
  }
  EXPECT_EQ(fs::status(pieces()).permissions() & fs::perms::all, fs::perms(0700));

  // Counted after the accepted uploads, so that the refusals below can be shown to add no file.
  const std::size_t avant = std::distance(fs::directory_iterator(pieces()), fs::directory_iterator());
  EXPECT_EQ(envoyer("?nom=x.txt", "x", {}).statut, 401);
  // The subprotocol form of the token opens the page's WebSocket only; an upload must carry the
  // Authorization header.
  EXPECT_EQ(envoyer("?nom=x.txt", "x", {{"Sec-WebSocket-Protocol", "j." + h->JetonLocal}}).statut, 401);
  // A declared length past the limit is refused before anything is written.
  auto c = Connexion::Ouvrir(h->PortLocal(), enClair);
  ASSERT_TRUE(c);
  // limitePiece is 2 << 30, that is 2147483648 bytes, below the 3000000000 declared here. No body
  // follows, so the refusal has to come from the headers alone.
  c->Ecrire("POST /terminal/piece?nom=gros.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h->PortLocal()) + "\r\nAuthorization: Bearer " +
            h->JetonLocal + "\r\nContent-Length: 3000000000\r\n\r\n");
  // Twelve characters are exactly "HTTP/1.1 413".
  EXPECT_TRUE(c->Lire(12).starts_with("HTTP/1.1 413"));
  EXPECT_EQ(std::distance(fs::directory_iterator(pieces()), fs::directory_iterator()), avant);

  // Uploads of one name at once each get a file of their own.
  std::vector<std::thread> envois;
  // Sized before the threads start and never resized, so each one writes its own element without a
  // lock.
  std::vector<int> statuts(12);
  for (std::size_t i = 0; i < statuts.size(); ++i) {
    envois.emplace_back([&, i] { statuts[i] = envoyer("?nom=meme.txt", std::to_string(i), bon).statut; });
  }
  for (auto& t : envois) t.join();
  EXPECT_EQ(statuts, std::vector<int>(statuts.size(), 200));
  // Twelve more files, one per upload: had two requests picked the same free name, one would have
  // failed or overwritten the other.
  EXPECT_EQ(std::distance(fs::directory_iterator(pieces()), fs::directory_iterator()), avant + statuts.size());
}

TEST_F(CanalLocal, PieceCoupeeOuImpossibleNeLaisseRien) {
  demarrer();
  // Cut short: the partial file goes once the host sees the connection end.
  auto c = Connexion::Ouvrir(h->PortLocal(), enClair);
  ASSERT_TRUE(c);
  // Announces 100000 bytes and sends five, which keeps the upload open with its partial file on
  // disk.
  c->Ecrire("POST /terminal/piece?nom=coupe.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h->PortLocal()) + "\r\nAuthorization: Bearer " +
            h->JetonLocal + "\r\nContent-Length: 100000\r\n\r\ndebut");
  const fs::path partiel = pieces() / "coupe.bin";
  // The host writes on its own threads, so the test polls for up to 5 s instead of looking once.
  // The assertion after it matters: without a partial file, its later absence would prove nothing.
  for (int k = 0; k < 500 && !fs::exists(partiel); ++k) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(partiel));
  c.reset();
  for (int k = 0; k < 500 && fs::exists(partiel); ++k) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(partiel));

  // No folder can be made where a file stands.
  fs::remove_all(pieces());
  ecrire(pieces(), "un fichier");
  auto r = Requete(h->PortLocal(), enClair, "POST", "/terminal/piece?nom=a.txt", porteur(h->JetonLocal), "a");
  EXPECT_EQ(r.statut, 500);
  EXPECT_FALSE(r.corps.empty());
}

TEST_F(CanalLocal, EpinglesRelanceesEtIdentifiantsRemplaces) {
  std::vector<std::array<std::string, 3>> lances;
  int numero = 0;
  std::string pendantLeLancement;  // what a page writes while agents start
  demarrer([&](Hote& hote) {
    // Stands in for the agent launcher. The unknown account fails before anything is recorded or
    // numbered, so it uses up no identifier; the other launches get 1, then 2, which is what makes
    // the old and new names overlap.
    hote.NouvelAgent = [&](const std::string& compte, const std::string& d, const std::string& conversation)
        -> Resultat<std::string> {
      if (compte == "inconnu") return echec("Compte inconnu : inconnu");
      lances.push_back({compte, d, conversation});
      // Rewrites the state file in the middle of the restart, as a page would.
      if (!pendantLeLancement.empty()) ecrire(hote.Config.Dossier / "terminal.json", pendantLeLancement);
      return "tovani-" + compte + "-" + std::to_string(++numero);
    };
  });
  // This pinned agent is already running, so it must be neither started again nor renamed.
  ASSERT_TRUE(h->Sessions->Ouvrir("tovani-mivo-7", {"cat"}, dossier.string(), {}, 40, 5));
  const std::string uuid = "0123abcd-4567-89ab-CDEF-0123456789ab";
  // "tovani-mivo-3" becomes "tovani-mivo-1" and "tovani-mivo-1" becomes "tovani-mivo-2": the two must not chain.
  const std::string etat = std::string(R"({"epingles":[)") +
      R"({"id":"tovani-mivo-3","compte":"mivo","dossier":"/a","conversation":")" + uuid + R"(","nom":"A"},)" +
      R"({"id":"tovani-mivo-1","compte":"mivo","dossier":"/b","conversation":"pas-un-uuid","nom":"B"},)" +
      R"({"id":"tovani-mivo-7","compte":"mivo","dossier":"/c","nom":"C"},)" +
      R"({"id":"tovani-inconnu-1","compte":"inconnu","dossier":"/d","nom":"D"}],)" +
      R"("onglets":["tovani-mivo-3","tovani-mivo-1","tovani-mivo-7"],"actif":"tovani-mivo-3",)" +
      R"("noms":{"tovani-mivo-1":"B"},"brouillons":{"tovani-mivo-3":"texte tovani-mivo-3"},)" +
      R"("mur":[["tovani-mivo-1"]],"autre":"tovani-mivo-3"})";
  ecrire(h->Config.Dossier / "terminal.json", etat);
  auto p = page();
  ASSERT_TRUE(p);

  // The page changes the state while the agents start: its change is kept.
  const auto avecTheme = [](std::string v) { return v.substr(0, v.size() - 1) + R"(,"theme":"sombre"})"; };
  // The closing brace is cut off and a "theme" member added, so the state differs from the one the
  // restart began with.
  pendantLeLancement = avecTheme(etat);
  h->RelancerEpingles();
  pendantLeLancement.clear();
  using A = std::array<std::string, 3>;
  // Only two of the four pins are started, in their order in the state. The second has no
  // conversation to resume, as its text is not a UUID, while the mixed-case UUID of the first
  // passes unchanged.
  EXPECT_EQ(lances, (std::vector<A>{A{"mivo", "/a", uuid}, A{"mivo", "/b", ""}}));
  // Replacements are made in one go: done one after the other, tovani-mivo-3 would become 1 and
  // then 2, and both pins would end up the same. Keys change as well as values, but a draft that
  // merely contains an identifier keeps its text, and so does the "autre" member. The pin whose
  // launch failed keeps its old identifier, and the theme written meanwhile survives.
  const std::string attendu = std::string(R"({"epingles":[)") +
      R"({"id":"tovani-mivo-1","compte":"mivo","dossier":"/a","conversation":")" + uuid + R"(","nom":"A"},)" +
      R"({"id":"tovani-mivo-2","compte":"mivo","dossier":"/b","conversation":"pas-un-uuid","nom":"B"},)" +
      R"({"id":"tovani-mivo-7","compte":"mivo","dossier":"/c","nom":"C"},)" +
      R"({"id":"tovani-inconnu-1","compte":"inconnu","dossier":"/d","nom":"D"}],)" +
      R"("onglets":["tovani-mivo-1","tovani-mivo-2","tovani-mivo-7"],"actif":"tovani-mivo-1",)" +
      R"("noms":{"tovani-mivo-2":"B"},"brouillons":{"tovani-mivo-1":"texte tovani-mivo-3"},)" +
      R"("mur":[["tovani-mivo-2"]],"autre":"tovani-mivo-3","theme":"sombre"})";
  EXPECT_EQ(h->EtatTerminal(), attendu);
  // The state sent on joining was already taken by page(), so this one was pushed because of the
  // restart.
  auto m = attendre(*p, "terminal.etat");
  ASSERT_TRUE(m);
  EXPECT_EQ(doc(*m).Racine().Membre("valeur").Brut(), attendu);

  // Nothing to restart: the state is left alone.
  lances.clear();
  ecrire(h->Config.Dossier / "terminal.json", R"({"epingles":[{"id":"tovani-mivo-7","compte":"mivo"}]})");
  h->RelancerEpingles();
  EXPECT_TRUE(lances.empty());
  // The text is unchanged to the byte, since the only pin is an agent that is still running.
  EXPECT_EQ(h->EtatTerminal(), R"({"epingles":[{"id":"tovani-mivo-7","compte":"mivo"}]})");
}

}  // namespace
}  // namespace tovani::hote::essai
