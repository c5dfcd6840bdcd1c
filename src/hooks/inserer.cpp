// Adding one top-level member to a settings file without re-encoding it, so
// the member order and layout the user chose stay as they were.
#include "hooks/interne.h"

namespace tovani::hooks {

namespace {

constexpr std::string_view blancs = " \t\r\n";
constexpr std::string_view retraitMembre = "\n  ";

}  // namespace

std::optional<std::string> Inserer(std::string_view cle, const bj::value& valeur, std::string_view texte) {
  const auto fin = texte.rfind('}');
  if (fin == std::string_view::npos) return std::nullopt;
  auto encode = encoder(valeur);
  if (!encode) return std::nullopt;

  std::string_view tete = texte.substr(0, fin);
  if (auto dernier = tete.find_last_not_of(blancs); dernier == std::string_view::npos) {
    tete = {};
  } else {
    tete = tete.substr(0, dernier + 1);
  }

  std::string nouveau(tete);
  if (!tete.empty() && !tete.ends_with('{')) nouveau += ',';
  nouveau += retraitMembre;
  nouveau += '"';
  nouveau += cle;
  nouveau += "\": ";
  // One level deeper than the encoded value's own layout.
  for (char c : *encode) {
    if (c == '\n') {
      nouveau += retraitMembre;
    } else {
      nouveau += c;
    }
  }
  nouveau += "\n}";
  nouveau += texte.substr(fin + 1);

  if (!analyser(nouveau)) return std::nullopt;
  return nouveau;
}

}  // namespace tovani::hooks
