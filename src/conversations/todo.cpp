// The agent's to-do list as the chat and the agent record show it.
#include <algorithm>

#include "conversations/interne.h"

namespace tovani::conversations::detail {

namespace {
constexpr std::string_view fait = "☑";
constexpr std::string_view afaire = "☐";
}  // namespace

std::string todoTexte(const std::vector<Todo>& todo) {
  std::string t;
  for (const auto& item : todo) {
    if (&item != &todo.front()) t += '\n';
    t.append(item.Fait ? fait : afaire).append(" ").append(item.Texte);
  }
  return t;
}

std::optional<int> avancement(const EtatTodo& etat) {
  if (etat.todo.empty()) return std::nullopt;
  const auto faits = std::count_if(etat.todo.begin(), etat.todo.end(), [](const Todo& t) { return t.Fait; });
  return static_cast<int>(faits * 100 / static_cast<std::ptrdiff_t>(etat.todo.size()));
}

}  // namespace tovani::conversations::detail
