/*
 * Builds hook and status command lines and checks them mostly by running them: Shell passes the
 * text to a real shell and returns what it printed, so a quoting mistake shows up as a different
 * string. Recognition of an installed status command is checked on plain text, with no shell.
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "hooks/interne.h"

namespace tovani::hooks {
namespace {

// What /bin/sh prints for a command: the proof that quoting holds.
std::string Shell(const std::string& commande) {
  std::string sortie;
  // If popen fails the result stays empty, so a comparison with expected output fails.
  if (FILE* f = ::popen(commande.c_str(), "r")) {
    char tampon[256];
    while (std::size_t n = std::fread(tampon, 1, sizeof tampon, f)) sortie.append(tampon, n);
    ::pclose(f);
  }
  return sortie;
}

TEST(Prefixe, LeShellVoitLeCheminTelQuel) {
  // The last path holds all four characters that Prefixe escapes: quote, dollar, backtick and
  // backslash.
  for (const fs::path chemin : {"/opt/tovani/bin/tovani", "/home/jo/mes outils/tovani",
                                "/home/jo/\"x\"/$HOME/`id`/a\\b/tovani"}) {
    EXPECT_EQ(Shell("printf %s " + Prefixe(chemin)), chemin.string()) << Prefixe(chemin);
  }
}

TEST(CommandeStatut, ChaineLaCommandePrecedente) {
  EXPECT_EQ(CommandeStatut("\"/t/tovani\"", ""), "\"/t/tovani\" statut");
  EXPECT_EQ(CommandeStatut("\"/t/tovani\"", "echo 'a b'"), "\"/t/tovani\" statut --suite 'echo '\\''a b'\\'''");
  // The tool receives, as the argument after "--suite", exactly the previous command.
  for (std::string precedente : {"~/bin/ligne.sh", "echo 'a b' \"$PWD\"", "it's 'x'' `y` \\n"}) {
    // With printf as the prefix, the format repeats for each argument, giving one line per
    // argument; a badly quoted command would split into more.
    EXPECT_EQ(Shell(CommandeStatut("printf '%s\\n'", precedente)), "statut\n--suite\n" + precedente + "\n");
  }
}

TEST(StatutEnPlace, ReconnaitToutesLesFormes) {
  struct Cas {
    const char* commande;
    bool enPlace;
  };
  // A marker counts anywhere in the command and for any folder, but needs the space before
  // "statut".
  for (auto [commande, enPlace] : {
           Cas{"tovani statut", true},
           Cas{"\"/opt/tovani/bin/tovani\" statut", true},
           Cas{"\"/ancien/tovani\" statut --suite '~/bin/ligne.sh'", true},
           Cas{"\"C:/Users/jo/AppData/Local/Tovani/bin/tovani.exe\" statut", true},
           Cas{"", false},
           Cas{"~/bin/statut.sh", false},
           Cas{"tovani-statut", false},
       }) {
    EXPECT_EQ(statutEnPlace(commande), enPlace) << commande;
  }
}

}  // namespace
}  // namespace tovani::hooks
