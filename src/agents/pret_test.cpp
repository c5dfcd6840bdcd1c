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

}  // namespace
}  // namespace tovani::agents
