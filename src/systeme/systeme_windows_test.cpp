// The Windows layer of the system services: files over wide paths, the data
// folders from the user's environment, DPAPI secrets, the file lock and the
// search path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "systeme/systeme.h"
#include "systeme/verrou.h"

namespace tovani::systeme {
namespace {

class SystemeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    racine = fs::temp_directory_path() / ("tovani-systeme-" + Hex(8));
    fs::create_directories(racine);
  }
  void TearDown() override {
    // The error_code overload reports a failure without throwing, so a folder that Windows cannot
    // remove, for example because a file in it is still open, does not fail a test that passed.
    std::error_code ec;
    fs::remove_all(racine, ec);
  }
  static void definir(const char* nom, const fs::path& valeur) {
    ASSERT_EQ(::_putenv_s(nom, valeur.string().c_str()), 0);
  }
  fs::path racine;
};

TEST_F(SystemeWindows, LesDossiersViennentDeLEnvironnementDeLUtilisateur) {
  definir("USERPROFILE", racine / "profil");
  definir("APPDATA", racine / "itinerant");
  // On Windows an empty value removes the variable from the process environment, so DossierDonnees
  // has to fall back on APPDATA whatever the machine had set.
  definir("TOVANI_DONNEES", "");
  EXPECT_EQ(Maison(), racine / "profil");
  EXPECT_EQ(DossierDonnees(), racine / "itinerant" / "Tovani");
  EXPECT_EQ(DossierTovani(), racine / "profil" / "Tovani");
  // With this variable set, the folder is used as given: no "Tovani" is appended, unlike the
  // APPDATA case.
  definir("TOVANI_DONNEES", racine / "ailleurs");
  EXPECT_EQ(DossierDonnees(), racine / "ailleurs");
  definir("TOVANI_DONNEES", "");
  EXPECT_FALSE(NomOrdinateur().empty());
}

TEST_F(SystemeWindows, EcrireAtomiqueRemplaceEtLireFichierRelit) {
  // Neither "neuf" nor "dossier" exists yet, so the first write also has to create the parent
  // folders.
  const fs::path chemin = racine / "neuf" / "dossier" / "reglages.json";
  auto ecrit = EcrireAtomique(chemin, "un", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(ecrit) << ecrit.error().message;
  ASSERT_TRUE(EcrireAtomique(chemin, std::string(100000, 'z'), fs::perms::owner_read | fs::perms::owner_write));
  auto lu = LireFichier(chemin);
  ASSERT_TRUE(lu) << lu.error().message;
  EXPECT_EQ(*lu, std::string(100000, 'z'));
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(chemin.parent_path()), fs::directory_iterator()), 1);

  struct Cas {
    fs::path chemin;
    std::size_t limite;
    std::string_view erreur;
  };
  // The file holds 100000 bytes by now, so a limit of 10 must give an error and not a shortened
  // text.
  const Cas cas[] = {
      {racine / "rien", limiteLecture, fichierAbsent},
      {racine / "neuf", limiteLecture, dossierALaPlace},
      {chemin, 10, "trop grand"},
  };
  for (const auto& c : cas) {
    auto r = LireFichier(c.chemin, c.limite);
    ASSERT_FALSE(r) << c.chemin;
    EXPECT_EQ(r.error().message, c.erreur) << c.chemin;
  }
  // A file in the way of a folder fails and writes nothing.
  std::ofstream(racine / "fichier") << "x";
  EXPECT_FALSE(EcrireAtomique(racine / "fichier" / "f", "x", fs::perms::owner_read | fs::perms::owner_write));
  EXPECT_FALSE(CreerDossierPrive(racine / "fichier" / "d"));
}

TEST_F(SystemeWindows, UnSecretProtegeNeSeRelitQueTelQuel) {
  // The zero and 0xff bytes check that the secret is handled as raw bytes of a known length, not
  // as text that ends at the first zero.
  const Octets secret{'c', 'l', 'e', 0, 0xff};
  auto p = Proteger(secret);
  ASSERT_TRUE(p) << p.error().message;
  // std::search returns the end when nothing matches: the clear secret must not appear anywhere in
  // the protected form.
  EXPECT_EQ(std::search(p->begin(), p->end(), secret.begin(), secret.end()), p->end());
  auto d = Deproteger(*p);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(*d, secret);

  // Keeps the index below in range: a size of 33 gives index 3. XOR with a non-zero value is sure
  // to change the byte.
  ASSERT_GT(p->size(), 32u);
  Octets abime = *p;
  abime.at(abime.size() - 30) ^= 0x55;  // in the ciphertext
  for (const Octets& faux : {abime, Octets{}, Octets(p->begin(), p->begin() + static_cast<long>(p->size() / 2))}) {
    EXPECT_FALSE(Deproteger(faux)) << faux.size();
  }
}

TEST_F(SystemeWindows, UnVerrouPrisSeRefuseJusquASaFin) {
  const fs::path chemin = racine / "instance.verrou";
  auto premier = Verrou::Prendre(chemin);
  ASSERT_TRUE(premier && premier->has_value());
  auto second = Verrou::Prendre(chemin);
  // A lock held elsewhere is a success that carries an empty optional; an error is kept for real
  // failures, such as the missing parent folder at the end.
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(second->has_value());
  premier->reset();
  auto troisieme = Verrou::Prendre(chemin);
  ASSERT_TRUE(troisieme);
  EXPECT_TRUE(troisieme->has_value());
  EXPECT_FALSE(Verrou::Prendre(racine / "absent" / "x.verrou"));
}

TEST_F(SystemeWindows, UnProgrammeSeChercheAvecSesExtensions) {
  fs::create_directories(racine / "a");
  fs::create_directories(racine / "b");
  fs::create_directories(racine / "b" / "dossier.exe");
  std::ofstream(racine / "a" / "outil.cmd") << "";
  std::ofstream(racine / "b" / "outil.exe") << "";
  std::ofstream(racine / "b" / "git.exe") << "";
  // The doubled separator makes an empty entry between the two folders; finding git in "b" shows
  // that the search goes past it.
  const std::string chemin = (racine / "a").string() + ";;" + (racine / "b").string();
  struct Cas {
    std::string_view nom;
    fs::path voulu;
  };
  const Cas cas[] = {
      {"outil", racine / "a" / "outil.cmd"},  // the first folder wins
      {"outil.exe", racine / "b" / "outil.exe"},
      {"git", racine / "b" / "git.exe"},
      {"dossier", {}},  // a folder is no program
      {"absent", {}},
  };
  for (const auto& c : cas) EXPECT_EQ(Chercher(c.nom, chemin), c.voulu) << c.nom;
  EXPECT_EQ(Chercher("outil", ""), fs::path());
}

}  // namespace
}  // namespace tovani::systeme
