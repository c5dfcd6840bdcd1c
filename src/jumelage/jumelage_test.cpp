#include "jumelage/jumelage.h"

#include <atomic>
#include <future>
#include <latch>
#include <regex>
#include <thread>

#include <gmock/gmock.h>

#include "jumelage/essai_test.h"

namespace tovani::jumelage {
namespace {

using essai::Magasin;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Field;

class Code : public Magasin {};

TEST_F(Code, DureCinqMinutesPuisSeRenouvelle) {
  auto j = Nouveau();
  const auto premier = j.Code();
  EXPECT_TRUE(std::regex_match(premier.Code, std::regex("[0-9]{6}"))) << premier.Code;
  EXPECT_EQ(premier.Fin, maintenant + 5min);

  Avancer(5min);  // still valid at its displayed expiry
  EXPECT_EQ(j.Code().Code, premier.Code);
  EXPECT_EQ(j.Code().Fin, premier.Fin);

  Avancer(1ms);
  EXPECT_EQ(j.Code().Fin, maintenant + 5min);
}

TEST_F(Code, PerimeEstRefuseEtCompteContreLeNouveau) {
  auto j = Nouveau();
  const std::string ancien = j.Code().Code;
  Avancer(5min + 1s);
  EXPECT_EQ(j.Jumeler(ancien, "p1", "iPhone", "m").issue, Issue::MauvaisCode);
  EXPECT_EQ(j.Code().Fin, maintenant + 5min);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(j.Jumeler(Faux(j), "p1", "iPhone", "m").issue, Issue::MauvaisCode) << i;
  EXPECT_EQ(j.Jumeler(Faux(j), "p1", "iPhone", "m").issue, Issue::Bloque);
}

TEST_F(Code, GardeSesZerosEnTete) {
  auto j = Nouveau();
  // One code in ten begins with 0; a thousand draws miss it with odds of 1e-46.
  for (int i = 0; i < 1000 && j.Code().Code[0] != '0'; ++i) j.Renouveler();
  const std::string code = j.Code().Code;
  ASSERT_EQ(code[0], '0');
  ASSERT_EQ(code.size(), 6u);

  const std::string sansZeros = std::to_string(std::stoi(code));
  EXPECT_EQ(j.Jumeler(sansZeros, "p1", "iPhone", "m").issue, Issue::MauvaisCode);
  EXPECT_EQ(j.Jumeler(code + " ", "p1", "iPhone", "m").issue, Issue::MauvaisCode);  // no trimming
  EXPECT_EQ(j.Jumeler(code, "p1", "iPhone", "m").issue, Issue::Reussi);
}

class Fenetre : public Magasin {};

TEST_F(Fenetre, NeCompteQuUneFoisUnTelephoneJumele) {
  auto j = Nouveau();
  ASSERT_EQ(Jumeler(j, "p1").issue, Issue::Reussi);  // never opened, nothing paired yet

  const std::string code = j.Code().Code;
  for (int i = 0; i < 2 * essaisParCode; ++i) EXPECT_EQ(j.Jumeler(Faux(j), "p2", "n", "m").issue, Issue::Ferme);
  EXPECT_EQ(j.Jumeler(code, "p2", "n", "m").issue, Issue::Ferme);

  // Closed attempts were not counted, and opening keeps the code.
  j.Ouvrir();
  EXPECT_EQ(j.Code().Code, code);
  for (int i = 0; i < essaisParCode - 1; ++i) EXPECT_EQ(j.Jumeler(Faux(j), "p2", "n", "m").issue, Issue::MauvaisCode);
  EXPECT_EQ(j.Jumeler(code, "p2", "n", "m").issue, Issue::Reussi);

  // A success leaves the window open until its end, not after.
  Avancer(dureeFenetre - 1ms);
  EXPECT_EQ(Jumeler(j, "p3").issue, Issue::Reussi);
  Avancer(1ms);
  EXPECT_EQ(Jumeler(j, "p4").issue, Issue::Ferme);

  // Renewing opens it again with a new code.
  j.Renouveler();
  EXPECT_EQ(j.Code().Fin, maintenant + dureeCode);
  EXPECT_EQ(Jumeler(j, "p4").issue, Issue::Reussi);
}

TEST_F(Fenetre, FermeeAvantBloquee) {
  auto j = Nouveau();
  ASSERT_EQ(Jumeler(j, "p1").issue, Issue::Reussi);
  j.Ouvrir();
  Avancer(dureeFenetre - 10s);
  for (int i = 0; i < essaisParCode; ++i) j.Jumeler(Faux(j), "p2", "n", "m");
  ASSERT_EQ(Jumeler(j, "p2").issue, Issue::Bloque);
  Avancer(15s);  // window over, lock-out still on
  EXPECT_EQ(Jumeler(j, "p2").issue, Issue::Ferme);
}

class Blocage : public Magasin {
 public:
  // Four wrong codes answered as such, the fifth locks.
  void CinqFaux(Jumelage& j) {
    for (int i = 0; i < essaisParCode - 1; ++i) ASSERT_EQ(j.Jumeler(Faux(j), "p", "n", "m").issue, Issue::MauvaisCode) << i;
    ASSERT_EQ(j.Jumeler(Faux(j), "p", "n", "m").issue, Issue::Bloque);
  }
  // Locked for exactly d: every attempt is refused, uncounted, until then.
  void BloqueDurant(Jumelage& j, std::chrono::nanoseconds d) {
    const Date fin = maintenant + d;
    Avancer(d - 1ms);
    for (int i = 0; i < 2 * essaisParCode; ++i) ASSERT_EQ(Jumeler(j, "p").issue, Issue::Bloque) << i;
    maintenant = fin;
  }
};

TEST_F(Blocage, DoubleAChaqueFoisJusquAQuinzeMinutes) {
  auto j = Nouveau();
  const std::chrono::nanoseconds durees[] = {30s, 60s, 2min, 4min, 8min, 15min, 15min, 15min};
  for (auto d : durees) {
    const std::string avant = j.Code().Code;
    ASSERT_NO_FATAL_FAILURE(CinqFaux(j));
    EXPECT_EQ(j.Code().Fin, maintenant + dureeCode) << "le blocage change le code";
    EXPECT_NE(j.Code().Code, avant);
    ASSERT_NO_FATAL_FAILURE(BloqueDurant(j, d)) << d.count();
  }
}

TEST_F(Blocage, UneReussiteRemetLaSerieAZero) {
  auto j = Nouveau();
  ASSERT_NO_FATAL_FAILURE(CinqFaux(j));
  ASSERT_NO_FATAL_FAILURE(BloqueDurant(j, 30s));
  ASSERT_NO_FATAL_FAILURE(CinqFaux(j));
  ASSERT_NO_FATAL_FAILURE(BloqueDurant(j, 60s));
  ASSERT_EQ(Jumeler(j, "p").issue, Issue::Reussi);

  j.Ouvrir();
  ASSERT_NO_FATAL_FAILURE(CinqFaux(j));
  ASSERT_NO_FATAL_FAILURE(BloqueDurant(j, 30s));
  EXPECT_EQ(Jumeler(j, "p").issue, Issue::Reussi);
}


// A neighbour guessing codes locks out its own address only: the phone,
// elsewhere, still pairs with the code on the screen. Many addresses
// guessing together empty the shared bucket, which refuses everyone until
// it refills.
TEST_F(Blocage, ParAdresseAvecUnPlafondCommun) {
  auto j = Nouveau();
  auto cinqFaux = [&](std::string_view adresse) {
    for (int i = 0; i < essaisParCode - 1; ++i) {
      ASSERT_EQ(j.Jumeler(Faux(j), "x", "n", "m", adresse).issue, Issue::MauvaisCode) << adresse << i;
    }
    ASSERT_EQ(j.Jumeler(Faux(j), "x", "n", "m", adresse).issue, Issue::Bloque) << adresse;
  };
  auto essai = [&](std::string_view adresse) { return j.Jumeler(j.Code().Code, "p", "n", "m", adresse).issue; };

  // The neighbour at its own bound, lock-out after lock-out, for hours.
  for (auto d : {30s, 60s, 120s, 240s, 480s, 900s, 900s, 900s, 900s, 900s}) {
    ASSERT_NO_FATAL_FAILURE(cinqFaux("10.0.0.66"));
    EXPECT_EQ(j.Jumeler(j.Code().Code, "x", "n", "m", "10.0.0.66").issue, Issue::Bloque);
    Avancer(d);
  }
  ASSERT_NO_FATAL_FAILURE(cinqFaux("10.0.0.66"));
  EXPECT_EQ(essai("10.0.0.2"), Issue::Reussi);

  // Many addresses, four wrong codes each (none locked out on its own).
  j.Ouvrir();
  int faux = 0;
  for (int k = 0; k < 100; ++k) {
    const std::string adresse = fmt::format("10.0.1.{}", k);
    for (int i = 0; i < essaisParCode - 1; ++i) {
      if (j.Jumeler(Faux(j), "x", "n", "m", adresse).issue == Issue::MauvaisCode) ++faux;
    }
  }
  EXPECT_LE(faux, essaisCommunsMax);
  EXPECT_EQ(essai("10.0.0.2"), Issue::Bloque) << "le seau vide refuse tout le monde";
  Avancer(recuperationEssai);
  EXPECT_EQ(essai("10.0.0.2"), Issue::Reussi);
}

class Telephones : public Magasin {};

// The file is written outside the store's lock: while the disk is slow,
// token look-ups (on network threads) and attempts still answer.
TEST_F(Telephones, UnDisqueLentNeRetientPersonne) {
  std::latch ecriture(1), liberer(1);
  std::atomic<bool> bloquer = false;
  auto j = Jumelage::Nouveau(
      dossier, [this] { return maintenant; },
      [&](const std::vector<Appareil>&) {
        if (!bloquer) return;
        ecriture.count_down();
        liberer.wait();
      });
  const auto t = Jumeler(j, "p1");
  bloquer = true;
  std::jthread vu([&] { j.MarquerVu("p1"); });
  ecriture.wait();
  auto lecteurs = std::async(std::launch::async, [&] {
    return j.AppareilPourJeton(t.jeton).has_value() && !j.Appareils().empty() &&
           j.Jumeler(Faux(j), "x", "n", "m").issue == Issue::Ferme && !j.Code().Code.empty();
  });
  const bool repondu = lecteurs.wait_for(10s) == std::future_status::ready;
  liberer.count_down();
  EXPECT_TRUE(repondu);
  EXPECT_TRUE(lecteurs.get());
}

TEST_F(Telephones, RejumelerRemplaceLAncienJetonEtPasseALaFin) {
  auto j = Nouveau();
  j.Ouvrir();
  const auto premier = Jumeler(j, "p1", "Ancien nom");
  ASSERT_EQ(premier.issue, Issue::Reussi);
  ASSERT_EQ(Jumeler(j, "p2").issue, Issue::Reussi);
  Avancer(1min);
  const auto second = Jumeler(j, "p1", "Nouveau nom");
  ASSERT_EQ(second.issue, Issue::Reussi);

  EXPECT_TRUE(std::regex_match(second.jeton, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(second.jeton, premier.jeton);
  EXPECT_THAT(j.Appareils(), ElementsAre(Field(&Appareil::ID, "p2"), Field(&Appareil::ID, "p1")));
  EXPECT_FALSE(j.AppareilPourJeton(premier.jeton));

  const auto trouve = j.AppareilPourJeton(second.jeton);
  ASSERT_TRUE(trouve);
  EXPECT_EQ(*trouve, (Appareil{"p1", "Nouveau nom", "iPhone15,2", Empreinte(second.jeton), maintenant, std::nullopt}));
  EXPECT_EQ(Lire(Fichier()).find(second.jeton), std::string::npos) << "jeton en clair dans le fichier";
}

TEST_F(Telephones, JetonInconnuNeTrouveRien) {
  auto j = Nouveau();
  const auto t = Jumeler(j, "p1");
  // Its digest is what the store keeps; presented as a token it is nothing.
  for (const std::string& faux : {std::string(), std::string("x"), Empreinte(t.jeton)}) {
    EXPECT_FALSE(j.AppareilPourJeton(faux)) << faux;
  }
}

TEST_F(Telephones, MarquerVuDateLeSeulAppareilVise) {
  auto j = Nouveau();
  j.Ouvrir();
  Jumeler(j, "p1");
  Jumeler(j, "p2");
  Avancer(3min);
  j.MarquerVu("p2");
  const auto liste = j.Appareils();
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_FALSE(liste[0].VuLe);
  EXPECT_EQ(liste[1].VuLe, maintenant);
}

TEST_F(Telephones, RevoquerRetireEtPrevient) {
  auto j = Nouveau();
  int changements = 0;
  // Called outside the lock: reading the store from it must not deadlock.
  j.SurChangement = [&] {
    ++changements;
    (void)j.Appareils();
    (void)j.Code();
  };
  j.Ouvrir();
  const auto t = Jumeler(j, "p1");
  Jumeler(j, "p2");
  EXPECT_EQ(changements, 2);

  // What changes neither the list nor the code on purpose says nothing.
  j.Jumeler(Faux(j), "p3", "n", "m");
  j.Ouvrir();
  j.Code();
  j.MarquerVu("p1");
  EXPECT_EQ(changements, 2);

  j.Revoquer("p1");
  EXPECT_EQ(changements, 3);
  EXPECT_FALSE(j.AppareilPourJeton(t.jeton));
  EXPECT_THAT(j.Appareils(), ElementsAre(Field(&Appareil::ID, "p2")));

  j.Revoquer("inconnu");
  j.Renouveler();
  EXPECT_EQ(changements, 5);
}

TEST_F(Telephones, CopiesIndependantesDuMagasin) {
  auto j = Nouveau();
  Jumeler(j, "p1");
  auto copie = j.Appareils();
  j.Revoquer("p1");
  EXPECT_EQ(copie.size(), 1u);
}

// The lock serialises attempts: the counter and the lock-out stay exact.
TEST_F(Magasin, TentativesSimultaneesCompteesExactement) {
  auto j = Nouveau();
  const auto premier = Jumeler(j, "p0");
  j.Ouvrir();
  const std::string faux = Faux(j);

  constexpr int fils = 16;
  std::atomic<int> mauvais = 0, bloques = 0;
  {
    std::vector<std::jthread> t;
    for (int i = 0; i < fils; ++i) {
      t.emplace_back([&, i] {
        auto r = j.Jumeler(faux, "p", "n", "m");
        (r.issue == Issue::MauvaisCode ? mauvais : bloques)++;
        (void)j.AppareilPourJeton(premier.jeton);
        j.MarquerVu("p0");
        if (i % 4 == 0) (void)j.Code();
      });
    }
  }
  EXPECT_EQ(mauvais, essaisParCode - 1);
  EXPECT_EQ(bloques, fils - essaisParCode + 1);

  // The right code, sent at once from several phones, pairs exactly one.
  Avancer(premierBlocage);
  const std::string code = j.Code().Code;
  std::atomic<int> reussis = 0;
  {
    std::vector<std::jthread> t;
    for (int i = 0; i < essaisParCode - 1; ++i) {
      t.emplace_back([&, i] {
        if (j.Jumeler(code, fmt::format("q{}", i), "n", "m").issue == Issue::Reussi) ++reussis;
      });
    }
  }
  EXPECT_EQ(reussis, 1);
  EXPECT_EQ(j.Appareils().size(), 2u);
}

}  // namespace
}  // namespace tovani::jumelage
