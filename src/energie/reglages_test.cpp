// "reglages.json": defaults for what is missing, bounds on what the user sets.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "energie/energie.h"
#include "energie/interne.h"

namespace tovani::energie {
namespace {

namespace fs = std::filesystem;

// Each test works in a directory of its own, removed afterwards with its contents, so no saved
// setting leaks from one test into the next.
class Reglages : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char modele[] = "/tmp/tovani-reglages-XXXXXX";
    dossier = ::mkdtemp(modele);
  }
  void TearDown() override { fs::remove_all(dossier); }
  void ecrire(const std::string& texte) { std::ofstream(dossier / nomReglages) << texte; }
  std::string lu() {
    std::ifstream f(dossier / nomReglages);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  fs::path dossier;
};

TEST_F(Reglages, DefautsPourCeQuiManque) {
  struct Cas {
    const char* contenu;  // nullptr: no file
    bool antiVeille;
    std::int64_t seuil;
  } cas[] = {
      {nullptr, false, 10},
      {"pas du json", false, 10},
      {R"({"antiVeille":true})", true, 10},
      {R"({"antiVeille":true,"seuilArret":0})", true, 10},
      {R"({"seuilArret":25})", false, 25},
      {R"({"SeuilArret":80,"inconnu":1})", false, 80},  // saved values are used as they are
      {R"({"antiVeille":"oui","seuilArret":20})", false, 10},
  };
  for (const auto& c : cas) {
    // The previous case's file has to go first, or a case without content would read it.
    fs::remove_all(dossier / nomReglages);
    if (c.contenu) ecrire(c.contenu);
    auto g = Gestion::Nouvelle(dossier);
    EXPECT_EQ(g->AntiVeille(), c.antiVeille) << (c.contenu ? c.contenu : "absent");
    EXPECT_EQ(g->Etat().SeuilArret, c.seuil) << (c.contenu ? c.contenu : "absent");
  }
  // A folder in the file's place.
  fs::remove_all(dossier / nomReglages);
  // The path exists but cannot be read as a file, which has to end in the default threshold too.
  fs::create_directory(dossier / nomReglages);
  EXPECT_EQ(Gestion::Nouvelle(dossier)->Etat().SeuilArret, 10);
}

TEST_F(Reglages, ReglerBorneLeSeuilEtEnregistre) {
  // One Gestion serves all the cases, so their order matters: the fifth sets no threshold and
  // expects the 30 left by the fourth.
  auto g = Gestion::Nouvelle(dossier);
  struct Cas {
    std::optional<bool> antiVeille;
    std::optional<std::int64_t> seuil;
    bool antiVeilleAttendu;
    std::int64_t seuilAttendu;
  } cas[] = {
      {std::nullopt, 0, false, 1},   {std::nullopt, 80, false, 50}, {std::nullopt, -4, false, 1},
      {std::nullopt, 30, false, 30}, {true, std::nullopt, true, 30}, {false, 50, false, 50},
  };
  for (const auto& c : cas) {
    g->Regler(c.antiVeille, c.seuil);
    EXPECT_EQ(g->AntiVeille(), c.antiVeilleAttendu);
    EXPECT_EQ(g->Etat().SeuilArret, c.seuilAttendu);
    // The text is compared byte for byte, key order and absence of spaces included.
    EXPECT_EQ(lu(), fmt::format(R"({{"antiVeille":{},"seuilArret":{}}})", c.antiVeilleAttendu, c.seuilAttendu));
    // A second instance reads the file back, so a value kept only in memory would not pass.
    auto relu = Gestion::Nouvelle(dossier);
    EXPECT_EQ(relu->AntiVeille(), c.antiVeilleAttendu);
    EXPECT_EQ(relu->Etat().SeuilArret, c.seuilAttendu);
  }
  struct stat s {};
  ASSERT_EQ(::stat((dossier / nomReglages).c_str(), &s), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(s.st_mode & 0777, 0600u);
}

TEST_F(Reglages, UnEchecDEnregistrementGardeLesValeurs) {
  // A plain file where the folder should be makes the write fail whatever the user's rights, root
  // included.
  std::ofstream(dossier / "bloque") << "un fichier";
  auto g = Gestion::Nouvelle(dossier / "bloque");
  g->Regler(true, 20);
  EXPECT_TRUE(g->AntiVeille());
  EXPECT_EQ(g->Etat().SeuilArret, 20);
}

}  // namespace
}  // namespace tovani::energie
