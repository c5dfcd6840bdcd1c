#include <gtest/gtest.h>

#include "agents/ecrans_test.h"
#include "agents/lecture.h"

namespace tovani::agents {
namespace {

struct CasPret {
  const char* fichier;
  bool pret;
};

class PretEcrans : public testing::TestWithParam<CasPret> {};

TEST_P(PretEcrans, ReconnaitLInvite) { EXPECT_EQ(Pret(test::Ecran(GetParam().fichier)), GetParam().pret); }

INSTANTIATE_TEST_SUITE_P(Ecrans, PretEcrans,
                         testing::Values(CasPret{"vide.txt", false}, CasPret{"confiance.txt", false},
                                         CasPret{"accueil-auto.txt", true}, CasPret{"accueil-manuel.txt", true},
                                         CasPret{"accueil-statut.txt", true}, CasPret{"accueil-edits.txt", true},
                                         CasPret{"accueil-plan.txt", true}, CasPret{"accueil-bypass.txt", true}));

TEST(Pret, MarquesDesVersionsPrecedentes) {
  for (const char* ecran : {"╭───╮\n│ > Try \"fix lint errors\" │\n", "  ? for shortcuts\n", "│ > \n"}) {
    EXPECT_TRUE(Pret(ecran)) << ecran;
  }
}

// The input box between the last two rules; a withdrawn prompt or a paste of
// several lines reads back whole, an empty box as empty, a dialog as none.
TEST(Saisie, LeTexteEntreLesDeuxRegles) {
  std::string r;
  for (int i = 0; i < 60; ++i) r += "─";
  const auto boite = [&](const std::string& lignes) {
    return " ▐▛███▜▌   Claude Code v2.1.353\n\n❯ bonjour\n\n● Bien reçu.\n\n" + r + "\n" + lignes + "\n" + r +
           "\n  Opus 4.5 · statut\n  ⏵⏵ auto mode on (shift+tab to cycle)\n\n";
  };
  struct Cas {
    std::string ecran;
    std::optional<std::string> saisie;
  };
  const std::vector<Cas> cas{
      {test::Ecran("accueil-statut.txt"), ""},
      {test::Ecran("erreur-api.txt"), ""},
      {boite("❯\u00A0travail lent"), "travail lent"},
      {boite("❯\u00A0travail lent   "), "travail lent"},
      {boite("❯\u00A0premier\n  second\n\u00A0 "), "premier\nsecond"},
      {boite("❯\u00A0"), ""},
      {test::Ecran("permission-bash.txt"), std::nullopt},
      {test::Ecran("confiance.txt"), std::nullopt},
      {test::Ecran("vide.txt"), std::nullopt},
      // A short run of rules is a drawing, not the box.
      {"───\n❯\u00A0x\n───\n", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(Saisie(c.ecran), c.saisie) << c.ecran;
}

}  // namespace
}  // namespace tovani::agents
