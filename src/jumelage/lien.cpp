// The pairing link "tovani://jumeler?..." and the addresses it offers.
#include <cctype>

#include <fmt/format.h>

#include "jumelage/interne.h"

namespace tovani::jumelage {

namespace {

constexpr std::string_view debutLien = "tovani://jumeler?v=1&n=";
constexpr std::string_view suffixeLocal = ".local";

bool garde(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Query-component escaping with "%20" for a space, never "+".
std::string echapper(std::string_view s) {
  constexpr char hexa[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(s.size());
  for (unsigned char c : s) {
    if (garde(c)) {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hexa[c >> 4];
      r += hexa[c & 0x0f];
    }
  }
  return r;
}

void ajouter(std::string& liste, std::string_view adresse) {
  if (!liste.empty()) liste += ',';
  liste += adresse;
}

}  // namespace

std::string Adresses(std::string_view ipLocale, std::string_view nomOrdinateur, std::string_view ipTailscale) {
  std::string liste;
  if (!ipLocale.empty()) ajouter(liste, ipLocale);
  // A name that begins with a dot has no first label: ".local" would reach
  // nothing.
  if (auto etiquette = nomOrdinateur.substr(0, nomOrdinateur.find('.')); !etiquette.empty()) {
    std::string nom;
    for (unsigned char c : etiquette) nom += static_cast<char>(std::tolower(c));
    ajouter(liste, nom + std::string(suffixeLocal));
  }
  if (!ipTailscale.empty()) ajouter(liste, ipTailscale);
  return liste;
}

std::string LienJumelage(std::string_view nom, std::string_view adresses, int port, std::string_view code,
                         std::string_view empreinte) {
  // c and e go in as they are: digits and lowercase hexadecimal.
  return fmt::format("{}{}&o={}&a={}&p={}&c={}&e={}", debutLien, echapper(nom), echapper(systemeHote),
                     echapper(adresses), port, code, empreinte);
}

}  // namespace tovani::jumelage
