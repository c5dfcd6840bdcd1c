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

TEST(Contexte, FiniALEcheanceOuALArret) {
  std::stop_source arrete;
  arrete.request_stop();
  const struct {
    Contexte c;
    bool fini;
    std::chrono::milliseconds reste;  // with a 5 s ceiling
  } cas[] = {
      {Contexte{}, false, 5s},
      {Contexte::Dans(1h), false, 5s},
      {Contexte::Dans(0s), true, 0ms},
      {Contexte::Dans(-1s), true, 0ms},
      {Contexte::Dans(1h, arrete.get_token()), true, 0ms},
  };
  for (const auto& k : cas) {
    EXPECT_EQ(k.c.Fini(), k.fini);
    EXPECT_EQ(k.c.Reste(5s), k.reste);
  }
  const auto reste = Contexte::Dans(2s).Reste(1h);
  EXPECT_GT(reste, 1s);
  EXPECT_LE(reste, 2s);
}

}  // namespace
}  // namespace tovani::taches
