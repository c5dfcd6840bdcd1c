/*
 * Turns a screen grid into compact JSON by appending to one string, row by row and run by run.
 * Numbers are written directly, while text passes through an escaper that checks its UTF-8, so
 * broken bytes from a program cannot make the output invalid. Nothing is kept between calls.
 */
#include <array>
#include <charconv>

#include "sessions/sessions.h"

namespace tovani::sessions {

namespace {

constexpr char hex[] = "0123456789abcdef";

void echapper(std::string& o, unsigned c) {
  o += "\\u00";
  o += hex[c >> 4];
  o += hex[c & 0xF];
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
std::size_t sequence(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  // C0 and C1 could only start overlong forms, and bytes above F4 would pass U+10FFFF, so neither
  // is accepted as a lead.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  // Must come before the reads below, which would run past the end on a cut sequence.
  if (i + n > s.size()) return 0;
  auto b1 = static_cast<unsigned char>(s[i + 1]);
  // The second byte rules out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF
  // (F4). ED A0 80, for instance, is refused.
  bool second = (c == 0xE0)   ? (b1 >= 0xA0 && b1 <= 0xBF)
                : (c == 0xED) ? (b1 >= 0x80 && b1 <= 0x9F)
                : (c == 0xF0) ? (b1 >= 0x90 && b1 <= 0xBF)
                : (c == 0xF4) ? (b1 >= 0x80 && b1 <= 0x8F)
                              : ((b1 & 0xC0) == 0x80);
  if (!second) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// ASCII bytes that JSON or HTML safety makes us escape.
constexpr auto aEchapper = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<std::size_t>(c)] = true;
  return t;
}();

void texte(std::string& o, std::string_view s) {
  o += '"';
  std::size_t i = 0, debut = 0;
  // Plain bytes and well-formed characters go out in spans.
  auto vider = [&] { o.append(s.substr(debut, i - debut)); };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!aEchapper[c]) {
        ++i;
        continue;
      }
      vider();
      switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default: echapper(o, c);
      }
      debut = ++i;
      continue;
    }
    std::size_t n = sequence(s, i);
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      vider();
      o += s[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";  // line separators break scripts
      debut = i += 3;
    } else if (n == 0) {
      vider();
      o += "\\ufffd";
      // Skips one byte only, so a valid character right after is kept: E2 82 61 gives two
      // replacements, then "a".
      debut = ++i;
    } else {
      i += n;
    }
  }
  vider();
  o += '"';
}

void entier(std::string& o, long long v) {
  // A 64-bit value needs at most 20 characters, so the conversion cannot fail.
  char t[24];
  auto [fin, ec] = std::to_chars(t, t + sizeof t, v);
  (void)ec;
  o.append(t, fin);
}

}  // namespace

std::string JSON(const Grille& g) {
  std::string o;
  // An estimate that saves reallocations, 8576 bytes for 160 by 48. Longer output still grows the
  // string.
  o.reserve(128 + static_cast<std::size_t>(g.Lignes) * (static_cast<std::size_t>(g.Colonnes) + 16));
  o += "{\"colonnes\":";
  entier(o, g.Colonnes);
  o += ",\"lignes\":";
  entier(o, g.Lignes);
  o += ",\"x\":";
  entier(o, g.X);
  o += ",\"y\":";
  entier(o, g.Y);
  o += g.Curseur ? ",\"curseur\":true" : ",\"curseur\":false";
  o += ",\"rangs\":[";
  for (std::size_t r = 0; r < g.Rangs.size(); ++r) {
    if (r > 0) o += ',';
    const auto& rang = g.Rangs[r];
    if (rang.empty()) {
      o += "null";
      continue;
    }
    o += '[';
    for (std::size_t k = 0; k < rang.size(); ++k) {
      const Morceau& m = rang[k];
      if (k > 0) o += ',';
      o += "{\"t\":";
      texte(o, m.T);
      // Zero codes are left out, so a missing key means the default.
      if (m.F != 0) o += ",\"f\":", entier(o, m.F);
      if (m.B != 0) o += ",\"b\":", entier(o, m.B);
      if (m.S != 0) o += ",\"s\":", entier(o, m.S);
      o += '}';
    }
    o += ']';
  }
  o += "]}";
  return o;
}

}  // namespace tovani::sessions
