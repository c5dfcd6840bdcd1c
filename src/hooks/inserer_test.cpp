/*
 * Compares Inserer's output byte for byte, since whitespace outside the edited spot must survive.
 */
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "hooks/interne.h"

namespace tovani::hooks {
namespace {

TEST(Inserer, GardeLaMiseEnFormeDeLUtilisateur) {
  // Sorted, indented one level deeper, "<" and "&" as they are.
  const auto valeur = bj::parse(R"({"b": 1, "a": "<&>"})");
  const std::string membre = "\"k\": {\n    \"a\": \"<&>\",\n    \"b\": 1\n  }";
  struct Cas {
    const char* texte;
    std::optional<std::string> attendu;  // nothing: the caller re-encodes
  };
  // An empty object gets no comma, and blanks before the closing brace go while those after it
  // stay. The note follows the last brace, so the result no longer parses; "null" and "" have no
  // brace at all.
  for (const auto& [texte, attendu] : {
           Cas{"{}", "{\n  " + membre + "\n}"},
           Cas{"{\"x\": 2}\n", "{\"x\": 2,\n  " + membre + "\n}\n"},
           Cas{"{\n\t\"x\": [1, 2]\n}\n\n", "{\n\t\"x\": [1, 2],\n  " + membre + "\n}\n\n"},
           Cas{"  {  \n}  ", "  {\n  " + membre + "\n}  "},
           Cas{"{\"x\": 2} // note", std::nullopt},
           Cas{"null", std::nullopt},
           Cas{"", std::nullopt},
       }) {
    EXPECT_EQ(Inserer("k", valeur, texte), attendu) << texte;
  }
}

}  // namespace
}  // namespace tovani::hooks
