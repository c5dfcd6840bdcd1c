// Planning the status line: the companion tool draws it and then hands the
// same input to the user's previous command, so that command still shows.
#include "hooks/interne.h"

namespace tovani::hooks {

namespace {
constexpr std::string_view cleStatut = "statusLine";
}  // namespace

Passe PlanStatut(const fs::path& outil, const fs::path& maison) {
  const auto prefixe = Prefixe(outil);
  return planifier(maison, cleStatut, [&](const Reglages& lu) -> std::optional<bj::object> {
    const auto* ancien = lu.objet.if_contains(cleStatut);
    const auto* ancienObjet = ancien ? ancien->if_object() : nullptr;
    std::string precedente;
    if (ancienObjet) {
      if (const auto* c = ancienObjet->if_contains("command"); c && c->is_string()) precedente = c->get_string();
    }
    if (statutEnPlace(precedente)) return std::nullopt;

    // The user's other members (padding…) stay.
    bj::object ligne = ancienObjet ? *ancienObjet : bj::object();
    ligne["type"] = "command";
    ligne["command"] = CommandeStatut(prefixe, precedente);
    bj::object nouveau = lu.objet;
    nouveau[cleStatut] = std::move(ligne);
    return nouveau;
  });
}

}  // namespace tovani::hooks
