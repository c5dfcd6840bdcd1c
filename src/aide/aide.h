// The companion tool's command table: what agents read to learn the tool.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "modeles/json.h"

namespace tovani::aide {

struct Commande {
  std::string_view Usage;
  std::string_view Quand;
  static constexpr auto champs() {
    return std::tuple{json::champ("usage", &Commande::Usage), json::champ("quand", &Commande::Quand)};
  }
};

// The rows, in the order the help shows them.
std::span<const Commande> Commandes();
// The header line, then each usage line and its "quand" indented by four spaces.
const std::string& Texte();
// The rows as a compact JSON array of {"usage", "quand"}.
const std::string& JSON();

}  // namespace tovani::aide
