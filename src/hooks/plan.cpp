// Planning the hooks: one matcher-less group per missing event, beside the
// user's own groups and those of older installations.
#include "hooks/interne.h"

namespace tovani::hooks {

namespace {

constexpr std::string_view cleHooks = "hooks";
constexpr std::int64_t delaiHookS = 5;

// A command counts as installed only when the strings are exactly equal, so a group written with
// another tool path is not recognised and a new one joins it. Groups and entries of an unexpected
// shape are skipped, not treated as errors.
bool estInstalle(const bj::array& groupes, std::string_view commande) {
  for (const auto& groupe : groupes) {
    const auto* o = groupe.if_object();
    const auto* entrees = o ? o->if_contains("hooks") : nullptr;
    if (!entrees || !entrees->is_array()) continue;
    for (const auto& entree : entrees->get_array()) {
      const auto* e = entree.if_object();
      const auto* c = e ? e->if_contains("command") : nullptr;
      if (c && c->is_string() && c->get_string() == commande) return true;
    }
  }
  return false;
}

bj::object groupe(std::string commande) {
  return {{"hooks", bj::array{bj::object{{"type", "command"}, {"command", std::move(commande)}, {"timeout", delaiHookS}}}}};
}

}  // namespace

std::optional<bj::object> Fusionner(const bj::object& reglages, std::string_view prefixe) {
  bj::object hooks;
  // A "hooks" member that is not an object counts as empty, and is replaced as soon as one event
  // needs a group.
  if (const auto* h = reglages.if_contains(cleHooks); h && h->is_object()) hooks = h->get_object();

  bool change = false;
  for (auto evenement : Evenements) {
    bj::array groupes;
    if (const auto* g = hooks.if_contains(evenement); g && g->is_array()) groupes = g->get_array();
    auto commande = commandeHook(prefixe, evenement);
    // This test must come before the move below, which empties commande.
    if (estInstalle(groupes, commande)) continue;
    groupes.push_back(groupe(std::move(commande)));
    hooks[evenement] = std::move(groupes);
    change = true;
  }
  // Returning nothing makes planifier skip the profile, so a second pass over installed settings
  // plans no write.
  if (!change) return std::nullopt;

  // Works on a copy because planifier still looks at the original object to choose between
  // inserting and re-encoding.
  bj::object nouveau = reglages;
  nouveau[cleHooks] = std::move(hooks);
  return nouveau;
}

Passe PlanHooks(const fs::path& outil, const fs::path& maison) {
  const auto prefixe = Prefixe(outil);
  return planifier(maison, cleHooks, [&](const Reglages& lu) { return Fusionner(lu.objet, prefixe); });
}

}  // namespace tovani::hooks
