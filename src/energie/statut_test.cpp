// Windows' power status: only a system battery with a known percentage counts.
#include <gtest/gtest.h>

#include "energie/energie.h"

namespace tovani::energie {
namespace {

TEST(Statut, SeuleUneBatterieSystemeConnueCompte) {
  struct Cas {
    StatutAlimentation s;
    Lecture attendu;
  } cas[] = {
      {{0, 0, 55}, {55, false}},
      {{1, 8, 80}, {80, true}},           // charging
      {{1, 128, 255}, {std::nullopt, true}},  // no system battery
      {{0, 255, 40}, {std::nullopt, true}},   // status not available
      {{0, 2, 101}, {std::nullopt, true}},    // unknown percentage
      {{0, 4, 100}, {100, false}},
  };
  for (const auto& c : cas) EXPECT_EQ(LireStatut(c.s), c.attendu) << int(c.s.BatteryFlag) << " " << int(c.s.BatteryLifePercent);
}

}  // namespace
}  // namespace tovani::energie
