/*
 * Table-driven checks of couper, which shortens a text to n code points, and rogner, which strips
 * white space from both ends.
 */
#include <gtest/gtest.h>

#include "conversations/interne.h"

namespace tovani::conversations::detail {
namespace {

std::string fois(std::string_view s, std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

TEST(Couper, CompteLesPointsDeCodeEtAjouteLesPoints) {
  struct Cas {
    std::string texte;
    std::size_t n;
    std::string attendu;
  };
  // The "…" comes on top of the n kept code points, and only when something was dropped: "éééé"
  // cut at 3 gives three letters plus "…", while "été" fits in 3 although it takes five bytes.
  const Cas cas[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"", 0, ""},
      {"a", 0, "…"},
      {"été", 3, "été"},
      {"éééé", 3, "ééé…"},
      {"日本語テキスト", 2, "日本…"},
      {"a😀b😀", 2, "a😀…"},
      {fois("é", 2000), 2000, fois("é", 2000)},
      {fois("é", 2001), 2000, fois("é", 2000) + "…"},
  };
  // Forty bytes are enough to name the failing row without printing the 2000-letter texts.
  for (const auto& c : cas) EXPECT_EQ(couper(c.texte, c.n), c.attendu) << c.texte.substr(0, 40);
}

TEST(Rogner, EnleveLesBlancsUnicodeAuxDeuxBouts) {
  struct Cas {
    std::string_view texte, attendu;
  };
  const Cas cas[] = {
      {"  a b  ", "a b"},
      {"\t\r\n a\n", "a"},
      {"\u00a0mot\u3000", "mot"},
      {"\u2003\u2028", ""},
      {"é ", "é"},
      {"\xff ", "\xff"},   // a stray byte is not white space
      {" \xe2\x80", "\xe2\x80"},  // nor is a cut character
  };
  for (const auto& c : cas) EXPECT_EQ(rogner(c.texte), c.attendu) << c.texte;
}

}  // namespace
}  // namespace tovani::conversations::detail
