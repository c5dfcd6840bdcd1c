// Names sent by clients: decoded once, cut to their last component, cleaned
// of what Windows refuses in a file name, and kept off device names.
#include <algorithm>
#include <array>
#include <cctype>

#include "boite/boite.h"

namespace tovani::boite {

namespace {

constexpr std::string_view interdits = "<>:\"|?*";
constexpr std::array<std::string_view, 22> peripheriques{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

int valeurHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a path segment ("+" stays itself); none on a bad escape.
std::optional<std::string> desechapper(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      r += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int a = valeurHex(s[i + 1]), b = valeurHex(s[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    r += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return r;
}

bool blanc(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view rogner(std::string_view s) {
  while (!s.empty() && blanc(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanc(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> NomRecu(std::string_view brut) {
  std::string nom = desechapper(brut).value_or(std::string(brut));
  std::replace(nom.begin(), nom.end(), '\\', '/');
  if (auto barre = nom.rfind('/'); barre != std::string::npos) nom.erase(0, barre + 1);

  std::string propre(rogner(nom));
  for (auto& c : propre) {
    if (static_cast<unsigned char>(c) < 32 || interdits.find(c) != std::string_view::npos) c = '-';
  }
  while (!propre.empty() && (propre.back() == '.' || propre.back() == ' ')) propre.pop_back();
  if (propre.empty() || propre.front() == '.') return std::nullopt;

  std::string radical = propre.substr(0, propre.rfind('.'));
  for (auto& c : radical) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (std::find(peripheriques.begin(), peripheriques.end(), radical) == peripheriques.end()) return propre;
  // Built by appending: g++ 12 at -O2 warns falsely on inserting at the front.
  std::string prefixe(1, '_');
  prefixe += propre;
  return prefixe;
}

}  // namespace tovani::boite
