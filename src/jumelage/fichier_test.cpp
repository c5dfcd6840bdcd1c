/*
 * Checks how the list of paired phones reaches the disk and comes back, going through the public
 * store and looking at the raw file. Creating a second store on the same folder plays the part of
 * a restart, since the list is loaded only at creation. Time comes from the fixture's clock, which
 * makes the dates in the file predictable. The failure tests put damaged text, a directory or
 * nothing where the file should be, and expect a store that still pairs.
 */
#include <gmock/gmock.h>

#include "jumelage/essai_test.h"

namespace tovani::jumelage {
namespace {

using essai::Magasin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FichierAppareils : public Magasin {};

TEST_F(FichierAppareils, TexteIndenteDeDeuxEspacesEtJamaisNul) {
  auto j = Nouveau();
  j.Revoquer("inconnu");  // rewrites the file even when nothing matched
  EXPECT_EQ(Lire(Fichier()), "[]");
#ifndef _WIN32  // Windows has no mode bits: the profile's access list keeps the file private
  EXPECT_EQ(fs::status(Fichier()).permissions() & fs::perms::mask, fs::perms(0600));
#endif

  const auto t = Jumeler(j, "p1", "iPhone de Zoé <3");
  const std::string empreinte = Empreinte(t.jeton);
  EXPECT_EQ(Lire(Fichier()), "[\n"
                             "  {\n"
                             "    \"id\": \"p1\",\n"
                             "    \"nom\": \"iPhone de Zoé \\u003c3\",\n"
                             "    \"modele\": \"iPhone15,2\",\n"
                             "    \"jetonSHA256\": \"" + empreinte + "\",\n"
                             "    \"jumeleLe\": \"2025-03-01T08:00:00.000Z\"\n"
                             "  }\n"
                             "]");

  // 90 s after 08:00:00 gives the 08:01:30 expected in "vuLe". With a single thread, MarquerVu has
  // finished writing when it returns.
  Avancer(90s);
  j.MarquerVu("p1");
  EXPECT_THAT(Lire(Fichier()), ::testing::HasSubstr("\"jumeleLe\": \"2025-03-01T08:00:00.000Z\",\n"
                                                    "    \"vuLe\": \"2025-03-01T08:01:30.000Z\"\n  }\n]"));
  j.Revoquer("p1");
  EXPECT_EQ(Lire(Fichier()), "[]");
}

TEST_F(FichierAppareils, RelitLesAppareilsEtLeursJetons) {
  std::vector<Appareil> avant;
  // Declared outside the block so that the token outlives the first store; the file holds only its
  // hash.
  Tentative t{};
  {
    auto j = Nouveau();
    // The first phone would pair anyway, but the second finds a non-empty list and needs the
    // window.
    j.Ouvrir();
    t = Jumeler(j, "p1", "Premier");
    Avancer(1s);
    Jumeler(j, "p2", "Second");
    Avancer(1s);
    j.MarquerVu("p1");
    avant = j.Appareils();
  }
  auto j = Nouveau();
  EXPECT_EQ(j.Appareils(), avant);
  auto trouve = j.AppareilPourJeton(t.jeton);
  ASSERT_TRUE(trouve);
  EXPECT_EQ(trouve->ID, "p1");
  // A restart clears the window: with phones known, pairing waits for it.
  EXPECT_EQ(Jumeler(j, "p3").issue, Issue::Ferme);
}

// Covers empty text, non-JSON, truncated JSON, an object instead of an array, a number as id and
// an invalid date. One bad field discards the whole list.
TEST_F(FichierAppareils, AbimeOuIlliblePartDeRien) {
  const char* contenus[] = {
      "",
      "pas du json",
      "[{\"id\":\"p1\"",
      "{\"id\":\"p1\"}",
      "[{\"id\":5}]",
      "[{\"id\":\"p1\",\"jumeleLe\":\"hier\"}]",
  };
  for (const char* contenu : contenus) {
    Ecrire(Fichier(), contenu);
    auto j = Nouveau();
    EXPECT_TRUE(j.Appareils().empty()) << contenu;
    // An empty store pairs without an open window, and rewrites the file.
    EXPECT_EQ(Jumeler(j, "p1").issue, Issue::Reussi) << contenu;
    // A fresh store finds the phone, which proves that the pairing replaced the damaged content.
    EXPECT_EQ(Nouveau().Appareils().size(), 1u) << contenu;
    fs::remove(Fichier());
  }
}

TEST_F(FichierAppareils, DossierALaPlaceDuFichier) {
  // The child keeps the directory from being empty, so it cannot simply be removed or renamed
  // over.
  fs::create_directories(Fichier() / "x");
  auto j = Nouveau();
  EXPECT_TRUE(j.Appareils().empty());
  // Saving fails; the list in memory stays the truth.
  const auto t = Jumeler(j, "p1");
  ASSERT_EQ(t.issue, Issue::Reussi);
  EXPECT_TRUE(j.AppareilPourJeton(t.jeton));
  EXPECT_TRUE(fs::is_directory(Fichier()));
}

// SetUp created the folder, so it is removed first; saving must create it again for the second
// store to find the phone.
TEST_F(FichierAppareils, DossierAbsentCree) {
  fs::remove_all(dossier);
  auto j = Nouveau();
  Jumeler(j, "p1");
  EXPECT_EQ(Nouveau().Appareils().size(), 1u);
}

}  // namespace
}  // namespace tovani::jumelage
