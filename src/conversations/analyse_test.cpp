/*
 * Checks how transcript lines become chat messages by feeding JSON lines to analyserLigne and
 * comparing the outcome with a flattened text form. The lines of one Analyse share a tool memory
 * and a to-do state, so a result can name the tool an earlier line called. The utilisateur and
 * assistant helpers wrap raw JSON content in a minimal line, while the essai constants supply
 * fuller ones. Identifiers, dates and to-do state do not appear in the flattened form, so they get
 * their own checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conversations/essai_test.h"
#include "conversations/interne.h"

namespace tovani::conversations::detail {
namespace {

using essai::Courts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Lines analysed in order with one tool memory, as the reader does.
struct Analyse {
  // Filled by tool_use blocks and looked up by tool_use_id, so the call must be analysed before
  // its result.
  Outils outils;
  EtatTodo todo;
  std::vector<MessageChat> Lignes(std::initializer_list<std::string_view> lignes) {
    std::vector<MessageChat> r;
    for (auto l : lignes) analyserLigne(l, outils, todo, r);
    return r;
  }
};

// contenu is pasted in as raw JSON, so a text must bring its own quotes and escapes.
std::string utilisateur(std::string_view contenu) {
  return R"({"type":"user","isSidechain":false,"uuid":"u1","message":{"role":"user","content":)" +
         std::string(contenu) + "}}";
}
std::string assistant(std::string_view contenu) {
  return R"({"type":"assistant","uuid":"a1","message":{"role":"assistant","content":)" + std::string(contenu) + "}}";
}

TEST(AnalyserLigne, UnTourCompletDeClaudeCode) {
  Analyse a;
  // Six lines give five messages: the call line yields two, the duration and snapshot lines none.
  auto ms = a.Lignes({essai::lignePrompt, essai::ligneAppel, essai::ligneResultat, essai::ligneDuree,
                      essai::ligneInstantane, essai::ligneReponse});
  // The call's description becomes its text, and the line feed inside its command becomes a space
  // in the detail.
  EXPECT_THAT(Courts(ms), ElementsAre("utilisateur|bonjour|||", "assistant|Je regarde.|||",
                                      "outil|Liste les fichiers|Bash|ls -la wc -l *.go|",
                                      "resultat|ls: cannot access '*.go'|Bash|ls -la wc -l *.go|erreur",
                                      "assistant|C'est fait : le test passe.|||"));
  ASSERT_EQ(ms.size(), 5u);
  EXPECT_EQ(ms[0].ID, "1ff5f476-0c1e-4b8e-9a57-0d3c1f0e2a11-0");
  EXPECT_EQ(ms[1].ID, "2a7c0d4e-5b1f-4c2a-8e3d-6f9a0b1c2d3e-0");
  // Both messages of one line share its uuid; the suffix is the message's rank, here 1 for the
  // tool call after the text.
  EXPECT_EQ(ms[2].ID, "2a7c0d4e-5b1f-4c2a-8e3d-6f9a0b1c2d3e-1");
  ASSERT_TRUE(ms[2].Date);
  EXPECT_EQ(ms[2].Date->Texte(), "2026-12-20T22:59:40.012Z");
}

TEST(AnalyserLigne, ContenusDesUtilisateurs) {
  struct Cas {
    std::string contenu;
    // An empty list means that the content must show nothing.
    std::vector<std::string> attendu;
  };
  // Reminders are cut out before trimming, so the second case leaves "merci". Command tags join
  // into "/compact fast", and empty shell output tags give no message. The interruption sent as a
  // plain string stays the user's, while the one in a text block becomes a system message.
  const Cas cas[] = {
      {R"("<system-reminder>rappel</system-reminder>")", {}},
      {R"("  <system-reminder>x</system-reminder> merci ")", {"utilisateur|merci|||"}},
      {R"("<command-name>/compact</command-name><command-args>fast</command-args>")", {"utilisateur|/compact fast|||"}},
      {R"("[Request interrupted by user]")", {"utilisateur|[Request interrupted by user]|||"}},
      {R"([{"type":"text","text":"[Request interrupted by user for tool use]"}])", {"systeme|Interrompu par Quimo|||"}},
      {R"([{"type":"text","text":"regarde"},{"type":"image","source":{"type":"base64","data":"iVBO"}}])",
       {"utilisateur|regarde|||", "utilisateur|[image]|||"}},
      {R"([{"type":"text","text":"<bash-input>git status</bash-input>"}])", {"utilisateur|!git status|||"}},
      {R"([{"type":"text","text":"<bash-stdout></bash-stdout><bash-stderr></bash-stderr>"}])", {}},
      {R"([{"type":"document"},{"type":"text","text":" "}])", {}},
      {R"({"texte":"ni chaîne ni liste"})", {}},
  };
  for (const auto& c : cas) {
    // A new state for each case, so no tool or to-do list leaks into the next.
    Analyse a;
    EXPECT_EQ(Courts(a.Lignes({utilisateur(c.contenu)})), c.attendu) << c.contenu;
  }
}

TEST(AnalyserLigne, ContenusDeLAssistant) {
  struct Cas {
    std::string contenu;
    std::vector<std::string> attendu;
  };
  // A plain string of spaces is kept as it is, but a blank text block is dropped. For the detail,
  // an empty file_path gives way to pattern, command wins over file_path, and a description that
  // is a number is passed over for prompt. A call without a name shows as "Outil".
  const Cas cas[] = {
      {R"("   ")", {"assistant|   |||"}},
      {R"("")", {}},
      {R"([{"type":"text","text":"  \n "}])", {}},
      {R"([{"type":"thinking","thinking":"hmm"},{"type":"text","text":"**Fait**"}])", {"assistant|**Fait**|||"}},
      {R"([{"type":"image","source":{}}])", {}},
      {R"([{"type":"tool_use","id":"t1","input":{}}])", {"outil||Outil||"}},
      {R"([{"type":"tool_use","id":"t1","name":"Grep","input":{"pattern":"TODO","file_path":""}}])",
       {"outil||Grep|TODO|"}},
      {R"([{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/a.go","command":"cat /a.go"}}])",
       {"outil||Read|cat /a.go|"}},
      {R"([{"type":"tool_use","id":"t1","name":"Task","input":{"description":7,"prompt":"Cherche"}}])",
       {"outil||Task|Cherche|"}},
      {R"([{"type":"tool_use","id":"t1","name":"TodoWrite","input":{"todos":"aucun"}}])", {"outil||TodoWrite||"}},
  };
  for (const auto& c : cas) {
    Analyse a;
    EXPECT_EQ(Courts(a.Lignes({assistant(c.contenu)})), c.attendu) << c.contenu;
  }
}

TEST(AnalyserLigne, LignesSansMessage) {
  const std::string_view lignes[] = {
      R"({"type":"user","isSidechain":true,"uuid":"s","message":{"role":"user","content":"sous-agent"}})",
      R"({"type":"user","isMeta":true,"uuid":"s","message":{"role":"user","content":"méta"}})",
      R"({"type":"user","uuid":"s"})",
      R"({"type":"user","uuid":"s","message":"texte"})",
      R"({"type":"attachment","uuid":"s","message":{"content":"pièce"}})",
      R"({"type":"permission-mode","permissionMode":"default"})",
      R"({"type":"last-prompt","lastPrompt":"bonjour"})",
      R"({"type":"user","message":{"content":"coupé)",
      "",
      "pas du json",
  };
  // Analysed one at a time, so a failure names the line that produced a message.
  for (auto l : lignes) {
    Analyse a;
    EXPECT_THAT(a.Lignes({l}), IsEmpty()) << l;
  }
}

TEST(AnalyserLigne, ErreurSynthetiqueDeLAPI) {
  Analyse a;
  auto ms = a.Lignes(
      {R"({"type":"assistant","isSidechain":false,"isApiErrorMessage":true,"uuid":"e1","timestamp":"2026-12-20T23:01:00.000Z",)"
       R"("message":{"model":"<synthetic>","role":"assistant","content":[{"type":"text","text":"API Error: Connection error."}]}})"});
  // The synthetic model and the error flag change nothing here: the text comes out as an ordinary
  // assistant message, not marked as an error.
  EXPECT_THAT(Courts(ms), ElementsAre("assistant|API Error: Connection error.|||"));
}

TEST(AnalyserLigne, UnOctetInvalideNePerdPasLaLigne) {
  Analyse a;
  // The lone byte E9 is not valid UTF-8 before a space and becomes one U+FFFD (EF BF BD); the
  // valid pair C3 A8 stays "è".
  auto ms = a.Lignes({utilisateur("\"caf\xe9 cr\xc3\xa8me\"")});
  EXPECT_THAT(Courts(ms), ElementsAre("utilisateur|caf\xef\xbf\xbd crème|||"));
}

TEST(AnalyserLigne, IdentifiantsEtDates) {
  Analyse a;
  auto ms = a.Lignes({
      R"({"type":"user","timestamp":"2026-12-20T23:59:59+01:00","message":{"content":"sans uuid"}})",
      R"({"type":"user","uuid":"u2","timestamp":"hier","message":{"content":[{"type":"tool_result","tool_use_id":"x"},{"type":"text","text":"deux"}]}})",
  });
  ASSERT_EQ(ms.size(), 3u);
  // Without a uuid the identifier is a made-up one starting with "m", still followed by the rank.
  EXPECT_TRUE(ms[0].ID.starts_with("m")) << ms[0].ID;
  EXPECT_TRUE(ms[0].ID.ends_with("-0")) << ms[0].ID;
  ASSERT_TRUE(ms[0].Date);
  // The +01:00 offset is converted to UTC, 23:59:59 becoming 22:59:59, and milliseconds are
  // written even when the source has none.
  EXPECT_EQ(ms[0].Date->Texte(), "2026-12-20T22:59:59.000Z");
  EXPECT_EQ(ms[1].ID, "u2-0");
  EXPECT_EQ(ms[2].ID, "u2-1");
  // "hier" is no timestamp: the date is left out, but the messages remain.
  EXPECT_FALSE(ms[1].Date);
  // No call with the identifier "x" was seen, so the result has neither tool nor detail.
  EXPECT_EQ(essai::Court(ms[1]), "resultat||||");
}

TEST(AnalyserLigne, ResultatsDOutils) {
  std::string long2001;
  for (int i = 0; i < 2001; ++i) long2001 += "€";
  struct Cas {
    std::string contenu, attendu;
  };
  // Blocks are joined by line feeds, an image leaving "[image]" and a tool_reference nothing; a
  // number gives an empty text. The euro sign takes 3 bytes, so 2001 of them are cut to 2000
  // characters, or 6000 bytes, plus "…".
  const Cas cas[] = {
      {R"("ok")", "ok"},
      {R"([{"type":"text","text":"ligne 1"},{"type":"image","source":{}},{"type":"tool_reference"},{"type":"text","text":"fin"}])",
       "ligne 1\n[image]\nfin"},
      {"42", ""},
      {"\"" + long2001 + "\"", long2001.substr(0, 2000 * 3) + "…"},
  };
  for (const auto& c : cas) {
    Analyse a;
    // The call comes first to register t9, from which the result takes the name "Read".
    auto ms = a.Lignes({assistant(R"([{"type":"tool_use","id":"t9","name":"Read","input":{"file_path":"/a"}}])"),
                        utilisateur(R"([{"type":"tool_result","tool_use_id":"t9","content":)" + c.contenu + "}]")});
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[1].Texte, c.attendu);
    EXPECT_EQ(ms[1].Outil, "Read");
    EXPECT_FALSE(ms[1].Erreur);
  }
}

TEST(AnalyserLigne, DetailSurUneLigneEt300Caracteres) {
  std::string long301;
  for (int i = 0; i < 301; ++i) long301 += "à";
  Analyse a;
  auto ms = a.Lignes({assistant(R"([{"type":"tool_use","id":"t","name":"Bash","input":{"command":")" + long301 +
                                R"("}},{"type":"tool_use","id":"u","name":"WebFetch","input":{"url":"a\nb"}}])")});
  ASSERT_EQ(ms.size(), 2u);
  // "à" takes 2 bytes, so the 300 characters kept out of 301 are 600 bytes.
  EXPECT_EQ(ms[0].Detail, long301.substr(0, 600) + "…");
  EXPECT_EQ(ms[1].Detail, "a b");
}

TEST(AnalyserLigne, ListeDeTaches) {
  Analyse a;
  auto ms = a.Lignes({essai::ligneTodo, essai::ligneResultatTodo});
  // The result line adds no message. Tasks in progress and pending ones both show an empty box.
  EXPECT_THAT(Courts(ms),
              ElementsAre("outil|☑ Lire le code\n☐ Corriger le test\n☐ Relancer la suite|TodoWrite|Liste des tâches|"));
  EXPECT_EQ(a.todo.tache, "Correction du test");
  // One task of three is completed: 100 / 3 gives 33, the one in progress not counting.
  EXPECT_EQ(avancement(a.todo), 33);
}

}  // namespace
}  // namespace tovani::conversations::detail
