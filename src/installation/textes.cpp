// The pure texts and bytes of an installation: PATH values, the ICO
// container, desktop entries and path comparison.
#include <algorithm>
#include <cctype>

#include "installation/installation.h"

namespace tovani::installation {

namespace {

constexpr char separateurPath = ';';

// The sizes are compared first, so std::equal never reads past the end of b. The casts are needed
// because std::tolower is undefined for a negative char, which a non-ASCII byte can be.
bool memeSansCasse(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view sansEspaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Removes every trailing backslash, so "C:\A\\" and "C:\A" compare equal.
std::string_view sansBarresFinales(std::string_view s) {
  while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  return s;
}

// The views point into valeur, which must outlive the result. Empty segments are kept: "A;;B;"
// gives "A", "", "B", "", and an empty text gives one empty element.
std::vector<std::string_view> elements(std::string_view valeur) {
  std::vector<std::string_view> r;
  std::size_t debut = 0;
  for (;;) {
    const auto fin = valeur.find(separateurPath, debut);
    r.push_back(valeur.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut));
    if (fin == std::string_view::npos) return r;
    debut = fin + 1;
  }
}

// An element names bin whatever its surrounding spaces and trailing backslashes.
bool estBin(std::string_view element, std::string_view bin) {
  return memeSansCasse(sansBarresFinales(sansEspaces(element)), sansBarresFinales(bin));
}

// Low byte first, as the ICO format requires: 22 is written as 16 00 in hexadecimal.
void ecrire16(Octets& o, unsigned v) {
  o.push_back(static_cast<std::uint8_t>(v & 0xff));
  o.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

void ecrire32(Octets& o, std::uint32_t v) {
  ecrire16(o, v & 0xffff);
  ecrire16(o, v >> 16);
}

// A string value of a desktop entry.
std::string echapperValeur(std::string_view s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '\r': r += "\\r"; break;
      default: r += c;
    }
  }
  return r;
}

}  // namespace

// Undoes echapperValeur and also accepts "\s" for a space. A lone backslash at the very end is
// kept as it is.
std::string ValeurEntree(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      r += s[i];
      continue;
    }
    switch (s[++i]) {
      case 's': r += ' '; break;
      case 'n': r += '\n'; break;
      case 't': r += '\t'; break;
      case 'r': r += '\r'; break;
      case '\\': r += '\\'; break;
      // An unknown escape keeps its backslash, so the \" or \$ of Exec's quoting reaches LireExec
      // intact.
      default: r += '\\'; r += s[i];
    }
  }
  return r;
}

// Returns nullopt when bin is already listed, so the caller has nothing to write. Otherwise the
// existing value is kept byte for byte and bin goes last.
std::optional<std::string> AjouterAuPath(std::string_view valeur, std::string_view bin) {
  for (auto e : elements(valeur)) {
    if (estBin(e, bin)) return std::nullopt;
  }
  std::string r(valeur);
  // A value that already ends in ';' gets no second one: "C:\A;" becomes "C:\A;" followed by bin.
  if (!r.empty() && r.back() != separateurPath) r += separateurPath;
  r += bin;
  return r;
}

// Drops every match and also the empty elements, so "A;;bin;B;" becomes "A;B". Kept elements
// retain their own spaces and backslashes.
std::string RetirerDuPath(std::string_view valeur, std::string_view bin) {
  std::string r;
  for (auto e : elements(valeur)) {
    // The element is matched as the addition matches it, so that an entry
    // the addition took for bin never stays behind.
    if (e.empty() || estBin(e, bin)) continue;
    if (!r.empty()) r += separateurPath;
    r += e;
  }
  return r;
}

// The PNG is embedded unchanged behind 22 bytes: a 6-byte header and one 16-byte directory entry.
// The fields must be written in exactly this order.
Octets IcoDepuisPNG(std::span<const std::uint8_t> png) {
  constexpr std::uint32_t tailleEntete = 22;
  constexpr unsigned typeIcone = 1;
  constexpr unsigned plans = 1;
  constexpr unsigned bitsParPixel = 32;
  Octets o;
  o.reserve(tailleEntete + png.size());
  ecrire16(o, 0);
  ecrire16(o, typeIcone);
  ecrire16(o, 1);  // one image
  o.push_back(0);  // width and height 0 mean 256
  o.push_back(0);
  o.push_back(0);  // no palette
  o.push_back(0);
  ecrire16(o, plans);
  ecrire16(o, bitsParPixel);
  ecrire32(o, static_cast<std::uint32_t>(png.size()));
  // Offset of the image from the start of the file, which is right after the entry.
  ecrire32(o, tailleEntete);
  o.insert(o.end(), png.begin(), png.end());
  return o;
}

// Two layers of escaping, quoting first and the value's escapes second. '$' becomes \$ and then
// \\$, and one backslash ends up as four.
std::string CiterExec(std::string_view chemin) {
  // Inside quotes, these four take a backslash; '%' would start a field code.
  std::string r = "\"";
  for (char c : chemin) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') r += '\\';
    if (c == '%') r += '%';
    r += c;
  }
  r += '"';
  return echapperValeur(r);
}

// Peels CiterExec's layers in reverse order. The result is empty unless the value is exactly one
// quoted argument.
std::string LireExec(std::string_view valeur) {
  const std::string v = ValeurEntree(valeur);
  // The size test keeps a single '"' from counting as both the opening and the closing quote.
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return {};
  std::string r;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    char c = v[i];
    if (c == '"') return {};  // a second argument
    // The bound stops an escape from swallowing the closing quote; a backslash just before it is
    // taken literally.
    if (c == '\\' && i + 2 < v.size()) c = v[++i];
    else if (c == '%' && i + 2 < v.size() && v[i + 1] == '%') ++i;
    r += c;
  }
  return r;
}

// Only Exec is a command line and needs quoting. Icon and Path are plain string values, so they
// get the value escapes alone.
std::string EntreeBureau(const fs::path& hote, const fs::path& icone, const fs::path& dossier) {
  std::string t = "[Desktop Entry]\nType=Application\nName=Tovani\n";
  t += "Comment=" + echapperValeur(descriptionEntree) + "\n";
  t += "Exec=" + CiterExec(hote.string()) + "\n";
  t += "Icon=" + echapperValeur(icone.string()) + "\n";
  t += "Path=" + echapperValeur(dossier.string()) + "\n";
  t += "Terminal=false\nCategories=Development;\n";
  return t;
}

// Purely textual: "." and ".." are folded without touching the disk, so the paths need not exist
// and symbolic links are not resolved. Case is ignored on every system.
bool MemeChemin(const fs::path& a, const fs::path& b) {
  return memeSansCasse(a.lexically_normal().string(), b.lexically_normal().string());
}

}  // namespace tovani::installation
