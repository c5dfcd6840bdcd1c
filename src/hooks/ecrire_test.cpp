/*
 * Runs the write step against a temporary home, once through Installer and once through Ecrire
 * directly. The first test follows one settings file through two rewrites with the same timestamp;
 * the second makes the middle plan of three fail and looks at what was written on either side of
 * it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hooks/essai_test.h"

namespace tovani::hooks {
namespace {

using Maison = essai::Maison;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono;

const Instant neufHeures = sys_days{year{2025} / 3 / 1} + 9h + 15min;

TEST_F(Maison, DeuxSauvegardesDansLaMemeSecondeGardentLaPremiere) {
  const std::string original = "{\"model\": \"opus\"}\n";
  const auto reglages = Profil(".claude", original) / "settings.json";

  // Both passes rewrite the file at the same instant.
  const auto bilan = Installer(essai::outil, maison, neufHeures);

  ASSERT_TRUE(bilan.Issue);
  const fs::path premiere = reglages.string() + ".avant-tovani-2025-03-01T09-15-00Z";
  // The first pass has taken the plain name, so the second moves on to n = 2.
  const fs::path seconde = premiere.string() + "-2";
  EXPECT_EQ(Lire(premiere), original);
  // The status line is planned after the hooks are written, so its backup holds the hooks but no
  // status line yet.
  EXPECT_THAT(Lire(seconde), HasSubstr("\"hooks\""));
  EXPECT_THAT(Lire(seconde), ::testing::Not(HasSubstr("statusLine")));
  EXPECT_EQ(fs::status(premiere).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The full list also shows that no ".ecriture-" file stays behind.
  EXPECT_THAT(Fichiers(), ElementsAre(fs::path(".claude/settings.json"),
                                      fs::path(".claude/settings.json.avant-tovani-2025-03-01T09-15-00Z"),
                                      fs::path(".claude/settings.json.avant-tovani-2025-03-01T09-15-00Z-2"),
                                      fs::path(".claude/skills/tovani/SKILL.md")));
}

TEST_F(Maison, UnEchecArreteLaPasse) {
  // A regular file stands where the second plan needs a folder, so that write fails.
  Poser(maison / "fichier", "pas un dossier");
  const std::vector<Plan> plans = {
      {maison / "a" / "settings.json", "{}", "{\"a\": 1}\n"},
      {maison / "fichier" / "settings.json", "{}", "{\"b\": 1}\n"},
      {maison / "c" / "settings.json", "{}", "{\"c\": 1}\n"},
  };

  const auto bilan = Ecrire(plans, neufHeures);

  EXPECT_FALSE(bilan.Issue);
  EXPECT_THAT(bilan.Ecrits, ElementsAre(plans[0].Fichier));
  EXPECT_EQ(Lire(plans[0].Fichier), plans[0].Apres);
  EXPECT_FALSE(fs::exists(plans[2].Fichier));
}

}  // namespace
}  // namespace tovani::hooks
