/*
 * Checks which entries of a home folder Profils returns: names are filtered, folders alone are
 * kept, and the result is sorted by name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hooks/essai_test.h"

namespace tovani::hooks {
namespace {

using Maison = essai::Maison;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(Maison, ProfilsSansRetiresNiVerrous) {
  for (auto nom : {".claude-pro", ".claude", ".claude-vieux.retire-20250301-091500", ".claude-perso.lock",
                   ".claudette", "claude", ".config"}) {
    fs::create_directories(maison / nom);
  }
  // This name passes the filter, so only the directory test excludes it; ".claude.json" already
  // fails on its name.
  Poser(maison / ".claude-fichier", "pas un dossier");
  Poser(maison / ".claude.json", "{}");

  EXPECT_THAT(Profils(maison), ElementsAre(maison / ".claude", maison / ".claude-pro"));
}

TEST_F(Maison, MaisonIllisibleSansProfil) {
  // Opening the iterator fails here, and the error code yields an empty list without throwing.
  EXPECT_THAT(Profils(maison / "absente"), IsEmpty());
  Poser(maison / "fichier", "x");
  EXPECT_THAT(Profils(maison / "fichier"), IsEmpty());
}

}  // namespace
}  // namespace tovani::hooks
