/*
 * Turns a key's name into the bytes a terminal would send for it. Sequence looks in a fixed table
 * first, then accepts a name that is exactly one UTF-8 character and sends it as it is. Anything
 * else yields no value.
 */
#include <string_view>

#include "sessions/sessions.h"

namespace tovani::sessions {

namespace {

struct Touche {
  std::string_view nom, normale, application;
};

constexpr Touche touches[] = {
    {"Up", "\x1b[A", "\x1bOA"},     {"Down", "\x1b[B", "\x1bOB"},  {"Right", "\x1b[C", "\x1bOC"},
    {"Left", "\x1b[D", "\x1bOD"},   {"BTab", "\x1b[Z", "\x1b[Z"},  {"C-c", "\x03", "\x03"},
    {"Tab", "\t", "\t"},            {"Enter", "\r", "\r"},         {"BSpace", "\x7f", "\x7f"},
    {"Escape", "\x1b", "\x1b"},
};

// Length of the one well-formed UTF-8 character at the start of s, 0 if none.
std::size_t unCaractere(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  std::size_t n;
  char32_t cp;
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 could only start overlong forms, so two-byte characters begin at C2.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF: E0 80 80 decodes to 0, below
  // 0x800.
  bool court = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (court || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::optional<std::string> Sequence(std::string_view nom, bool curseurApplication) {
  for (const auto& t : touches) {
    if (t.nom == nom) return std::string(curseurApplication ? t.application : t.normale);
  }
  // Comparing with the full size refuses "ab", whose first character is only 1 byte out of 2.
  if (!nom.empty() && unCaractere(nom) == nom.size()) return std::string(nom);
  return std::nullopt;
}

}  // namespace tovani::sessions
