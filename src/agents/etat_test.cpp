/*
 * Checks the state, the question and the options that Etat reads from a screen. Every test goes
 * through Etat alone, so the line splitting, the option parsing and the trimming are checked by
 * their effect on its result. Whole screens loaded from files cover the usual displays, while
 * short texts written in the cases reach the rules on order, case and limits. Most checks are
 * tables of cases run by one test body, so a new case is a new entry. Two plain tests cover the
 * question's identifier.
 */
#include <gtest/gtest.h>

#include "agents/ecrans_test.h"
#include "agents/lecture.h"

namespace tovani::agents {
namespace {

using test::Ecran;

// The state is held by reference, so a case must name an object that outlives it, as the etats
// constants do; a temporary would dangle once the case is copied.
struct CasEcran {
  const char* fichier;
  const EtatAgent& etat;
};

class EtatEcrans : public testing::TestWithParam<CasEcran> {};

TEST_P(EtatEcrans, LitLEtatDeLEcran) {
  const auto lu = Etat(Ecran(GetParam().fichier));
  EXPECT_EQ(lu.Etat, GetParam().etat);
  // A question must come with Permission and with no other state, so both directions are checked
  // at once.
  EXPECT_EQ(lu.Question.has_value(), GetParam().etat == etats::Permission);
}

// Attend is what Etat returns when nothing matches, so the cases expecting it check that no mark
// or dialog is found by mistake.
INSTANTIATE_TEST_SUITE_P(Ecrans, EtatEcrans,
                         testing::Values(CasEcran{"vide.txt", etats::Attend},
                                         CasEcran{"accueil-auto.txt", etats::Attend},
                                         CasEcran{"accueil-manuel.txt", etats::Attend},
                                         CasEcran{"reponse.txt", etats::Attend},
                                         CasEcran{"travail.txt", etats::Travaille},
                                         CasEcran{"reessai.txt", etats::Travaille},
                                         CasEcran{"erreur-api.txt", etats::Attend},
                                         CasEcran{"limite-session.txt", etats::SansJetons},
                                         CasEcran{"limite-usage.txt", etats::SansJetons},
                                         // Today's trust prompt has no numbered options: the launch answers it.
                                         CasEcran{"confiance.txt", etats::Attend},
                                         // A reply that asks in prose is no dialog, "1.x" in it notwithstanding.
                                         CasEcran{"question-dans-reponse.txt", etats::Attend},
                                         CasEcran{"permission-bash.txt", etats::Permission},
                                         CasEcran{"permission-creer.txt", etats::Permission},
                                         CasEcran{"permission-cadre.txt", etats::Permission}));

// Both the question and its option list may be absent; either gives an empty list, so a case
// without a dialog simply expects {}.
std::vector<OptionQuestion> options(const EtatLu& lu) {
  return lu.Question && lu.Question->Options ? *lu.Question->Options : std::vector<OptionQuestion>{};
}

// nom becomes the end of the test's name, so it may hold only letters, digits and underscores and
// must be unique in its suite. texte is the trimmed text, its lines joined by newlines.
struct CasDialogue {
  const char* nom;
  const char* fichier;
  std::string texte;
  std::vector<OptionQuestion> options;
};

class EtatDialogues : public testing::TestWithParam<CasDialogue> {};

TEST_P(EtatDialogues, TexteEtOptions) {
  const auto& c = GetParam();
  const auto lu = Etat(Ecran(c.fichier));
  // Stops here when there is no question, since the next lines dereference it.
  ASSERT_TRUE(lu.Question);
  EXPECT_EQ(lu.Question->Texte, c.texte);
  EXPECT_EQ(options(lu), c.options);
}

// A dashed line of 160 characters, the width of the screen. This dash is not among the frame
// characters that dialogue trims, so the line stays in the question's text.
std::string pointilles() {
  std::string p;
  for (int i = 0; i < 160; ++i) p += "╌";
  return p;
}

// In the first case options 1 and 2 become "oui" and "toujours", option 3 keeps its digit, and
// option 4 is "non" through its label. In the second, option 3 begins with "No", so it is "non"
// rather than "3". None expects an added "Non", since each dialog already offers a refusal.
INSTANTIATE_TEST_SUITE_P(
    Ecrans, EtatDialogues,
    testing::Values(
        CasDialogue{"DeCommande", "permission-bash.txt",
                    "Bash command\nls -la /home/u/proj\nList files in the project folder\nDo you want to proceed?",
                    {{"oui", "Yes"},
                     {"toujours", "Yes, and always allow access to proj/ from this project"},
                     {"3", "Yes, and switch to auto mode · auto mode handles these prompts for you"},
                     {"non", "No"}}},
        CasDialogue{"DeCreation", "permission-creer.txt",
                    "Create file\nhello.txt\n" + pointilles() + "\n1 bonjour\n" + pointilles() +
                        "\nDo you want to create hello.txt?",
                    {{"oui", "Yes"},
                     {"toujours", "Yes, and switch to accept edits (shift+tab)"},
                     {"non", "No, and tell Claude what to do differently (esc)"}}},
        // The frame's top line trims to nothing and is dropped.
        CasDialogue{"Encadre", "permission-cadre.txt", "Do you trust the files in this folder?",
                    {{"oui", "Yes, proceed"}, {"non", "No, exit"}}}),
    [](const auto& info) { return std::string(info.param.nom); });

TEST(Etat, DialogueDeCommandeEstUnePermission) {
  const auto lu = Etat(Ecran("permission-bash.txt"));
  ASSERT_TRUE(lu.Question);
  EXPECT_EQ(lu.Question->Type, "permission");
  // The identifier depends on the text alone: a change in the options only would keep it.
  EXPECT_EQ(lu.Question->ID, hachage(lu.Question->Texte));
}

TEST(Etat, MemeDialogueMemeIdentifiant) {
  // The reply scrolled the lines above away: the question keeps its identifier
  // as long as its own text is the same.
  auto ecran = Ecran("permission-bash.txt");
  // Two blank lines on top push every line down by two, and two bytes cut from the end keep the
  // length. The lines above the question are counted from the question itself, and blank ones are
  // dropped, so the text and its hash do not change.
  auto decale = "\n\n" + ecran.substr(0, ecran.size() - 2);
  EXPECT_EQ(Etat(ecran).Question->ID, Etat(decale).Question->ID);
}

// An empty texte means that the text is not checked, not that it should be empty; the state and
// the options are compared in every case.
struct CasTexte {
  const char* nom;
  std::string ecran;
  const EtatAgent& etat;
  std::vector<OptionQuestion> options;
  std::string texte;
};

class EtatTextes : public testing::TestWithParam<CasTexte> {};

TEST_P(EtatTextes, Lit) {
  const auto& c = GetParam();
  const auto lu = Etat(c.ecran);
  EXPECT_EQ(lu.Etat, c.etat);
  EXPECT_EQ(options(lu), c.options);
  if (!c.texte.empty()) {
    ASSERT_TRUE(lu.Question);
    EXPECT_EQ(lu.Question->Texte, c.texte);
  }
}

// SeptLignesAuPlus has its question at index 8, so the text starts at 8 - 6 = 2, the line "c".
// QuestionEnTroisiemeLigne has only two lines above, so it starts at 0 and loses the blank one. In
// LaDerniereQuestionCompte the older "1. Yes" is part of the text, but only the option below the
// last question counts. In ChiffreUnicode the digit is two bytes long and is kept as the value.
// TravailAvantDialogue and DialogueAvantLimite hold two marks each and fix which one wins.
INSTANTIATE_TEST_SUITE_P(
    Cas, EtatTextes,
    testing::Values(
        CasTexte{"TravailAvantDialogue",
                 " Do you want to proceed?\n ❯ 1. Yes\n   2. No\n  ⏵⏵ auto mode on · esc to interrupt\n",
                 etats::Travaille, {}, ""},
        CasTexte{"InterruptionEnFrancais", "✽ Réflexion…\n  ÉCHAP POUR INTERROMPRE\n", etats::Travaille, {}, ""},
        CasTexte{"NonPlutotQueToujours", "Do you want to edit a.txt?\n1. Yes\n2. No\n", etats::Permission,
                 {{"oui", "Yes"}, {"non", "No"}}, "Do you want to edit a.txt?"},
        CasTexte{"NonAjoute", "Do you want to run it?\n❯ 1. Yes\n  2. Yes, always\n", etats::Permission,
                 {{"oui", "Yes"}, {"toujours", "Yes, always"}, {"non", "Non"}}, ""},
        CasTexte{"ChiffreUnicode", "Do you want to run it?\n> 1. Yes\n> ٣. Later\n", etats::Permission,
                 {{"oui", "Yes"}, {"٣", "Later"}, {"non", "Non"}}, ""},
        CasTexte{"SeptLignesAuPlus", "a\nb\nc\nd\ne\nf\ng\nh\nDo you want to go?\n1. Yes\n", etats::Permission,
                 {{"oui", "Yes"}, {"non", "Non"}}, "c\nd\ne\nf\ng\nh\nDo you want to go?"},
        CasTexte{"QuestionEnTroisiemeLigne", "│ Tool │\n\nDo you want to go?\n1. Yes\n", etats::Permission,
                 {{"oui", "Yes"}, {"non", "Non"}}, "Tool\nDo you want to go?"},
        CasTexte{"LaDerniereQuestionCompte",
                 "Do you want to read?\n1. Yes\n● Done\nDo you want to write b?\n  1. Yes\n", etats::Permission,
                 {{"oui", "Yes"}, {"non", "Non"}}, "Do you want to read?\n1. Yes\n● Done\nDo you want to write b?"},
        CasTexte{"SansOptionsPasDeDialogue", "Do you want to proceed?\n\n  ⏵⏵ auto mode on\n", etats::Attend, {}, ""},
        CasTexte{"OptionsAuDessusSeulement", "1. Yes\nDo you want to proceed?\n", etats::Attend, {}, ""},
        CasTexte{"CasseDeLaQuestion", "do you want to proceed?\n1. Yes\n", etats::Attend, {}, ""},
        CasTexte{"SansOptionsAvecLimite", "Do you want to wait?\nYou've HIT YOUR USAGE LIMIT\n", etats::SansJetons,
                 {}, ""},
        CasTexte{"DialogueAvantLimite", "Usage limit reached\nDo you want to switch?\n1. Yes\n", etats::Permission,
                 {{"oui", "Yes"}, {"non", "Non"}}, ""}),
    [](const auto& info) { return std::string(info.param.nom); });

}  // namespace
}  // namespace tovani::agents
