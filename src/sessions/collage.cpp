#include <utf8proc.h>

#include <cstdlib>

#include "sessions/detail.h"

namespace tovani::sessions::detail {

namespace {

constexpr std::string_view debutCollage = "\x1b[200~";
constexpr std::string_view finCollage = "\x1b[201~";

std::string nfc(std::string_view texte) {
  utf8proc_uint8_t* sortie = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(texte.data()),
                        static_cast<utf8proc_ssize_t>(texte.size()), &sortie,
                        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // Not UTF-8: pasted as it came rather than lost.
  if (n < 0) return std::string(texte);
  std::string s(reinterpret_cast<char*>(sortie), static_cast<std::size_t>(n));
  std::free(sortie);
  return s;
}

}  // namespace

std::string Emballer(std::string_view brut) {
  std::string texte = nfc(brut);
  if (texte.empty()) return {};
  // Taken out as a stack, so that removing one marker cannot join the
  // pieces of another: a marker left inside would end the paste early and
  // let the rest run as typed keys.
  std::string propre;
  propre.reserve(texte.size());
  for (char c : texte) {
    propre += c;
    if (c == '~' && propre.ends_with(finCollage)) propre.resize(propre.size() - finCollage.size());
  }
  std::string sortie;
  sortie.reserve(propre.size() + debutCollage.size() + finCollage.size());
  sortie += debutCollage;
  for (std::size_t i = 0; i < propre.size(); ++i) {
    if (propre[i] == '\r' && i + 1 < propre.size() && propre[i + 1] == '\n') continue;
    sortie += propre[i];
  }
  sortie += finCollage;
  return sortie;
}

}  // namespace tovani::sessions::detail
