/*
 * Checks the thread helpers with real threads. Hour-long waits stand for work that has to be
 * interrupted, latches fix the order of events where a result depends on it, and atomic counters
 * tell which tasks ran. One test takes away the means to create threads, in a child process, to
 * reach the refusals.
 */
#include "systeme/taches.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <vector>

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
  // Four interrupted sleepers and the task that ends by itself make 5. A sleeper whose thread
  // starts after the stop request still counts, since Dormir then returns at once.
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
    // This task's thread gets detached, so ~Groupe does not wait for it: the loop on fait keeps g
    // alive until Arreter has returned.
    g.Lancer([&](std::stop_token) {
      g.Arreter();
      fait = true;
    });
    while (!fait) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(autreFinie.load());
  }
}


// Where the system gives no more threads (here: a one-process limit, which
// binds root too once it is another user), a task that cannot start is a
// refusal its caller sees, not an exception that ends the process.
[[noreturn]] void lancerSansFil() {
  // Codes 3 and 4 tell a failed setup from a failed check, which exits with 1.
  if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
  const rlimit un{1, 1};
  if (::setrlimit(RLIMIT_NPROC, &un) != 0) ::_exit(4);
  Groupe g;
  std::atomic<bool> lancee = false;
  const bool ok = g.Lancer([&](std::stop_token) { lancee = true; });
  Bassin b(4, 8);
  const bool soumis = b.Soumettre([](std::stop_token) {});
  ::_exit(!ok && !lancee && b.Fils() == 0 && !soumis ? 0 : 1);
}

TEST(Taches, SansFilDisponibleLancerEstRefuse) {
  // This style runs the test again in a new process, so the changed user and limit stay out of the
  // other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lancerSansFil(), ::testing::ExitedWithCode(0), "");
}

TEST(Taches, BassinBorneSesFilsEtSaFile) {
  Bassin b(2, 3);
  EXPECT_EQ(b.Fils(), 2u);
  std::latch occupes(2), liberer(1);
  std::atomic<int> faites = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(b.Soumettre([&](std::stop_token) {
      occupes.count_down();
      liberer.wait();
      ++faites;
    }));
  }
  // Once both tasks have counted down, neither is in the queue any more and all 3 places are free.
  occupes.wait();
  // Both threads busy: three wait, the fourth is refused.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(b.Soumettre([&](std::stop_token) { ++faites; }));
  EXPECT_FALSE(b.Soumettre([&](std::stop_token) { ++faites; }));
  liberer.count_down();
  b.Arreter();
  // Arreter still runs what is queued: 2 blocked tasks plus 3 waiting make 5.
  EXPECT_EQ(faites.load(), 5);
  EXPECT_FALSE(b.Soumettre([](std::stop_token) {}));
}

TEST(Taches, UneSequenceGardeSonOrdreEtLaisseLesAutresPasser) {
  Bassin b(1, 64);
  Sequence lente(b), autre(b);
  std::mutex mu;
  std::vector<std::string> vu;
  std::latch toutes(4);
  auto noter = [&](std::string s) {
    std::lock_guard v(mu);
    vu.push_back(std::move(s));
    toutes.count_down();
  };
  // Holds l1 until all four tasks are accepted. With a single thread the order is then fixed:
  // after l1, its owner queues its next turn behind a1.
  std::latch depart(1);
  ASSERT_TRUE(lente.Ajouter([&](std::stop_token) {
    depart.wait();
    noter("l1");
  }));
  ASSERT_TRUE(lente.Ajouter([&](std::stop_token) { noter("l2"); }));
  ASSERT_TRUE(lente.Ajouter([&](std::stop_token) { noter("l3"); }));
  ASSERT_TRUE(autre.Ajouter([&](std::stop_token) { noter("a1"); }));
  depart.count_down();
  toutes.wait();
  // One task per turn: the other owner does not wait for the whole queue.
  EXPECT_EQ(vu, (std::vector<std::string>{"l1", "a1", "l2", "l3"}));
}

TEST(Taches, EcheancierAppelleAnnuleEtReveilleALArret) {
  Echeancier e;
  // The weights 1, 10 and 100 tell the callbacks apart: 11 at the end means the short and the long
  // one ran once each and the cancelled one did not.
  std::atomic<int> appels = 0;
  std::latch tot(1);
  const auto annule = e.Programmer(1h, [&] { appels += 100; });
  e.Programmer(1ms, [&] {
    ++appels;
    tot.count_down();
  });
  const auto long_ = e.Programmer(1h, [&] { appels += 10; });
  tot.wait();
  EXPECT_EQ(appels.load(), 1);
  EXPECT_TRUE(e.Annuler(annule));
  EXPECT_FALSE(e.Annuler(annule));
  e.Arreter();  // the hour-long wait answers now
  EXPECT_EQ(appels.load(), 11);
  EXPECT_FALSE(e.Annuler(long_));
  EXPECT_EQ(e.Programmer(1ms, [] {}), 0u);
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
  // Reste rounds up to the millisecond, so 1999.2 ms left gives 2000 ms: the upper bound has to
  // include 2 s.
  const auto reste = Contexte::Dans(2s).Reste(1h);
  EXPECT_GT(reste, 1s);
  EXPECT_LE(reste, 2s);
}

}  // namespace
}  // namespace tovani::taches
