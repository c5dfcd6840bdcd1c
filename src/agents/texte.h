// Small text helpers of the screen reader, by Unicode code points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovani::agents::detail {

// The code point at s[i] and its length in bytes; a stray byte reads as itself.
struct PointCode {
  char32_t valeur;
  std::size_t taille;
};
PointCode Lire(std::string_view s, std::size_t i);

std::string Minuscules(std::string_view s);

// The first `points` code points of s, or all of it.
std::string Debut(std::string_view s, std::size_t points);

// Drops from both ends every code point found in ensemble (UTF-8).
std::string_view Rogner(std::string_view s, std::u32string_view ensemble);
// Drops Unicode white space from both ends.
std::string_view RognerBlancs(std::string_view s);
bool Blanc(char32_t c);

// A decimal integer with an optional sign, the whole text and nothing else.
std::optional<std::int64_t> Entier(std::string_view s);

}  // namespace tovani::agents::detail
