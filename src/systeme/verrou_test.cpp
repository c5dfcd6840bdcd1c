/*
 * Checks that a lock file has one holder at a time, within a process and across two, that moving
 * the lock keeps it held, and that a folder in the file's place gives an error.
 */
#include "systeme/verrou.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace tovani::systeme {
namespace {

namespace fs = std::filesystem;

class VerrouFichier : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char modele[] = "/tmp/tovani-verrou-XXXXXX";
    ASSERT_NE(::mkdtemp(modele), nullptr);
    dossier = modele;
  }
  void TearDown() override { fs::remove_all(dossier); }
  fs::path dossier;
};

TEST_F(VerrouFichier, UnSeulDetenteurJusquALaFinDeLObjet) {
  const fs::path chemin = dossier / "hote.lock";
  auto premier = Verrou::Prendre(chemin);
  ASSERT_TRUE(premier) << premier.error().message;
  ASSERT_TRUE(premier->has_value());
  EXPECT_EQ(fs::status(chemin).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Held for another open in this process, and for another process.
  auto second = Verrou::Prendre(chemin);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
  const pid_t enfant = ::fork();
  if (enfant == 0) {
    auto v = Verrou::Prendre(chemin);
    // _Exit ends the child at once, without returning into the test runner or running TearDown.
    std::_Exit(v && !v->has_value() ? 0 : 1);
  }
  int statut = 0;
  // The child inherited premier's descriptor, which shares the lock: were it still alive,
  // garde.reset() below would not release it.
  ASSERT_EQ(::waitpid(enfant, &statut, 0), enfant);
  EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0);

  // Moved, it stays held; released with its last owner.
  std::optional<Verrou> garde = std::move(*premier);
  // The move left -1 in the old object, so destroying it closes nothing.
  premier->reset();
  EXPECT_FALSE(Verrou::Prendre(chemin)->has_value());
  garde.reset();
  auto apres = Verrou::Prendre(chemin);
  ASSERT_TRUE(apres);
  EXPECT_TRUE(apres->has_value());
}

TEST_F(VerrouFichier, UnDossierALaPlaceDuFichierEstUneErreur) {
  fs::create_directory(dossier / "hote.lock");
  auto v = Verrou::Prendre(dossier / "hote.lock");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message.find("hote.lock"), std::string::npos);
}

}  // namespace
}  // namespace tovani::systeme
