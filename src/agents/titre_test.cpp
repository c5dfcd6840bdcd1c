/*
 * Checks how a title splits into task and progress, first on literal strings, then through a file
 * in a temporary home. The table tests call LireTitre directly; the TitreOngletTest fixture builds
 * the folder that TitreOnglet reads and removes it after each test.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agents/essai_commun_test.h"
#include "agents/lecture.h"

namespace tovani::agents {
namespace {

struct CasTitre {
  const char* titre;
  const char* compte;
  Titre attendu;
};

class LireTitres : public testing::TestWithParam<CasTitre> {};

TEST_P(LireTitres, Lit) { EXPECT_EQ(LireTitre(GetParam().titre, GetParam().compte), GetParam().attendu); }

// The less obvious rows: a blank first part gives progress without a task; an account name other
// than the one asked for stays in the task; a total of zero or a second slash leaves the count in
// the text. In the last row the number fits 64 bits, but a hundred times it, about 1e19, does not.
INSTANTIATE_TEST_SUITE_P(
    Cas, LireTitres,
    testing::Values(CasTitre{"mivo · Refonte du menu · 3/4", "mivo", {"Refonte du menu", 75}},
                    CasTitre{"Refonte du menu · 3/4", "pro", {"Refonte du menu", 75}},
                    CasTitre{"mivo · Refonte du menu · 3/0", "mivo", {"Refonte du menu · 3/0", std::nullopt}},
                    CasTitre{"mivo", "mivo", {std::nullopt, std::nullopt}},
                    CasTitre{"mivo · 2/3", "mivo", {"2/3", std::nullopt}},
                    CasTitre{"pro · Tests · API · 1/3", "mivo", {"pro · Tests · API", 33}},
                    CasTitre{"Tests · 1/2/3", "mivo", {"Tests · 1/2/3", std::nullopt}},
                    CasTitre{"Tests · a/3", "mivo", {"Tests · a/3", std::nullopt}},
                    CasTitre{"  · 1/4", "mivo", {std::nullopt, 25}},
                    CasTitre{" Tâche ", "mivo", {" Tâche ", std::nullopt}},
                    CasTitre{"✳ Claude Code", "mivo", {"✳ Claude Code", std::nullopt}},
                    CasTitre{"", "mivo", {std::nullopt, std::nullopt}},
                    CasTitre{"T · 99999999999999999/1", "mivo", {"T · 99999999999999999/1", std::nullopt}}));

class TitreOngletTest : public testing::Test {
 protected:
  void SetUp() override {
    maison_ = essai::dossierDEssai("tovani-titres-");
    std::filesystem::create_directories(dossier());
  }
  void TearDown() override { std::filesystem::remove_all(maison_); }
  // Must match the path TitreOnglet builds under the home it is given.
  std::filesystem::path dossier() const { return maison_ / "Developer" / "_coordination" / "titres"; }
  std::filesystem::path maison_;
};

TEST_F(TitreOngletTest, PremiereLigneDuFichierDuCompte) {
  // The spaces and the "\r" left by getline must go before the split, or neither "pro" nor "1/2"
  // would be recognised.
  std::ofstream(dossier() / "pro") << "  pro · Revue · 1/2 \r\nsuite ignorée\n";
  EXPECT_EQ(TitreOnglet("pro", maison_), (Titre{"Revue", 50}));
}

TEST_F(TitreOngletTest, IlliblePasDeTitre) {
  EXPECT_EQ(TitreOnglet("absent", maison_), Titre{});
  // A directory bearing the account's name must read like a missing file.
  std::filesystem::create_directory(dossier() / "dossier");
  EXPECT_EQ(TitreOnglet("dossier", maison_), Titre{});
}

}  // namespace
}  // namespace tovani::agents
