/*
 * Draws random identifiers, converts base64, picks folders from environment variables, shortens
 * and expands home paths, and clears leftover temporaries. UUID and Hex both take their bytes from
 * Aleatoire and print them through ajouterHex. The folder functions read their variables again on
 * each call, so a changed variable counts from the next call on.
 */
#include "systeme/systeme.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tovani::systeme {

Octets Aleatoire(std::size_t n) {
  Octets o(n);
  if (n > 0 && RAND_bytes(o.data(), static_cast<int>(n)) != 1) {
    // The system's random source failing leaves nothing safe to hand out.
    std::abort();
  }
  return o;
}

namespace {
constexpr char chiffres[] = "0123456789abcdef";

void ajouterHex(std::string& s, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    s += chiffres[p[i] >> 4];
    s += chiffres[p[i] & 0x0f];
  }
}

// The standard alphabet, with at most two '=' and only at the very end.
bool base64Valide(std::string_view texte) {
  if (texte.size() % 4 != 0) return false;
  std::size_t remplissage = 0;
  while (remplissage < 2 && remplissage < texte.size() && texte[texte.size() - 1 - remplissage] == '=') ++remplissage;
  // The padding is cut off first, so an '=' still left, as in "Z===" where only two are cut, fails
  // the alphabet test.
  for (char c : texte.substr(0, texte.size() - remplissage)) {
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!alphabet) return false;
  }
  return true;
}

bool separateur(char c) { return c == '/' || c == '\\'; }

bool memeTexteSansCasse(std::string_view a, std::string_view b) {
  // The parameters below are unsigned because tolower is undefined for the negative values a plain
  // char can hold.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}
}  // namespace

std::string UUID() {
  Octets b = Aleatoire(16);
  // Version 4 goes in the high half of byte 6 and the variant in the top two bits of byte 8, so
  // the third group starts with 4 and the fourth with 8, 9, a or b.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string s;
  s.reserve(36);
  ajouterHex(s, b.data(), 4);
  s += '-';
  ajouterHex(s, b.data() + 4, 2);
  s += '-';
  ajouterHex(s, b.data() + 6, 2);
  s += '-';
  ajouterHex(s, b.data() + 8, 2);
  s += '-';
  ajouterHex(s, b.data() + 10, 6);
  return s;
}

std::string Hex(std::size_t n) {
  Octets b = Aleatoire(n);
  std::string s;
  s.reserve(2 * n);
  ajouterHex(s, b.data(), n);
  return s;
}

std::string Base64(std::string_view donnees) {
  // Each started group of 3 bytes gives 4 characters: 4 bytes make 4 * (6 / 3) = 8. The NUL that
  // EVP_EncodeBlock adds lands on the string's own terminator.
  std::string s(4 * ((donnees.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()),
                                reinterpret_cast<const unsigned char*>(donnees.data()), static_cast<int>(donnees.size()));
  s.resize(static_cast<std::size_t>(n));
  return s;
}

std::string Base64(const Octets& donnees) {
  return Base64(std::string_view(reinterpret_cast<const char*>(donnees.data()), donnees.size()));
}

Resultat<Octets> DecoderBase64(std::string_view texte) {
  // Checked beforehand because EVP_DecodeBlock is laxer and skips whitespace around the text.
  if (!base64Valide(texte)) return echec("base64 invalide");
  Octets o(texte.size() / 4 * 3);
  const int n = EVP_DecodeBlock(o.data(), reinterpret_cast<const unsigned char*>(texte.data()), static_cast<int>(texte.size()));
  if (n < 0) return echec("base64 invalide");
  // EVP_DecodeBlock counts the padding as data.
  std::size_t taille = static_cast<std::size_t>(n);
  // For "Zg==" n is 3 and both tests take one off, leaving 1 byte.
  if (!texte.empty() && texte.back() == '=') --taille;
  if (texte.size() >= 2 && texte[texte.size() - 2] == '=') --taille;
  o.resize(taille);
  return o;
}

std::string Variable(const char* nom) {
  const char* v = std::getenv(nom);
  return v ? std::string(v) : std::string();
}

fs::path DossierConfiguration() {
  if (auto x = Variable("XDG_CONFIG_HOME"); !x.empty()) return x;
  return Maison() / ".config";
}

fs::path DossierDonnees() {
  if (auto d = Variable("TOVANI_DONNEES"); !d.empty()) return d;
  if (auto a = Variable("APPDATA"); !a.empty()) return fs::path(a) / "Tovani";
  return DossierConfiguration() / "Tovani-windows";
}

fs::path DossierTovani() {
  if (auto d = Variable("TOVANI_DONNEES"); !d.empty()) return fs::path(d) / "Tovani";
  return Maison() / "Tovani";
}

// The home prefix is compared without regard to case and must end at a separator: with /home/a,
// /home/a/x gives ~/x but /home/ab/x comes back whole.
std::string Abreger(std::string_view chemin) {
  std::string maison = Maison().string();
  while (maison.size() > 1 && separateur(maison.back())) maison.pop_back();
  if (chemin.size() < maison.size()) return std::string(chemin);
  if (!memeTexteSansCasse(chemin.substr(0, maison.size()), maison)) return std::string(chemin);
  if (chemin.size() == maison.size()) return "~";
  if (!separateur(chemin[maison.size()])) return std::string(chemin);
  std::string court = "~";
  court.append(chemin.substr(maison.size()));
  return court;
}

std::string Developper(std::string_view chemin) {
  if (chemin == "~") return Maison().string();
  if (chemin.size() >= 2 && chemin[0] == '~' && separateur(chemin[1])) {
    return (Maison() / std::string(chemin.substr(2))).string();
  }
  return std::string(chemin);
}

}  // namespace tovani::systeme

namespace tovani::systeme {

std::size_t SupprimerTemporaires(const fs::path& dossier, std::string_view fichier) {
  auto temporaire = [&](std::string_view nom) {
    // The last suffix is the one that counts, so a base name may itself contain it; a name that
    // starts with it has no base and is kept.
    const auto p = nom.rfind(suffixeTemporaire);
    if (p == std::string_view::npos || p == 0) return false;
    if (!fichier.empty() && nom.substr(0, p) != fichier) return false;
    const auto hex = nom.substr(p + suffixeTemporaire.size());
    return hex.size() == 2 * longueurSuffixe &&
           std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  std::size_t supprimes = 0;
  std::error_code ec;
  // A folder that cannot be opened sets ec and ends the loop at once with 0; a file that cannot be
  // removed is just not counted.
  for (fs::directory_iterator it(dossier, ec), fin; !ec && it != fin; it.increment(ec)) {
    std::error_code e;
    if (!temporaire(it->path().filename().string()) || !it->is_regular_file(e)) continue;
    if (fs::remove(it->path(), e)) ++supprimes;
  }
  return supprimes;
}

}  // namespace tovani::systeme
