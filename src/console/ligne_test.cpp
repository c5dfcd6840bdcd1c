/*
 * Checks LigneDeCommande against a table of argument lists and the exact command line expected for
 * each.
 */
#include <gtest/gtest.h>

#include "console/console.h"

namespace tovani::console {
namespace {

TEST(LigneDeCommande, CiteCommeLeLitLeRuntimeC) {
  struct Cas {
    std::vector<std::string> elements;
    std::string attendu;
  };
  // An empty list gives an empty line, while a list holding one empty string gives a pair of
  // quotes. Backslashes are doubled only before a quote, including the closing one.
  const Cas cas[] = {
      {{R"(C:\Program Files\claude.exe)", "--resume", "0e9a33dd-f23e"},
       R"("C:\Program Files\claude.exe" --resume 0e9a33dd-f23e)"},
      {{""}, R"("")"},
      {{"a\"b"}, R"(a\"b)"},
      {{"a b\\"}, R"("a b\\")"},
      {{R"(C:\dir\)"}, R"(C:\dir\)"},
      {{"a\tb"}, "\"a\tb\""},
      {{R"(a\\"b c)"}, R"("a\\\\\"b c")"},
      {{R"(a\b c)"}, R"("a\b c")"},
      {{"x", "", "y"}, R"(x "" y)"},
      {{}, ""},
  };
  for (const auto& c : cas) EXPECT_EQ(LigneDeCommande(c.elements), c.attendu);
}

}  // namespace
}  // namespace tovani::console
