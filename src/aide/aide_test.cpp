/*
 * Checks that the help text and the JSON tell the same table. The JSON is parsed back first, and
 * its row count then drives the walk through the lines of the text. A few rows are also compared
 * with literal strings, because two views of one table would still agree if a row were altered.
 */
#include "aide/aide.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace tovani::aide {
namespace {

std::vector<std::string> lignes(const std::string& texte) {
  std::vector<std::string> l;
  std::istringstream in(texte);
  for (std::string s; std::getline(in, s);) l.push_back(s);
  return l;
}

// The text and the JSON are two views of one table; quotes, "<", "|" and "…"
// in the usages must survive the JSON and read back as they were.
TEST(Aide, TexteEtJSONDisentLaMemeTable) {
  auto doc = json::Document::Lire(JSON());
  ASSERT_TRUE(doc) << doc.error().message;
  const json::Noeud liste = doc->Racine();
  ASSERT_TRUE(liste.EstListe());
  ASSERT_EQ(liste.Taille(), 10u);

  const auto l = lignes(Texte());
  // Fatal on purpose, since the loop indexes the lines by this formula: row 9 reads l[19] and
  // l[20], the last of 21.
  ASSERT_EQ(l.size(), 1 + 2 * liste.Taille());
  EXPECT_EQ(l[0], "Tovani : commandes pour les agents (Mac, Windows). L'agent est reconnu tout seul dans une session Tovani.");
  for (std::size_t i = 0; i < liste.Taille(); ++i) {
    const json::Noeud c = liste.Element(i);
    ASSERT_EQ(c.Membres().size(), 2u) << i;
    EXPECT_EQ(l[1 + 2 * i], c.Membre("usage").Texte()) << i;
    EXPECT_EQ(l[2 + 2 * i], "    " + c.Membre("quand").Texte()) << i;
  }
  EXPECT_EQ(liste.Element(0).Membre("usage").Texte(), "tovani contexte [--json]");
  EXPECT_EQ(liste.Element(1).Membre("usage").Texte(), "tovani todo definir \"étape 1\" \"étape 2\" …");
  EXPECT_EQ(liste.Element(7).Membre("usage").Texte(), "tovani dire <agent|compte> \"message\"");
  EXPECT_EQ(liste.Element(9).Membre("usage").Texte(), "tovani aide [--json]");
  // Compact output has no raw line break.
  EXPECT_EQ(JSON().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tovani::aide
