#include <gtest/gtest.h>

#include "conversations/interne.h"

namespace tovani::conversations::detail {
namespace {

// The list as Claude Code's TodoWrite tool hands it over.
EtatTodo lire(std::string_view todos, EtatTodo etat = {}) {
  Outils outils;
  std::vector<MessageChat> sortie;
  analyserLigne(R"({"type":"assistant","uuid":"a","message":{"content":[{"type":"tool_use","id":"t","name":"TodoWrite","input":{"todos":)" +
                    std::string(todos) + "}}]}}",
                outils, etat, sortie);
  EXPECT_EQ(sortie.size(), 1u) << todos;
  return etat;
}

TEST(LireTodo, ElementsTacheEtAvancement) {
  struct Cas {
    std::string_view todos;
    std::string texte;
    std::optional<std::string> tache;
    std::optional<int> avancement;
  };
  // Progress is cut, not rounded: 2 done of 3 is 200 / 3 = 66. The task comes from the first
  // in_progress item alone, its content standing in for an empty activeForm; if that item has
  // neither, there is no task even when a later one has a text. Malformed items still count, with
  // an empty text.
  const Cas cas[] = {
      {"[]", "", std::nullopt, std::nullopt},
      {R"([{"content":"a","status":"completed"},{"content":"b","status":"pending"}])", "☑ a\n☐ b", std::nullopt, 50},
      {R"([{"content":"a","status":"completed"},{"content":"b","status":"completed"},{"content":"c"}])",
       "☑ a\n☑ b\n☐ c", std::nullopt, 66},
      {R"([{"content":"a","status":"in_progress","activeForm":""}])", "☐ a", "a", 0},
      {R"([{"content":"a","status":"in_progress","activeForm":"En cours a"},{"content":"b","status":"in_progress","activeForm":"En cours b"}])",
       "☐ a\n☐ b", "En cours a", 0},
      {R"([{"status":"in_progress"},{"content":"b","status":"in_progress"}])", "☐ \n☐ b", std::nullopt, 0},
      {R"(["texte seul",{"content":3,"status":"completed"}])", "☐ \n☑ ", std::nullopt, 50},
  };
  for (const auto& c : cas) {
    const auto etat = lire(c.todos);
    EXPECT_TRUE(etat.aTodo) << c.todos;
    EXPECT_EQ(todoTexte(etat.todo), c.texte) << c.todos;
    EXPECT_EQ(etat.tache, c.tache) << c.todos;
    EXPECT_EQ(avancement(etat), c.avancement) << c.todos;
  }
}

TEST(LireTodo, RemplaceLaListePrecedente) {
  auto etat = lire(R"([{"content":"a","status":"in_progress"},{"content":"b"}])");
  // The earlier state must be passed in: from a fresh one, a parser that appended would pass too.
  etat = lire(R"([{"content":"c","status":"completed"}])", etat);
  ASSERT_EQ(etat.todo.size(), 1u);
  EXPECT_EQ(etat.todo[0], (Todo{"1", "c", true}));
  EXPECT_FALSE(etat.tache);
}

}  // namespace
}  // namespace tovani::conversations::detail
