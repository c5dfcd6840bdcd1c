/*
 * Checks the request builders, reply readers and prompts by calling them on literal strings and
 * comparing the results, with no exchange over the network. Most tests walk a local table and
 * print the failing input or mode; since they use EXPECT, one bad row does not hide the next. The
 * main prompts are compared word for word, so a change of wording in the code has to be made here
 * as well. UnAgent, from the shared test header, builds the agents used by the distribution tests.
 */
#include "ia/coeur.h"

#include <gtest/gtest.h>

#include "ia/essai_serveur_test.h"

namespace tovani::ia::detail {
namespace {

using essai::UnAgent;

// The rows cover Windows line ends, whose "\r" goes with the trimming, a comment set off by
// spaces, a last key without a line break, and files that hold no key at all.
TEST(FichierCles, LignesRogneesSansCommentairesNiBlancs) {
  const struct {
    std::string_view texte;
    std::vector<std::string> cles;
  } cas[] = {
      {"# mes clés\n\n  gsk_un  \n", {"gsk_un"}},
      {"gsk_un\r\ngsk_deux\r\n", {"gsk_un", "gsk_deux"}},
      {"  # commentaire décalé\n\t\ngsk_trois", {"gsk_trois"}},
      {"", {}},
      {"\n \n#\n", {}},
  };
  for (const auto& c : cas) EXPECT_EQ(LireCles(c.texte), c.cles) << c.texte;
}

// Besides plain removal, these rows pin the edges: a block over several lines, two blocks in one
// reply, and nothing left after cleaning. Spaces around a removed block stay, which is why "avant
// " keeps its space before "milieu".
TEST(Reflexion, BlocsRetiresPuisRognes) {
  const struct {
    std::string_view reponse, attendu;
  } cas[] = {
      {"<think>je réfléchis</think>OK", "OK"},
      {"<think>seulement</think>", ""},
      {"<think>\nligne 1\nligne 2\n</think>\n  Fais ceci  \n", "Fais ceci"},
      {"avant <think>a</think>milieu<think>b\nc</think> après", "avant milieu après"},
      {"<think>a<think>b</think>c</think>d", "c</think>d"},  // the shortest block only
      {"<think> jamais fermé", "<think> jamais fermé"},
      {"  rien à retirer\n", "rien à retirer"},
  };
  // In the nested row the block ends at the first closing tag, so the outer closing tag survives
  // as ordinary text.
  for (const auto& c : cas) EXPECT_EQ(Nettoyer(c.reponse), c.attendu) << c.reponse;
}

TEST(Requete, CorpsSelonLeTravail) {
  EXPECT_EQ(CorpsChat("m", "sys", "fais <ça>", 300, false),
            R"({"model":"m","temperature":0.2,"max_tokens":300,"messages":[{"role":"system","content":"sys"},)"
            R"({"role":"user","content":"fais \u003cça\u003e"}]})");
  EXPECT_EQ(CorpsChat("m", "s", "u", 2048, true),
            R"({"model":"m","temperature":0.2,"max_tokens":2048,"messages":[{"role":"system","content":"s"},)"
            R"({"role":"user","content":"u"}],"response_format":{"type":"json_object"}})");
  // Without a limit the max_tokens key is absent, not null.
  EXPECT_EQ(CorpsChat("local", "s", "u", std::nullopt, false),
            R"({"model":"local","temperature":0.2,"messages":[{"role":"system","content":"s"},)"
            R"({"role":"user","content":"u"}]})");
}

// Only the first choice is read, even when a second one has content. Key names match whatever
// their case. Content that is a number, missing, or empty once its reasoning block is gone gives
// none, just like an error object or text that is not JSON.
TEST(Reponse, PremierChoixNettoye) {
  const struct {
    std::string_view corps;
    std::optional<std::string> attendu;
  } cas[] = {
      {R"({"choices":[{"message":{"content":" OK "}},{"message":{"content":"non"}}]})", "OK"},
      {R"({"CHOICES":[{"Message":{"Content":"casse"}}]})", "casse"},
      {R"({"choices":[{"message":{"content":"<think>x</think>"}}]})", std::nullopt},
      {R"({"choices":[]})", std::nullopt},
      {R"({"choices":[{"message":{}}]})", std::nullopt},
      {R"({"choices":[{"message":{"content":12}}]})", std::nullopt},
      {R"({"error":{"message":"quota"}})", std::nullopt},
      {"pas du json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(LireChat(c.corps), c.attendu) << c.corps;
}

// List order decides: "qwen3:8b" wins over "llama3" because it comes first. Entries with no "name"
// or an empty one are stepped over and do not end the search, so "mistral" is still found in third
// place. A "models" value that is not a list gives an empty name.
TEST(ModelesLocaux, LePremierQuiNEstPasUnPlongement) {
  const struct {
    std::string_view corps, attendu;
  } cas[] = {
      {R"({"models":[{"name":"nomic-embed-text"},{"name":"qwen3:8b"},{"name":"llama3"}]})", "qwen3:8b"},
      {R"({"models":[{"name":"nomic-embed-text"},{"name":"mxbai-embed-large"}]})", ""},
      {R"({"models":[]})", ""},
      {R"({"models":[{"nom":"x"},{"name":""},{"name":"mistral"}]})", "mistral"},
      {R"({"models":"mistral"})", ""},
      {"<html>", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(PremierModele(c.corps), c.attendu) << c.corps;
}

// 201 is listed to show that only 200 counts as an answer, and 0 to show that a transport error
// ends the attempt instead of trying the next key.
TEST(Rotation, SuiteSelonLeStatut) {
  const std::pair<long, Suite> cas[] = {
      {200, Suite::Reponse},       {401, Suite::CleSuivante}, {403, Suite::CleSuivante},
      {429, Suite::CleSuivante},   {404, Suite::ModeleSuivant}, {0, Suite::Abandon},
      {500, Suite::Abandon},       {400, Suite::Abandon},     {201, Suite::Abandon},
      {503, Suite::Abandon},
  };
  for (const auto& [statut, suite] : cas) EXPECT_EQ(Decider(statut), suite) << statut;
}

TEST(Prompts, DicteeSelonLeModeEtLeNom) {
  // One prompt is checked in full; the table below then looks only at the part that changes with
  // the mode and the name.
  EXPECT_EQ(PromptReformuler("nouveau", "Léa"),
            "Tu transformes une dictée vocale en consigne écrite pour un agent de code (Claude Code) nommé « Léa ».\n"
            "La consigne lance un nouvel agent : elle doit dire le but, le dossier ou le projet s'il est cité, et ce "
            "qui est attendu à la fin.\n"
            "Règles : garde la langue de la dictée (en général le français) et le tutoiement ; corrige les fautes de "
            "reconnaissance vocale ; enlève les hésitations et répétitions ; garde tous les détails, noms, chiffres "
            "et chemins ; n'invente rien ; pas de tiret cadratin ; pas de titre, pas de guillemets autour, pas "
            "d'introduction. Réponds uniquement par la consigne.");
  // The fragments run across the joins: from the end of the first sentence, with or without a
  // name, to the context line. "Nouveau" with a capital is not a known mode and gets the same line
  // as an empty one.
  const struct {
    std::string_view mode, nom, debut;
  } cas[] = {
      {"interrompre", "",
       "Tu transformes une dictée vocale en consigne écrite pour un agent de code (Claude Code).\nLa consigne "
       "interrompt un agent qui travaille : elle doit être courte et dire exactement quoi faire maintenant.\nRègles"},
      {"", "x", "(Claude Code) nommé « x ».\nLa consigne est écrite dans la conversation d'un agent qui attend.\n"},
      {"Nouveau", "", "(Claude Code).\nLa consigne est écrite dans la conversation d'un agent qui attend.\n"},
  };
  for (const auto& c : cas) {
    EXPECT_NE(PromptReformuler(c.mode, c.nom).find(c.debut), std::string::npos) << c.mode;
  }
}

TEST(Prompts, SuggestionAvecEtSansChoix) {
  // The two halves are common to both prompts; the sentence listing the choices goes between them,
  // and only when there are choices.
  constexpr std::string_view debut =
      "Tu aides l'utilisateur à répondre vite à un agent de code (Claude Code) qui travaille dans /src/app. Propose "
      "la réponse que l'utilisateur donnerait, en français, en une phrase courte, sans politesse ni explication. ";
  constexpr std::string_view fin =
      "Si la demande est risquée (supprimer, publier, payer, envoyer à quelqu'un), propose de refuser ou de demander "
      "une précision.";
  EXPECT_EQ(PromptSuggerer("/src/app", {}), std::string(debut) + std::string(fin));
  EXPECT_EQ(PromptSuggerer("/src/app", {"Oui", "Non"}),
            std::string(debut) + "Réponds uniquement par l'un de ces choix, recopié exactement : Oui | Non. " +
                std::string(fin));

  std::string ecran;
  // The last line has no line break on purpose: one more would add an empty 71st line, and the
  // kept part would start at "ligne 12".
  for (int k = 1; k <= 70; ++k) ecran += "ligne " + std::to_string(k) + (k < 70 ? "\n" : "");
  const std::string texte = TexteSuggerer("On continue ?", ecran);
  EXPECT_TRUE(texte.starts_with("Question de l'agent :\nOn continue ?\n\nFin de son écran :\nligne 11\nligne 12\n"));
  EXPECT_TRUE(texte.ends_with("\nligne 70"));
  // A screen shorter than the limit passes through whole.
  EXPECT_EQ(TexteSuggerer("Q", "court"), "Question de l'agent :\nQ\n\nFin de son écran :\ncourt");
}

// In the first row both choices occur and "Oui" wins by its place in the list, though "non" comes
// first in the reply. The "écraser" row needs Unicode case folding, as an ASCII comparison would
// miss the accented capital. With no match, or no choices, the reply comes back unchanged.
TEST(Suggestion, LePremierChoixPresentDansLaReponse) {
  const std::vector<std::string> ouiNon{"Oui", "Non"};
  const struct {
    std::string reponse;
    std::vector<std::string> choix;
    std::string attendu;
  } cas[] = {
      {"non, pas oui", ouiNon, "Oui"},
      {"NON merci", ouiNon, "Non"},
      {"je ne sais pas", ouiNon, "je ne sais pas"},
      {"Je dirais écraser le fichier", {"Garder", "Écraser"}, "Écraser"},
      {"Lance les tests", {}, "Lance les tests"},
  };
  for (const auto& c : cas) EXPECT_EQ(ChoisirReponse(c.reponse, c.choix), c.attendu) << c.reponse;
}

TEST(Repartition, PromptAvecLesAgentsEtLeursTaches) {
  // The second agent has an empty task, so its line must stop after the folder, without the "tâche
  // en cours" part.
  const std::vector<Agent> agents{UnAgent("tovani-mivo-1", "Léa", "/src/web", "refaire le menu"),
                                  UnAgent("tovani-mivo-2", "Max", "/src/api", "")};
  const std::string attendu =
      "Tu répartis la demande de l'utilisateur entre des agents Claude Code qui travaillent sur son ordinateur. "
      "Découpe la demande en tâches indépendantes et donne-les aux agents les plus adaptés (dossier), sans en utiliser "
      "plus que nécessaire. Chaque consigne est autonome, précise, en français, à l'impératif, avec le dossier si "
      "utile. Réponds uniquement en JSON : {\"taches\": [{\"agent\": \"<id>\", \"consigne\": \"<texte>\"}]}.\n"
      "Agents :\n"
      "- id tovani-mivo-1 : Léa, dossier /src/web, tâche en cours : refaire le menu\n"
      "- id tovani-mivo-2 : Max, dossier /src/api";
  EXPECT_EQ(PromptRepartir(agents, false), attendu);
  // The searched text includes the end of the sentence before and the start of the one after, so
  // it also checks the spaces where the alternative sentence is inserted.
  EXPECT_NE(PromptRepartir(agents, true).find("ordinateur. Donne une consigne à CHAQUE agent de la liste. Chaque"),
            std::string::npos);
}

// The first row combines three rules: the unknown agent "x" is dropped, the blank task for "b"
// creates no entry, and the two tasks for "a" are joined in order. Key case and extra keys do not
// matter. A bare array, a list of the wrong type and plain prose all give an empty map.
TEST(Repartition, TachesLuesPourLesAgentsConnus) {
  const std::vector<Agent> agents{UnAgent("a", "A", "/a"), UnAgent("b", "B", "/b")};
  using Carte = std::map<std::string, std::string>;
  const struct {
    std::string_view reponse;
    Carte attendu;
  } cas[] = {
      {R"({"taches":[{"agent":"a","consigne":"un"},{"agent":"x","consigne":"inconnu"},{"agent":"b","consigne":""},)"
       R"({"agent":"a","consigne":"deux"}]})",
       Carte{{"a", "un\ndeux"}}},
      {R"({"Taches":[{"AGENT":"b","Consigne":"trois"}],"autre":1})", Carte{{"b", "trois"}}},
      {R"({"taches":[]})", Carte{}},
      {R"({"taches":"a"})", Carte{}},
      {R"([{"agent":"a","consigne":"un"}])", Carte{}},
      {"voici les tâches : ...", Carte{}},
  };
  for (const auto& c : cas) EXPECT_EQ(LireRepartition(c.reponse, agents), c.attendu) << c.reponse;

  const std::vector<Agent> trois{UnAgent("a", "A", "/a"), UnAgent("b", "B", "/b"), UnAgent("c", "C", "/c")};
  // Three agents tell the two modes apart: the first alone gets the request, or all of them get
  // the same text.
  EXPECT_EQ(RepartitionParDefaut("tout", trois, false), (Carte{{"a", "tout"}}));
  EXPECT_EQ(RepartitionParDefaut("tout", trois, true), (Carte{{"a", "tout"}, {"b", "tout"}, {"c", "tout"}}));
  // The empty list is tried with tous set, where no agent means no entry.
  EXPECT_EQ(RepartitionParDefaut("tout", {}, true), Carte{});
}

}  // namespace
}  // namespace tovani::ia::detail
