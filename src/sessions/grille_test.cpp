#include <gtest/gtest.h>

#include "sessions/emulateur.h"

namespace tovani::sessions::detail {
namespace {

std::string grilleApres(std::string_view octets, int colonnes = 10, int lignes = 2) {
  Emulateur e(colonnes, lignes);
  e.Recevoir(octets);
  return JSON(e.LireGrille());
}

TEST(Grille, CouleursStylesEtMorceaux) {
  struct Cas {
    std::string_view octets, json;
  };
  const Cas cas[] = {
      {"", R"({"colonnes":10,"lignes":2,"x":0,"y":0,"curseur":true,"rangs":[null,null]})"},
      {"\x1b[1;31mab\x1b[0m",
       R"({"colonnes":10,"lignes":2,"x":2,"y":0,"curseur":true,"rangs":[[{"t":"ab","f":2,"s":1}],null]})"},
      {"\x1b[48;2;255;0;0mX\x1b[0m\r\n",
       R"({"colonnes":10,"lignes":2,"x":0,"y":1,"curseur":true,"rangs":[[{"t":"X","b":16711937}],null]})"},
      {"\x1b[38;5;255mX\x1b[38;5;0mY\x1b[39mZ",
       R"({"colonnes":10,"lignes":2,"x":3,"y":0,"curseur":true,"rangs":[[{"t":"X","f":256},{"t":"Y","f":1},{"t":"Z"}],null]})"},
      {"\x1b[38;2;0;0;0mN\x1b[92mV",
       R"({"colonnes":10,"lignes":2,"x":2,"y":0,"curseur":true,"rangs":[[{"t":"N","f":257},{"t":"V","f":11}],null]})"},
      // A background reaching the right edge keeps its blanks.
      {"ab\x1b[44m\x1b[K",
       R"({"colonnes":10,"lignes":2,"x":2,"y":0,"curseur":true,"rangs":[[{"t":"ab"},{"t":"        ","b":5}],null]})"},
      {"\x1b[4mab        ",
       R"({"colonnes":10,"lignes":2,"x":9,"y":0,"curseur":true,"rangs":[[{"t":"ab        ","s":4}],null]})"},
      // Italic splits a run, reverse video does not show.
      {"a\x1b[3mb\x1b[23;7mc",
       R"({"colonnes":10,"lignes":2,"x":3,"y":0,"curseur":true,"rangs":[[{"t":"a"},{"t":"b","s":2},{"t":"c"}],null]})"},
      // Blanks inside a row are kept, never-written cells read as spaces.
      {"a\x1b[5Gb\x1b[31mc  \x1b[0m",
       R"({"colonnes":10,"lignes":2,"x":8,"y":0,"curseur":true,"rangs":[[{"t":"a   b"},{"t":"c  ","f":2}],null]})"},
      {"\x1b[?25l\x1b[2;3H<&>",
       R"({"colonnes":10,"lignes":2,"x":5,"y":1,"curseur":false,"rangs":[null,[{"t":"  \u003c\u0026\u003e"}]]})"},
      {"\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\ok",
       R"({"colonnes":10,"lignes":2,"x":2,"y":0,"curseur":true,"rangs":[[{"t":"ok"}],null]})"},
      {"日本x",
       R"({"colonnes":10,"lignes":2,"x":5,"y":0,"curseur":true,"rangs":[[{"t":"日本x"}],null]})"},
  };
  for (const auto& c : cas) EXPECT_EQ(grilleApres(c.octets), c.json) << testing::PrintToString(c.octets);
}

TEST(Grille, JSONEchappeLesTextes) {
  Grille g{3, 1, 0, 0, true, {{{"\"\\\n\t\x01\xE2\x80\xA8\xFF", 0, 0, 0}}}};
  EXPECT_EQ(JSON(g), R"({"colonnes":3,"lignes":1,"x":0,"y":0,"curseur":true,"rangs":[[{"t":"\"\\\n\t\u0001\u2028\ufffd"}]]})");
}

TEST(Ecran, TexteSansBlancsFinauxUneLigneParRang) {
  Emulateur e(160, 48);
  EXPECT_EQ(e.Ecran(), std::string(48, '\n'));
  e.Recevoir("\x1b[1mtitre\x1b[0m   \r\n  \x1b[44m  \x1b[0m\r\nmot\x1b[10Gmot\r\n日本語");
  std::string attendu = "titre\n\nmot      mot\n日本語\n" + std::string(44, '\n');
  EXPECT_EQ(e.Ecran(), attendu);
}

TEST(Ecran, UnCaractereCoupeEntreDeuxMorceauxNeDonneJamaisDeRemplacement) {
  const std::string_view texte = "a€b😀c日é\r\nfin";
  for (std::size_t i = 0; i <= texte.size(); ++i) {
    for (std::size_t j = i; j <= texte.size(); ++j) {
      Emulateur e(20, 3);
      e.Recevoir(texte.substr(0, i));
      EXPECT_EQ(e.Ecran().find("\xEF\xBF\xBD"), std::string::npos) << i;
      e.Recevoir(texte.substr(i, j - i));
      EXPECT_EQ(e.Ecran().find("\xEF\xBF\xBD"), std::string::npos) << i << "," << j;
      e.Recevoir(texte.substr(j));
      EXPECT_EQ(e.Ecran(), "a€b😀c日é\nfin\n\n") << i << "," << j;
    }
  }
  // A chunk ending in an invalid byte is not held back: it is the
  // emulator's to replace.
  Emulateur e(20, 3);
  e.Recevoir("a\xC0");
  e.Recevoir("b");
  EXPECT_EQ(e.Ecran(), "a\xEF\xBF\xBD" "b\n\n\n");
}

TEST(Emulateur, TitreModeCurseurEtReponses) {
  Emulateur e(80, 24);
  e.Recevoir("\x1b]0;Claude Code\x07");
  EXPECT_EQ(e.Titre(), "Claude Code");
  EXPECT_FALSE(e.CurseurApplication());
  e.Recevoir("\x1b[?1h");
  EXPECT_TRUE(e.CurseurApplication());
  e.Recevoir("\x1b[?1l");
  EXPECT_FALSE(e.CurseurApplication());
  EXPECT_FALSE(e.AReponses());  // the probe is not an answer
  e.Recevoir("\x1b[5;7H\x1b[6n");
  EXPECT_EQ(e.PrendreReponses(), "\x1b[5;7R");
  EXPECT_FALSE(e.AReponses());
}

TEST(Emulateur, LeCacheSuitLesChangements) {
  Emulateur e(20, 3);
  auto v0 = e.Changements();
  const Grille* g0 = &e.LireGrille();
  std::string t0 = e.Ecran();
  EXPECT_EQ(e.Changements(), v0);
  EXPECT_EQ(&e.LireGrille(), g0);
  e.Recevoir("x");
  EXPECT_GT(e.Changements(), v0);
  EXPECT_EQ(e.Ecran(), "x\n\n\n");
  EXPECT_EQ(e.LireGrille().Rangs[0], (std::vector<Morceau>{{"x", 0, 0, 0}}));
  auto v1 = e.Changements();
  e.Redimensionner(30, 4);
  EXPECT_GT(e.Changements(), v1);
  EXPECT_EQ(e.LireGrille().Colonnes, 30);
  EXPECT_EQ(e.Ecran(), "x\n\n\n\n");
  EXPECT_EQ(e.LireGrille(), e.ConstruireGrille());
}

// A program switching to the alternate screen and back finds its primary
// screen again, however it asks and wherever the output is cut.
TEST(Emulateur, EcranAlternatifEtRetour) {
  struct Cas {
    std::string entree, sortie, attendu;
  };
  const std::vector<Cas> cas{
      {"\x1b[?1049h", "\x1b[?1049l", "avant\n\n\n"},
      {"\x1b[?1047h", "\x1b[?1047l", "avant\n\n\n"},
      {"\x1b[?1049;25h", "\x1b[?1049l", "avant\n\n\n"},
      // What the emulator never took for a switch stays so: mode 47, and a
      // mode after the first of a list.
      {"\x1b[?47h", "\x1b[?47l", "avantdedans\n\n\n"},
      {"\x1b[?25;1049h", "\x1b[?25;1049l", "avantdedans\n\n\n"},
      {"\x1b[?0001049h", "\x1b[?1049l", "avant\n\n\n"},
      {"\x1b[?10\r49h", "\x1b[?1049l", "avant\n\n\n"},  // a control inside the sequence acts, the rest goes on
      {"\x1b[?1048h", "", "avantdedans\n\n\n"},            // not a screen switch
  };
  for (const auto& c : cas) {
    const std::string tout = "avant" + c.entree + "dedans" + c.sortie;
    for (std::size_t coupe = 0; coupe <= tout.size(); ++coupe) {
      Emulateur e(20, 3);
      e.Recevoir(std::string_view(tout).substr(0, coupe));
      e.Recevoir(std::string_view(tout).substr(coupe));
      EXPECT_EQ(e.Ecran(), c.attendu) << c.entree << " coupé à " << coupe;
    }
  }
  Emulateur e(20, 3);
  e.Recevoir("avant\x1b[?1049hdedans");
  EXPECT_EQ(e.Ecran(), "     dedans\n\n\n");  // the cursor stays where it was
}

}  // namespace
}  // namespace tovani::sessions::detail
