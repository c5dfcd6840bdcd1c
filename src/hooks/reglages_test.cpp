// Settings files before and after each pass, as golden files, and the files
// that must be left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hooks/essai_test.h"

namespace tovani::hooks {
namespace {

using essai::outil;
using Maison = essai::Maison;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const fs::path dore = TOVANI_DONNEES_TEST;

enum class Etape { hooks, statut, tout };

struct CasDore {
  const char* nom;  // testdata/<nom>.json becomes testdata/<nom>.attendu.json
  Etape etape;
};

class Dore : public essai::Maison, public ::testing::WithParamInterface<CasDore> {
 protected:
  std::vector<fs::path> Appliquer(Etape etape) {
    Bilan bilan;
    switch (etape) {
      case Etape::hooks: bilan = Ecrire(PlanHooks(outil, maison).Plans); break;
      case Etape::statut: bilan = Ecrire(PlanStatut(outil, maison).Plans); break;
      case Etape::tout: bilan = Installer(outil, maison); break;
    }
    EXPECT_TRUE(bilan.Issue) << bilan.Issue.error().message;
    EXPECT_THAT(bilan.Ignores, IsEmpty());
    return bilan.Ecrits;
  }
};

TEST_P(Dore, ReglagesApresInstallation) {
  const auto& cas = GetParam();
  const auto reglages = Profil(".claude", Lire(dore / (std::string(cas.nom) + ".json"))) / "settings.json";

  EXPECT_THAT(Appliquer(cas.etape), Contains(reglages));
  const auto obtenu = Lire(reglages);
  const auto attendu = dore / (std::string(cas.nom) + ".attendu.json");
  if (std::getenv("TOVANI_DORER")) Poser(attendu, obtenu);  // to accept a deliberate change
  EXPECT_EQ(obtenu, Lire(attendu));

  // Everything is in place: nothing to plan, nothing written, no new backup.
  const auto fichiers = Fichiers();
  EXPECT_THAT(Appliquer(cas.etape), IsEmpty());
  EXPECT_EQ(Fichiers(), fichiers);
}

INSTANTIATE_TEST_SUITE_P(Cas, Dore,
                         ::testing::Values(
                             // one member on one line: "hooks" goes before its brace, the rest untouched
                             CasDore{"une-ligne", Etape::hooks},
                             // the user's own Stop hooks and an older installation's stay; re-encoded sorted
                             CasDore{"stop-utilisateur", Etape::hooks},
                             // a JSON null is an empty object, re-encoded
                             CasDore{"nul", Etape::hooks},
                             // a previous command with quotes is chained behind the tool
                             CasDore{"statut-guillemets", Etape::statut},
                             // a status line that is not an object is replaced, never duplicated
                             CasDore{"statut-texte", Etape::statut},
                             // both passes insert into the user's layout
                             CasDore{"tout", Etape::tout}),
                         [](const auto& info) {
                           std::string nom = info.param.nom;
                           std::replace(nom.begin(), nom.end(), '-', '_');
                           return nom;
                         });

struct CasAbime {
  const char* nom;
  const char* texte;  // nullptr: a folder stands where the file should be
};

class Abime : public essai::Maison, public ::testing::WithParamInterface<CasAbime> {};

TEST_P(Abime, LaisseTelQuelAvecUneErreur) {
  const auto& cas = GetParam();
  const auto reglages = maison / ".claude" / "settings.json";
  if (cas.texte) {
    Profil(".claude", cas.texte);
  } else {
    fs::create_directories(reglages / "dedans");
  }
  const auto voisin = Profil(".claude-pro", "{}") / "settings.json";

  const auto bilan = Installer(outil, maison);

  EXPECT_TRUE(bilan.Issue);
  ASSERT_THAT(bilan.Ignores, ElementsAre(::testing::Field(&Erreur::message, HasSubstr(reglages.string()))));
  EXPECT_THAT(bilan.Ignores[0].message, HasSubstr("laissé tel quel"));
  if (cas.texte) {
    EXPECT_EQ(Lire(reglages), cas.texte);
  } else {
    EXPECT_TRUE(fs::is_directory(reglages / "dedans"));
  }
  for (const auto& f : Fichiers()) {
    if (f.string().starts_with(".claude/")) {
      EXPECT_THAT(f.string(), ::testing::Not(HasSubstr(".avant-tovani-")));
    }
  }
  // The other profile is installed all the same.
  EXPECT_THAT(bilan.Ecrits, Contains(voisin));
}

INSTANTIATE_TEST_SUITE_P(Cas, Abime,
                         ::testing::Values(CasAbime{"coupe", "{\"model\": \"opus\",\n"},
                                           CasAbime{"texte", "réglages à la main\n"},
                                           CasAbime{"liste", "[{\"hooks\": {}}]\n"},
                                           // bytes that are not UTF-8 would come back replaced
                                           CasAbime{"octet_invalide", "{\"model\": \"op\xffus\"}\n"},
                                           CasAbime{"cle_invalide", "{\"mod\xc3\": \"opus\"}\n"},
                                           CasAbime{"trop_long", "{\"model\": \"\xc0\xaf\"}\n"},
                                           CasAbime{"dossier", nullptr}),
                         [](const auto& info) { return std::string(info.param.nom); });

TEST_F(Maison, LienCasseLaisseTelQuel) {
  Profil(".claude");
  const auto reglages = maison / ".claude" / "settings.json";
  fs::create_symlink(maison / "dotfiles" / "settings.json", reglages);

  const auto bilan = Installer(outil, maison);

  EXPECT_THAT(bilan.Ignores, ElementsAre(::testing::Field(&Erreur::message, HasSubstr(reglages.string()))));
  EXPECT_TRUE(fs::is_symlink(reglages));
}

TEST_F(Maison, UnLienEstSuiviEtGarde) {
  Profil(".claude");
  const auto reglages = maison / ".claude" / "settings.json";
  const auto cible = maison / "dotfiles" / "claude" / "settings.json";
  Poser(cible, "{\"model\": \"opus\"}\n");
  fs::create_symlink(cible, reglages);

  const auto bilan = Installer(outil, maison);

  ASSERT_TRUE(bilan.Issue) << bilan.Issue.error().message;
  EXPECT_TRUE(fs::is_symlink(reglages));
  EXPECT_THAT(Lire(cible), HasSubstr("\"hooks\""));
  EXPECT_THAT(Lire(cible), HasSubstr("\"model\": \"opus\""));
}

TEST_F(Maison, ReglagesAbsentsCreesSansSauvegarde) {
  const auto reglages = Profil(".claude") / "settings.json";

  const auto bilan = Ecrire(PlanHooks(outil, maison).Plans);

  EXPECT_TRUE(bilan.Issue);
  EXPECT_THAT(bilan.Ecrits, ElementsAre(reglages));
  EXPECT_THAT(Fichiers(), ElementsAre(fs::path(".claude/settings.json")));
}

}  // namespace
}  // namespace tovani::hooks
