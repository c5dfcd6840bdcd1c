// The power manager with fake readings: the state, publishing on change,
// the low-battery sequence and the keep-awake requests.
#include <atomic>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "energie/energie.h"
#include "energie/essai_test.h"

namespace tovani::energie {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using essai::attendreQue;

// Drives the manager through fake hooks, mostly by calling Verifier or Appliquer directly and
// sometimes through the real background tasks. The fixture supplies the reading and records what
// each hook receives; mu guards the plain fields because hooks may run on the manager's threads. A
// test sets a reading with lire, triggers a step, then compares copies of the records. Tests that
// start the tasks choose the delays first, so that the part not under test stays asleep.
class Energie : public ::testing::Test {
 protected:
  void SetUp() override {
    char modele[] = "/tmp/tovani-energie-XXXXXX";
    dossier = ::mkdtemp(modele);
    g = Gestion::Nouvelle(dossier);
    g->Lire = [this] {
      std::lock_guard v(mu);
      ++lectures;
      return lecture;
    };
    g->Diffuser = [this](const tovani::Energie& e) {
      std::lock_guard v(mu);
      publies.push_back(e);
    };
    g->Notifier = [this](const std::string& t) {
      std::lock_guard v(mu);
      pushs.push_back(t);
    };
    g->MettreEnVeille = [this] { ++veilles; };
    g->Connectes = [this] { return telephones.load(); };
    g->Eveil = [this](bool voulu) {
      std::lock_guard v(mu);
      eveils.push_back(voulu);
      fils.push_back(std::this_thread::get_id());
    };
  }
  void TearDown() override {
    // Stops the tasks before the folder and the fixture's records go; the hooks write to those
    // records through this.
    g.reset();
    fs::remove_all(dossier);
  }
  void lire(Lecture l) {
    std::lock_guard v(mu);
    lecture = l;
  }
  // Copies under mu, so a test never reads a vector while a hook is appending to it.
  template <class T>
  T copie(const T& x) {
    std::lock_guard v(mu);
    return x;
  }

  fs::path dossier;
  std::unique_ptr<Gestion> g;
  std::mutex mu;
  Lecture lecture;
  int lectures = 0;
  std::vector<tovani::Energie> publies;
  std::vector<std::string> pushs;
  std::atomic<int> veilles{0};
  std::atomic<std::size_t> telephones{0};
  std::vector<bool> eveils;
  std::vector<std::thread::id> fils;
};

TEST_F(Energie, EtatSelonLaBatterieEtLeSeuil) {
  struct Cas {
    Lecture l;
    bool bientot;
  } cas[] = {
      {{std::nullopt, true}, false},  // a desktop PC
      {{10, false}, true},            // at the threshold on battery
      {{11, false}, false},
      {{5, true}, false},             // low, but charging
      {{std::nullopt, false}, false}, // no reading counts as full
  };
  for (const auto& c : cas) {
    // The threshold is the default of 10, so the 10 and 11 cases check both sides of the
    // comparison.
    lire(c.l);
    const auto e = g->Etat();
    EXPECT_EQ(e.Batterie, c.l.Batterie);
    EXPECT_EQ(e.Secteur, c.l.Secteur);
    EXPECT_FALSE(e.AntiVeille);
    EXPECT_EQ(e.SeuilArret, 10);
    EXPECT_EQ(e.EnVeilleBientot, c.bientot) << c.l.Batterie.value_or(-1) << " " << c.l.Secteur;
  }
}

TEST_F(Energie, LEtatNEstPublieQuAuChangement) {
  lire({80, false});
  g->Verifier();
  g->Verifier();
  lire({79, false});
  g->Verifier();
  // The reading is still 79, but the setting is part of the compared state, so the next check
  // publishes a third time.
  g->Regler(true, std::nullopt);
  g->Verifier();
  g->Verifier();
  const auto p = copie(publies);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].Batterie, 80);
  EXPECT_EQ(p[1].Batterie, 79);
  EXPECT_TRUE(p[2].AntiVeille);
}

TEST_F(Energie, BatterieFaibleUneSeuleFoisParDecharge) {
  g->Regler(true, std::nullopt);
  lire({11, false});
  g->Verifier();
  // 11 is above the threshold of 10, so nothing starts yet.
  EXPECT_EQ(veilles, 0);

  lire({10, false});
  g->Verifier();
  EXPECT_EQ(veilles, 1);
  EXPECT_THAT(copie(pushs), ElementsAre(std::string(pushVeille)));
  EXPECT_FALSE(g->AntiVeille());  // and saved
  // A second manager on the same folder reads the saved file, which proves the change reached the
  // disk.
  EXPECT_FALSE(Gestion::Nouvelle(dossier)->AntiVeille());

  // Waking on battery: nothing more until mains has been seen.
  lire({8, false});
  g->Verifier();
  g->Verifier();
  EXPECT_EQ(veilles, 1);
  lire({8, true});
  // Seeing mains rearms the sequence without sleeping, so the next reading of 8 on battery
  // triggers again.
  g->Verifier();
  EXPECT_EQ(veilles, 1);
  lire({8, false});
  g->Verifier();
  EXPECT_EQ(veilles, 2);

  // A desktop PC is never put to sleep.
  g->Regler(std::nullopt, 50);
  lire({std::nullopt, true});
  g->Verifier();
  lire({std::nullopt, false});
  g->Verifier();
  EXPECT_EQ(veilles, 2);
}

TEST_F(Energie, LaVeilleAttendLesAgentsOuLaGarde) {
  std::mutex muSuite;
  std::function<void()> suite;
  // Keeps the continuation instead of running it, so the test decides when the agents finish.
  g->PrevenirAgents = [&](std::function<void()> ensuite) {
    std::lock_guard v(muSuite);
    suite = std::move(ensuite);
  };
  // The agents finish first: the sleep follows at once, the guard adds nothing.
  g->delais.garde = 200ms;
  lire({5, false});
  g->Verifier();
  // No sleep yet: the continuation is held and the 200 ms guard has not expired.
  EXPECT_EQ(veilles, 0);
  {
    std::lock_guard v(muSuite);
    ASSERT_TRUE(suite);
    suite();
  }
  EXPECT_EQ(veilles, 1);
  // Waits well past the 200 ms guard, which then finds the sequence already run.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(veilles, 1);

  // Agents that never finish: the guard puts the PC to sleep, once.
  lire({5, true});
  // The mains reading clears the latch; without it the second discharge would be ignored.
  g->Verifier();
  // Affects only the next sequence, since each guard task copies its delay when it is launched.
  g->delais.garde = 20ms;
  lire({5, false});
  g->Verifier();
  EXPECT_TRUE(attendreQue([&] { return veilles == 2; }));
  {
    std::lock_guard v(muSuite);
    // The agents' late answer comes after the guard ran, so it must add neither a sleep nor a
    // push.
    suite();
  }
  EXPECT_EQ(veilles, 2);
  EXPECT_EQ(copie(pushs).size(), 2u);
}

TEST_F(Energie, UnTelephoneGardeLePCEveille) {
  // An hour's first wait keeps the watch loop out of this test.
  g->delais.premiere = 1h;
  g->Demarrer();
  // Each request is awaited before the next change, so the recorded order is fixed.
  ASSERT_TRUE(attendreQue([&] { return copie(eveils).size() == 1; }));
  telephones = 1;
  g->Appliquer();
  ASSERT_TRUE(attendreQue([&] { return copie(eveils).size() == 2; }));
  telephones = 0;
  g->Appliquer();
  ASSERT_TRUE(attendreQue([&] { return copie(eveils).size() == 3; }));
  g->Regler(true, std::nullopt);  // wanted even without a phone
  ASSERT_TRUE(attendreQue([&] { return copie(eveils).size() == 4; }));
  g->Arreter();
  g->Arreter();
  // In order: start, phone connected, phone gone, setting turned on, and the release when
  // stopping.
  EXPECT_THAT(copie(eveils), ElementsAre(false, true, false, true, false));
  // Always from the worker's one thread.
  const auto f = copie(fils);
  EXPECT_TRUE(std::all_of(f.begin(), f.end(), [&](auto id) { return id == f[0]; }));
  EXPECT_NE(f[0], std::this_thread::get_id());
}

TEST_F(Energie, UneFilePleineOublieLaDemandeLaPlusRecente) {
  // The worker held inside its first request while five more come.
  std::mutex muBloque;
  std::unique_lock bloque(muBloque);
  std::atomic<bool> dedans{false};
  g->Eveil = [&](bool voulu) {
    // Set before blocking on muBloque, so the test knows the first request has left the queue.
    dedans = true;
    std::lock_guard attendre(muBloque);
    std::lock_guard v(mu);
    eveils.push_back(voulu);
  };
  g->delais.premiere = 1h;
  g->Demarrer();
  // Without this wait the first request could still take a place in the queue, and one more would
  // be dropped.
  ASSERT_TRUE(attendreQue([&] { return dedans.load(); }));
  telephones = 1;
  // These four fill the queue while the worker is held.
  for (int i = 0; i < 4; ++i) g->Appliquer();
  telephones = 0;
  g->Appliquer();  // dropped
  bloque.unlock();
  ASSERT_TRUE(attendreQue([&] { return copie(eveils).size() == 5; }));
  g->Arreter();
  // The first false was queued at start and the last is the release on stopping; the false asked
  // for by the sixth request is absent.
  EXPECT_THAT(copie(eveils), ElementsAre(false, true, true, true, true, false));
}

TEST_F(Energie, LaSurveillanceTourneJusquALArret) {
  g->delais.premiere = 1ms;
  g->delais.periode = 1ms;
  lire({60, true});
  g->Demarrer();
  ASSERT_TRUE(attendreQue([&] { return copie(lectures) >= 3; }));
  g->Arreter();
  const int n = copie(lectures);
  std::this_thread::sleep_for(20ms);
  // An unchanged count shows that no check runs once Arreter has returned.
  EXPECT_EQ(copie(lectures), n);
  EXPECT_EQ(copie(publies).size(), 1u);  // one reading, one publication
}

TEST_F(Energie, LaPremiereVerificationPuisLesSuivantes) {
  // The first step comes after the first wait, each next one a period later.
  g->delais.premiere = 1ms;
  g->delais.periode = 1h;
  g->Demarrer();
  ASSERT_TRUE(attendreQue([&] { return copie(lectures) == 1; }));
  std::this_thread::sleep_for(50ms);
  // With a period of an hour, a second reading here would mean the loop had skipped its wait.
  EXPECT_EQ(copie(lectures), 1);
  g->Arreter();

  auto autre = Gestion::Nouvelle(dossier);
  std::atomic<int> n{0};
  autre->Lire = [&] {
    ++n;
    return Lecture{};
  };
  autre->Eveil = [](bool) {};
  autre->delais.premiere = 1h;
  autre->delais.periode = 1ms;
  autre->Demarrer();
  std::this_thread::sleep_for(50ms);
  autre->Arreter();  // stops the first wait at once
  // The 1 ms period plays no part until the first wait of an hour is over.
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace tovani::energie
