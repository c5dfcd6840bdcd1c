// Warning the agents: who is told, in which order, and how long we wait.
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "energie/energie.h"

namespace tovani::energie {
namespace {

using ::testing::ElementsAre;

Agent agent(std::string id, const EtatAgent& etat, std::string session) {
  Agent a;
  a.ID = std::move(id);
  a.Etat = etat;
  a.Session = std::move(session);
  return a;
}

// A list of agents and what was typed into their sessions.
struct Faux {
  std::mutex mu;
  std::vector<std::vector<Agent>> listes;  // one per look, the last one repeats
  std::size_t lus = 0;
  std::vector<std::string> frappes;

  Agents vue() {
    return Agents{
        [this] {
          std::lock_guard v(mu);
          const auto& l = listes[std::min(lus, listes.size() - 1)];
          ++lus;
          return l;
        },
        [this](const std::string& s, const std::vector<std::string>& t) {
          std::lock_guard v(mu);
          for (auto& x : t) frappes.push_back(s + " touche " + x);
          return true;
        },
        [this](const std::string& s, std::string_view texte, bool entree) {
          std::lock_guard v(mu);
          frappes.push_back(s + " colle " + (texte == messageAgents ? "l'avertissement" : std::string(texte)) +
                            (entree ? " + Entrée" : ""));
          return true;
        }};
  }
};

const std::vector<Agent> tous = {
    agent("a1", etats::Travaille, "a1"), agent("a2", etats::Permission, "a2"), agent("a3", etats::Question, "a3"),
    agent("a4", etats::Pause, "a4"),     agent("a5", etats::Attend, ""),       agent("a6", etats::Attend, "a6"),
    agent("a7", etats::Arrete, "a7"),    agent("a8", etats::Termine, "a8"),    agent("a9", etats::SansJetons, "a9"),
};

TEST(Prevenir, LesPromptsSontCongediesPuisLAvertissementColle) {
  Faux f;
  f.listes = {tous};
  EXPECT_THAT(Prevenir(f.vue()), ElementsAre("a1", "a2", "a3", "a6"));
  EXPECT_THAT(f.frappes, ElementsAre("a1 colle l'avertissement + Entrée", "a2 touche Escape",
                                     "a2 colle l'avertissement + Entrée", "a3 touche Escape",
                                     "a3 colle l'avertissement + Entrée", "a6 colle l'avertissement + Entrée"));
  // Open: a live session, neither stopped nor finished.
  EXPECT_EQ(Ouverts(tous), 6);
  EXPECT_EQ(Ouverts({}), 0);
}

TEST(Prevenir, LAttenteFinitQuandPlusPersonneNeTravaille) {
  Delais d;
  d.avantSondage = 0ms;
  d.sondage = 1ms;
  d.sondages = 50;
  const std::vector<std::string> ids = {"a1", "a2"};
  auto occupes = std::vector<Agent>{agent("a1", etats::Attend, "a1"), agent("a2", etats::Travaille, "a2")};
  auto libres = std::vector<Agent>{agent("a1", etats::Attend, "a1"), agent("a2", etats::Attend, "a2"),
                                   agent("autre", etats::Travaille, "autre")};  // not warned: not waited for
  {
    Faux f;
    f.listes = {occupes, occupes, occupes, libres};
    EXPECT_TRUE(AttendreAgents(f.vue(), ids, d, std::stop_token{}));
    EXPECT_EQ(f.lus, 4u);
  }
  {
    // Still working after every look: the wait ends all the same.
    Faux f;
    f.listes = {occupes};
    EXPECT_TRUE(AttendreAgents(f.vue(), ids, d, std::stop_token{}));
    EXPECT_EQ(f.lus, 50u);
  }
  {
    // Stopping ends it without going on.
    Faux f;
    f.listes = {occupes};
    std::stop_source arret;
    arret.request_stop();
    d.avantSondage = 1h;
    EXPECT_FALSE(AttendreAgents(f.vue(), ids, d, arret.get_token()));
    EXPECT_EQ(f.lus, 0u);
  }
}

}  // namespace
}  // namespace tovani::energie
