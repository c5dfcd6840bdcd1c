/*
 * Checks that InstallerSkill writes one file per real skills folder, that a second plan is then
 * empty, and that an altered file is planned again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hooks/essai_test.h"

namespace tovani::hooks {
namespace {

using Maison = essai::Maison;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(Maison, UnSeulSkillParDossierPartage) {
  fs::create_directories(maison / "partage");
  fs::create_symlink(maison / "partage", Profil(".claude") / "skills");
  fs::create_symlink(maison / "partage", Profil(".claude-pro") / "skills");
  Profil(".claude-perso");
  // Canonical, because PlanSkill reports the resolved path of a linked folder. The next path stays
  // unresolved: that profile has no skills folder yet.
  const auto partage = fs::canonical(maison / "partage") / "tovani" / "SKILL.md";
  const auto perso = maison / ".claude-perso" / "skills" / "tovani" / "SKILL.md";

  const auto bilan = InstallerSkill(maison);

  ASSERT_TRUE(bilan.Issue);
  // ".claude" sorts first and claims the shared folder, so ".claude-pro" adds nothing.
  EXPECT_THAT(bilan.Ecrits, ElementsAre(partage, perso));
  EXPECT_EQ(Lire(partage), TexteSkill());
  EXPECT_EQ(Lire(perso), TexteSkill());
  EXPECT_THAT(PlanSkill(maison), IsEmpty());

  // A file the user changed is put back.
  Poser(perso, TexteSkill().substr(1));
  EXPECT_THAT(PlanSkill(maison), ElementsAre(perso));
}

}  // namespace
}  // namespace tovani::hooks
