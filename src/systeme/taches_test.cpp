#include "systeme/taches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace tovani::taches {
namespace {

using namespace std::chrono_literals;
using Montre = std::chrono::steady_clock;

TEST(Taches, DormirSeReveilleALArret) {
  std::stop_source source;
  EXPECT_TRUE(Dormir(source.get_token(), 1ms));
  source.request_stop();
  const auto debut = Montre::now();
  EXPECT_FALSE(Dormir(source.get_token(), 1h));
  EXPECT_LT(Montre::now() - debut, 10s);
}

TEST(Taches, ArreterReveilleEtAttendChaqueTache) {
  Groupe g;
  std::atomic<int> finies = 0;
  for (int i = 0; i < 4; ++i) {
    g.Lancer([&](std::stop_token arret) {
      Dormir(arret, 1h);
      ++finies;
    });
  }
  g.Lancer([&](std::stop_token) { ++finies; });  // ends by itself
  g.Arreter();
  EXPECT_EQ(finies.load(), 5);
  EXPECT_TRUE(g.Arrete());
  g.Lancer([&](std::stop_token) { ++finies; });  // ignored once stopped
  g.Arreter();
  EXPECT_EQ(finies.load(), 5);
}

TEST(Taches, UneTachePeutArreterSonGroupe) {
  std::atomic<bool> autreFinie = false;
  std::atomic<bool> fait = false;
  {
    Groupe g;
    g.Lancer([&](std::stop_token arret) {
      Dormir(arret, 1h);
      autreFinie = true;
    });
    g.Lancer([&](std::stop_token) {
      g.Arreter();
      fait = true;
    });
    while (!fait) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(autreFinie.load());
  }
}

}  // namespace
}  // namespace tovani::taches
