// MIME types: the box's own table first, then the platform's registry.
#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "boite/boite.h"
#include "boite/disque.h"

namespace tovani::boite {

namespace {

constexpr std::string_view parDefaut = "application/octet-stream";

// Searched before the registry, so these types win over the platform's. Keys are lower case with
// their dot, as TypeMIME compares them to a lowered extension. Keep the count equal to the
// entries: a spare slot would be an empty pair, which matches an empty extension and returns an
// empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> table{{
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".heic", "image/heic"},
    {".webp", "image/webp"},
    {".mp4", "video/mp4"},
    {".mov", "video/quicktime"},
    {".m4v", "video/x-m4v"},
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
    {".wav", "audio/wav"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".txt", "text/plain"},
    {".md", "text/markdown"},
    {".json", "application/json"},
    {".html", "text/html"},
    {".csv", "text/csv"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
}};

// The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
std::string minuscules(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// "type ext ext…" lines, "#" comments; the first mention of an extension wins.
std::unordered_map<std::string, std::string> lireRegistre(const std::string& texte) {
  std::unordered_map<std::string, std::string> r;
  std::istringstream lignes(texte);
  std::string ligne;
  while (std::getline(lignes, ligne)) {
    // Cut before splitting into words; a line that was all comment is then empty and skipped
    // below.
    if (auto diese = ligne.find('#'); diese != std::string::npos) ligne.erase(diese);
    std::istringstream mots(ligne);
    std::string type, ext;
    if (!(mots >> type)) continue;
    // Drops parameters: "text/plain;charset=utf-8" is kept as "text/plain".
    if (auto pv = type.find(';'); pv != std::string::npos) type.erase(pv);
    while (mots >> ext) {
      std::string cle(1, '.');
      cle += minuscules(ext);
      // emplace leaves an existing key alone, which makes the first mention win. The type is
      // copied because the line's next extensions need it too.
      r.emplace(std::move(cle), type);
    }
  }
  return r;
}

// Read on the first call only, once even with several threads; later changes to the registry are
// not seen.
const std::unordered_map<std::string, std::string>& registre() {
  static const auto r = lireRegistre(disque::RegistreMIME());
  return r;
}

}  // namespace

// The extension comes with its dot, in any case: ".JPG" gives "image/jpeg", while "jpg" matches no
// key and gets the default.
std::string TypeMIME(std::string_view extension) {
  const std::string e = minuscules(extension);
  for (const auto& [ext, type] : table) {
    if (ext == e) return std::string(type);
  }
  // "" and "." name no type, so the registry isn't loaded for them.
  if (e.size() < 2) return std::string(parDefaut);
  const auto& r = registre();
  if (auto t = r.find(e); t != r.end() && !t->second.empty()) return t->second;
  return std::string(parDefaut);
}

}  // namespace tovani::boite
