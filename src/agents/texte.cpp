/*
 * Decodes, lowercases, trims and parses text through views, with utf8proc doing the Unicode work.
 * Lire is the one decoder: Debut, Minuscules and both trimmers advance by the length it reports,
 * which is at least 1, so malformed bytes cannot stall a loop. The trimmers return views into the
 * caller's text, which must outlive them.
 */
#include "agents/texte.h"

#include <charconv>
#include <limits>

#include <utf8proc.h>

namespace tovani::agents::detail {

// i must be below s.size(): the fallback for undecodable input reads s[i].
PointCode Lire(std::string_view s, std::size_t i) {
  utf8proc_int32_t c = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  if (n <= 0) return {static_cast<unsigned char>(s[i]), 1};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(n)};
}

std::string Debut(std::string_view s, std::size_t points) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < points && i < s.size(); ++n) i += Lire(s, i).taille;
  return std::string(s.substr(0, i));
}

std::string Minuscules(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto p = Lire(s, i);
    if (p.valeur < 0x80) {
      const char c = s[i];
      r += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (p.taille == 1) {
      r += s[i];  // not UTF-8: kept as it is
    } else {
      utf8proc_uint8_t tampon[4];
      // Changing case can change the byte length, so the append uses n, not p.taille; 4 bytes hold
      // the longest UTF-8 form.
      const auto n = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(p.valeur)), tampon);
      r.append(reinterpret_cast<const char*>(tampon), static_cast<std::size_t>(n));
    }
    i += p.taille;
  }
  return r;
}

namespace {

template <class Predicat>
std::string_view rognerSi(std::string_view s, Predicat retirer) {
  std::size_t debut = 0;
  while (debut < s.size()) {
    const auto p = Lire(s, debut);
    if (!retirer(p.valeur)) break;
    debut += p.taille;
  }
  std::size_t fin = s.size();
  while (fin > debut) {
    // Step back to the start of the last code point.
    std::size_t j = fin - 1;
    while (j > debut && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80 && fin - j < 4) --j;
    // Decoding forward from j must end exactly at fin; otherwise the last byte is judged alone.
    // For "a" followed by a stray 0x80, j steps back to the "a", whose length 1 stops short of
    // fin, so 0x80 is tested by itself.
    auto p = Lire(s, j);
    if (j + p.taille != fin) {
      j = fin - 1;
      p = {static_cast<unsigned char>(s[j]), 1};
    }
    if (!retirer(p.valeur)) break;
    fin = j;
  }
  return s.substr(debut, fin - debut);
}

}  // namespace

std::string_view Rogner(std::string_view s, std::u32string_view ensemble) {
  return rognerSi(s, [&](char32_t c) { return ensemble.find(c) != std::u32string_view::npos; });
}

bool Blanc(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view RognerBlancs(std::string_view s) { return rognerSi(s, Blanc); }

std::optional<std::int64_t> Entier(std::string_view s) {
  bool negatif = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negatif = s[0] == '-';
    s.remove_prefix(1);
  }
  // Refuses an empty text, a lone sign and a second sign, as in "+-5".
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || fin != s.data() + s.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: 9223372036854775808 passes only after a minus, and is
  // returned as min() because it has no positive int64 form to negate.
  if (v > max + (negatif ? 1 : 0)) return std::nullopt;
  if (negatif) return v == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

}  // namespace tovani::agents::detail
