// The to-do list an agent keeps through "tovani todo": its edits and replies.
#include <fmt/format.h>

#include "agents/interne.h"
#include "agents/texte.h"
#include "systeme/systeme.h"

namespace tovani::agents::detail {

namespace {

constexpr std::string_view texteTermine = "Terminé";

// The item at a position counted from 1, none outside the list.
tovani::Todo* element(Infos& infos, std::optional<std::int64_t> numero) {
  // A missing number becomes 0 and is refused like any other position below 1. The comparison
  // stays signed, so a negative number cannot turn into a huge index.
  const auto n = numero.value_or(0);
  if (n < 1 || n > static_cast<std::int64_t>(infos.Todo.size())) return nullptr;
  return &infos.Todo[static_cast<std::size_t>(n - 1)];
}

std::string liste(const Infos& infos) {
  std::string s;
  for (std::size_t i = 0; i < infos.Todo.size(); ++i) {
    if (i) s += '\n';
    const auto& t = infos.Todo[i];
    s += fmt::format("{}. [{}] {}", i + 1, t.Fait ? "x" : " ", t.Texte);
  }
  return s;
}

}  // namespace

// An action that matches no branch changes nothing and gets the list back, which is why "liste"
// has no branch of its own.
std::string todo(Infos& infos, std::string_view action, std::string_view texte, std::optional<std::int64_t> numero) {
  if (action == "vider") {
    infos.Todo.clear();
    return "Liste vidée.";
  }
  if (action == "ajouter") {
    infos.Todo.push_back({systeme::UUID(), std::string(texte), false});
    return fmt::format("Ajouté ({}).", infos.Todo.size());
  }
  if (action == "definir") {
    infos.Todo.clear();
    std::size_t debut = 0;
    // Blank lines are dropped and do not use up a number: "a\n\nb" gives items "1" and "2". The
    // last line needs no '\n', since the end of the text stands in for it and debut then passes
    // size().
    while (debut <= texte.size()) {
      auto fin = texte.find('\n', debut);
      if (fin == std::string_view::npos) fin = texte.size();
      const auto ligne = RognerBlancs(texte.substr(debut, fin - debut));
      if (!ligne.empty()) infos.Todo.push_back({std::to_string(infos.Todo.size() + 1), std::string(ligne), false});
      debut = fin + 1;
    }
    if (infos.Todo.empty()) infos.Tache.reset();
    else infos.Tache = infos.Todo.front().Texte;
    return fmt::format("Todo de {} étapes, en cours : {}", infos.Todo.size(),
                       infos.Todo.empty() ? std::string("-") : infos.Todo.front().Texte);
  }
  if (action == "encours") {
    const auto* t = element(infos, numero);
    if (!t) return "Numéro inconnu.";
    infos.Tache = t->Texte;
    return fmt::format("En cours : {}", t->Texte);
  }
  if (action == "fait") {
    auto* t = element(infos, numero);
    if (!t) return "Numéro inconnu.";
    t->Fait = true;
    // Assumes that nothing is left, then the loop puts the first open item in its place. With
    // items 1 and 3 open, finishing 2 makes 1 the current task, even if "encours" had picked 3.
    infos.Tache = std::string(texteTermine);
    for (const auto& x : infos.Todo) {
      if (!x.Fait) {
        infos.Tache = x.Texte;
        break;
      }
    }
    return fmt::format("Fait : {}", t->Texte);
  }
  return liste(infos);
}

}  // namespace tovani::agents::detail
