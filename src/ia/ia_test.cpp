/*
 * Checks the assistant against two scripted servers, one in Groq's place and one in the local
 * server's. Each test writes a key file, plans replies in the order they should be used, runs a
 * job, then reads the recorded requests to see which key, model and body were sent. The order of
 * the plans matters, since a path hands them out one by one and answers 500 when none is left.
 * Several tests rely on that 500 to stand for a service without an answer.
 */
#include "ia/ia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ia/coeur.h"
#include "ia/essai_serveur_test.h"

namespace tovani::ia {
namespace {

using essai::Prevue;
using essai::ReponseChat;

constexpr const char* cheminGroq = "/openai/v1/chat/completions";
// Serves both as a deadline to run into and as the delay before a stop.
constexpr auto court = std::chrono::milliseconds(300);
constexpr auto genereux = std::chrono::seconds(20);  // far beyond every short limit of these tests
// The request is recorded but never answered, so only a limit or a stop on the client's side can
// end the exchange.
const Prevue muet{200, "", {}, true};

// Every test gets its own folder, servers and assistant, so no key, plan or key index carries
// over. The servers are members and already listen when SetUp asks for their addresses.
class Assistant : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char modele[] = "/tmp/tovani-ia-XXXXXX";
    dossier = ::mkdtemp(modele);
    ia = IA::Nouvelle();
    ia->Fichier = dossier / "groq";
    ia->Adresse = groq.Base() + cheminGroq;
    ia->BaseLocale = local.Base();
  }
  void TearDown() override { fs::remove_all(dossier); }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is written before the next read.
  void cles(const std::string& texte) { std::ofstream(ia->Fichier, std::ios::binary) << texte; }
  std::vector<std::string> autorisations() const {
    std::vector<std::string> r;
    // A request without the header gives "", which keeps one entry per request and the positions
    // aligned.
    for (const auto& q : groq.Recues()) r.push_back(q.entetes.count("authorization") ? q.entetes.at("authorization") : "");
    return r;
  }
  std::vector<std::string> modeles() const {
    std::vector<std::string> r;
    for (const auto& q : groq.Recues()) r.push_back(json::Document::Lire(q.corps)->Racine().Membre("model").Texte());
    return r;
  }
  // The default context is built anew at each call, so every call has the full 20 seconds.
  std::optional<std::string> discuter(const Contexte& c = Contexte::Dans(genereux)) {
    return ia->Discuter(c, "sys", "texte", 10, false);
  }
  void modeleLocal(const std::string& nom = "llama3") {
    // The embedding model comes first on purpose: the name is found only if that entry is skipped.
    // One plan covers one reading of the list.
    local.Prevoir("/api/tags", {200, R"({"models":[{"name":"nomic-embed-text"},{"name":")" + nom + R"("}]})"});
  }

  fs::path dossier;
  essai::Serveur groq, local;
  std::shared_ptr<IA> ia;
};

TEST_F(Assistant, SansCleNiGroqNiReseauPourLaSource) {
  // Without a key Groq is not contacted, and the local list has no plan, so its 500 leaves no
  // model to ask.
  EXPECT_EQ(discuter(), std::nullopt);
  EXPECT_TRUE(groq.Recues().empty());

  cles("# clé du travail\n\n  gsk_un \n");
  // The comment and the blank line are dropped and the spaces around the key are trimmed.
  EXPECT_EQ(ia->Cles(), std::vector<std::string>{"gsk_un"});
  EXPECT_EQ(ia->Source(Contexte::Dans(genereux)), "Groq");
  EXPECT_TRUE(groq.Recues().empty());
  ASSERT_EQ(local.Recues().size(), 1u);  // the model list asked by the keyless chat above only

  // The file is read at every request: a key added later is used at once.
  cles("gsk_un\ngsk_deux\n");
  EXPECT_EQ(ia->Cles().size(), 2u);
  fs::remove(ia->Fichier);
  fs::create_directory(ia->Fichier);  // a folder in the file's place: no key
  EXPECT_TRUE(ia->Cles().empty());
}

TEST_F(Assistant, CleLimiteeSuivieEtRetenue) {
  cles("gsk_a\ngsk_b\n");
  // The first chat gets 429 with gsk_a, then 200 with gsk_b, which becomes the first key. The
  // second chat starts there, hence three requests and not four.
  groq.Prevoir(cheminGroq, {429, "{}"});
  groq.Prevoir(cheminGroq, {200, ReponseChat("OK")});
  groq.Prevoir(cheminGroq, {200, ReponseChat("encore")});
  EXPECT_EQ(discuter(), "OK");
  EXPECT_EQ(discuter(), "encore");
  EXPECT_EQ(autorisations(), (std::vector<std::string>{"Bearer gsk_a", "Bearer gsk_b", "Bearer gsk_b"}));
  EXPECT_EQ(modeles(), (std::vector<std::string>{"openai/gpt-oss-120b", "openai/gpt-oss-120b", "openai/gpt-oss-120b"}));
  EXPECT_TRUE(local.Recues().empty());
}

TEST_F(Assistant, ModeleAbsentPuisModeleSuivantAvecLesMemesCles) {
  cles("gsk_a\ngsk_b\n");
  // The first model gets 401 with gsk_a and 404 with gsk_b, which moves on to the second model.
  // That one starts again at gsk_a, gets 403, and succeeds with gsk_b.
  groq.Prevoir(cheminGroq, {401, "{}"});
  groq.Prevoir(cheminGroq, {404, "{}"});
  groq.Prevoir(cheminGroq, {403, "{}"});
  groq.Prevoir(cheminGroq, {200, ReponseChat("<think>\nhmm\n</think>\n<think>encore</think> Bonjour")});
  EXPECT_EQ(discuter(), "Bonjour");
  EXPECT_EQ(autorisations(), (std::vector<std::string>{"Bearer gsk_a", "Bearer gsk_b", "Bearer gsk_a", "Bearer gsk_b"}));
  EXPECT_EQ(modeles(), (std::vector<std::string>{"openai/gpt-oss-120b", "openai/gpt-oss-120b", "qwen/qwen3.8-27b",
                                                 "qwen/qwen3.8-27b"}));
}

TEST_F(Assistant, ToutRefuseAvanceLaPremiereCle) {
  cles("gsk_a\ngsk_b\n");
  // Three models times two keys make six refusals, 401 for even k and 429 for odd k. The seventh
  // reply is for the second call, which must start at gsk_b.
  for (int k = 0; k < 6; ++k) groq.Prevoir(cheminGroq, {k % 2 ? 429 : 401, "{}"});
  groq.Prevoir(cheminGroq, {200, ReponseChat("OK")});
  EXPECT_EQ(ia->DiscuterGroq(Contexte::Dans(genereux), "s", "t", 10, false), std::nullopt);
  EXPECT_EQ(modeles().size(), 6u);
  EXPECT_EQ(modeles().back(), "openai/gpt-oss-20b");
  EXPECT_EQ(ia->DiscuterGroq(Contexte::Dans(genereux), "s", "t", 10, false), "OK");
  EXPECT_EQ(autorisations().back(), "Bearer gsk_b");
}

TEST_F(Assistant, ErreurDuServiceAbandonneGroqPourLeServeurLocal) {
  cles("gsk_a\ngsk_b\n");
  // One 500 ends the Groq attempt: the second key and the other models are not tried.
  groq.Prevoir(cheminGroq, {500, "{}"});
  modeleLocal();
  local.Prevoir("/v1/chat/completions", {200, ReponseChat("<think>\nlocal\n</think>réponse locale")});
  EXPECT_EQ(ia->Discuter(Contexte::Dans(genereux), "sys", "texte", 1024, true), "réponse locale");
  EXPECT_EQ(groq.Recues().size(), 1u);
  const auto q = local.Recues();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].methode, "GET");
  EXPECT_EQ(q[1].methode, "POST");
  EXPECT_EQ(q[1].entetes.at("content-type"), "application/json");
  EXPECT_EQ(q[1].entetes.count("authorization"), 0u);  // the keys never leave for the local server
  // The limit of 1024 tokens is not passed on to the local server, while the JSON flag is.
  EXPECT_EQ(q[1].corps, detail::CorpsChat("llama3", "sys", "texte", std::nullopt, true));

  // A server error is not a complete failure: the first key stays first.
  groq.Prevoir(cheminGroq, {200, ReponseChat("OK")});
  EXPECT_EQ(discuter(), "OK");
  EXPECT_EQ(autorisations().back(), "Bearer gsk_a");
}

TEST_F(Assistant, ErreurDeTransportAbandonne) {
  cles("gsk_a\ngsk_b\n");
  ia->Adresse = "http://127.0.0.1:1/openai/v1/chat/completions";  // nothing listens there
  EXPECT_EQ(ia->DiscuterGroq(Contexte::Dans(genereux), "s", "t", 10, false), std::nullopt);
  // An address that cannot be parsed must end like a refused connection, with no answer and no
  // exception.
  ia->Adresse = "pas une adresse";
  EXPECT_EQ(ia->DiscuterGroq(Contexte::Dans(genereux), "s", "t", 10, false), std::nullopt);
}

TEST_F(Assistant, ServeurMuetCoupeALEcheanceDeLAppelant) {
  cles("gsk_a\n");
  groq.Prevoir(cheminGroq, muet);
  modeleLocal();
  const auto debut = std::chrono::steady_clock::now();
  // The deadline passes during the Groq request, so the trimmed dictation comes back.
  EXPECT_EQ(ia->Reformuler(Contexte::Dans(court), "  range le dossier  ", "", ""), "range le dossier");
  // The bound is far above the 300 ms deadline, so a slow machine does not fail the test, yet a
  // missed deadline would.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, genereux);
  EXPECT_TRUE(local.Recues().empty());  // the deadline has passed: nothing more is asked
}

TEST_F(Assistant, ArretDeLAppelantCoupeLaRequete) {
  cles("gsk_a\n");
  groq.Prevoir(cheminGroq, muet);
  std::stop_source arret;
  // Declared after arret, so it is joined before the stop source it refers to is destroyed.
  std::jthread arreter([&arret] {
    std::this_thread::sleep_for(court);
    arret.request_stop();
  });
  EXPECT_EQ(ia->Discuter(Contexte{arret.get_token()}, "s", "t", 10, false), std::nullopt);
  EXPECT_TRUE(local.Recues().empty());
}

TEST_F(Assistant, ServeurLocalLimiteASaListeDeModeles) {
  // The contexts below carry no deadline, so this limit is what cuts the silent server.
  ia->limiteModeles = court;
  local.Prevoir("/api/tags", muet);
  EXPECT_EQ(ia->Source(Contexte{}), "");
  local.Prevoir("/api/tags", {200, R"({"models":[{"name":"nomic-embed-text"},{"name":"bge-embed"}]})"});
  EXPECT_EQ(ia->Source(Contexte{}), "");
  modeleLocal("qwen3:8b");
  EXPECT_EQ(ia->Source(Contexte{}), "Ollama (qwen3:8b)");
  // The body names a usable model, but the status decides: anything other than 200 means no model.
  local.Prevoir("/api/tags", {404, R"({"models":[{"name":"qwen3:8b"}]})"});
  EXPECT_EQ(ia->ModeleLocal(Contexte{}), "");
}

TEST_F(Assistant, DemandesSimultaneesSurLesMemesCles) {
  cles("gsk_a\ngsk_b\n");
  constexpr int n = 8;
  // Eight replies alternate 429 and 200 for four requests. However they interleave, one request
  // meets at most four refusals, fewer than its six attempts (three models, two keys), and each
  // stops at its first 200. The last reply is a 200, so all eight are used.
  for (int k = 0; k < n; ++k) groq.Prevoir(cheminGroq, {k % 2 ? 200 : 429, ReponseChat("OK")});
  std::vector<std::optional<std::string>> r(n / 2);
  {
    // The inner scope joins the threads before r is read. Each one writes its own element, and r
    // is not resized meanwhile.
    std::vector<std::jthread> fils;
    for (auto& x : r) fils.emplace_back([&] { x = discuter(); });
  }
  // Each request moves past the rate-limited key and stops at its first answer.
  for (const auto& x : r) EXPECT_EQ(x, "OK");
  EXPECT_EQ(groq.Recues().size(), static_cast<std::size_t>(n));
}

TEST_F(Assistant, ReponseTropLongueIgnoree) {
  cles("gsk_a\n");
  // The answer holds 200 characters of content, so it is cut at 64 bytes and is no longer complete
  // JSON. The status is still 200, but no text can be read from it.
  ia->maxReponse = 64;
  groq.Prevoir(cheminGroq, {200, ReponseChat(std::string(200, 'x'))});
  EXPECT_EQ(ia->DiscuterGroq(Contexte::Dans(genereux), "s", "t", 10, false), std::nullopt);
}

// What each job sends, read back from the server.
struct Envoi {
  std::string systeme, utilisateur;
  std::optional<std::int64_t> jetons;
  std::string format;
  double temperature = 0;
};
// Also checks what the three jobs have in common: exactly two messages, system then user, the
// content type and the key.
Envoi lire(const essai::Recue& q) {
  auto d = json::Document::Lire(q.corps);
  const auto r = d->Racine();
  Envoi e;
  e.systeme = r.Membre("messages").Element(0).Membre("content").Texte();
  EXPECT_EQ(r.Membre("messages").Element(0).Membre("role").Texte(), "system");
  EXPECT_EQ(r.Membre("messages").Element(1).Membre("role").Texte(), "user");
  EXPECT_EQ(r.Membre("messages").Taille(), 2u);
  e.utilisateur = r.Membre("messages").Element(1).Membre("content").Texte();
  e.jetons = r.Membre("max_tokens").Entier();
  // An absent format gives "", which differs from the raw JSON text of one that was sent.
  e.format = r.Membre("response_format").Existe() ? r.Membre("response_format").Brut() : "";
  e.temperature = r.Membre("temperature").Flottant().value_or(0);
  EXPECT_EQ(q.entetes.at("content-type"), "application/json");
  EXPECT_EQ(q.entetes.at("authorization"), "Bearer gsk_a");
  return e;
}

Agent agent(std::string id, std::string nom, std::string dossier) {
  return essai::UnAgent(std::move(id), std::move(nom), std::move(dossier));
}

TEST_F(Assistant, LesTroisTravauxEtCeQuIlsEnvoient) {
  cles("gsk_a\n");
  groq.Prevoir(cheminGroq, {200, ReponseChat("Crée le fichier notes.md")});
  groq.Prevoir(cheminGroq, {200, ReponseChat("non, pas oui")});
  // Agent "z" is not in the list given to Repartir, so its task must be missing from the result.
  groq.Prevoir(cheminGroq, {200, ReponseChat(R"({"taches":[{"agent":"b","consigne":"teste l'API"},)"
                                             R"({"agent":"z","consigne":"perdu"}]})")});
  const std::vector<Agent> agents{agent("a", "Léa", "/web"), agent("b", "Max", "/api")};

  EXPECT_EQ(ia->Reformuler(Contexte::Dans(genereux), " euh crée le fichier notes ", "nouveau", "Léa"),
            "Crée le fichier notes.md");
  // The result is the choice as it was offered, not the sentence the model wrote.
  EXPECT_EQ(ia->Suggerer(Contexte::Dans(genereux), "On continue ?", {"Oui", "Non"}, "l1\nl2", "/web"), "Oui");
  EXPECT_EQ(ia->Repartir(Contexte::Dans(genereux), "teste tout", agents, false),
            (std::map<std::string, std::string>{{"b", "teste l'API"}}));

  const auto q = groq.Recues();
  ASSERT_EQ(q.size(), 3u);
  // In the order of the calls above. Only Repartir asks for a JSON object, and the dictation is
  // sent without its outer spaces.
  const struct {
    Envoi attendu;
  } cas[] = {
      {{detail::PromptReformuler("nouveau", "Léa"), "euh crée le fichier notes", 1024, "", 0.2}},
      {{detail::PromptSuggerer("/web", {"Oui", "Non"}), detail::TexteSuggerer("On continue ?", "l1\nl2"), 300, "",
        0.2}},
      {{detail::PromptRepartir(agents, false), "teste tout", 2048, R"({"type":"json_object"})", 0.2}},
  };
  for (std::size_t k = 0; k < q.size(); ++k) {
    const Envoi e = lire(q[k]);
    EXPECT_EQ(q[k].chemin, cheminGroq);
    EXPECT_EQ(e.systeme, cas[k].attendu.systeme) << k;
    EXPECT_EQ(e.utilisateur, cas[k].attendu.utilisateur) << k;
    EXPECT_EQ(e.jetons, cas[k].attendu.jetons) << k;
    EXPECT_EQ(e.format, cas[k].attendu.format) << k;
    EXPECT_EQ(e.temperature, 0.2) << k;
  }
}

TEST_F(Assistant, RepliQuandAucunModeleNeRepond) {
  const std::vector<Agent> trois{agent("a", "A", "/a"), agent("b", "B", "/b"), agent("c", "C", "/c")};
  using Carte = std::map<std::string, std::string>;
  EXPECT_EQ(ia->Reformuler(Contexte::Dans(genereux), "   ", "nouveau", ""), "");
  EXPECT_TRUE(local.Recues().empty());  // blank dictation: no model asked
  EXPECT_EQ(ia->Repartir(Contexte::Dans(genereux), "tout", {}, true), Carte{});
  EXPECT_TRUE(local.Recues().empty());

  // From here on no key is stored and no local reply is planned, so each job shows its own
  // fallback: the trimmed text, nothing, or the default split.
  EXPECT_EQ(ia->Reformuler(Contexte::Dans(genereux), " fais ça\n", "", ""), "fais ça");
  EXPECT_EQ(ia->Suggerer(Contexte::Dans(genereux), "Q", {"Oui"}, "", "/a"), std::nullopt);
  EXPECT_EQ(ia->Repartir(Contexte::Dans(genereux), "tout", trois, false), (Carte{{"a", "tout"}}));
  EXPECT_EQ(ia->Repartir(Contexte::Dans(genereux), "tout", trois, true),
            (Carte{{"a", "tout"}, {"b", "tout"}, {"c", "tout"}}));

  // An answer without a usable task falls back the same way.
  cles("gsk_a\n");
  // The exchange succeeds but its text is not JSON, so the whole request goes to the first agent,
  // as if no model had answered.
  groq.Prevoir(cheminGroq, {200, ReponseChat("pas du JSON")});
  EXPECT_EQ(ia->Repartir(Contexte::Dans(genereux), "tout", trois, false), (Carte{{"a", "tout"}}));
}

}  // namespace
}  // namespace tovani::ia
