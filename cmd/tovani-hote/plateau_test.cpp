/*
 * Checks the tray's texts and menu with hand-made values, without a host or an icon. The menu test
 * compares each entry with a table of expected titles, flags and actions, then changes the state
 * to check the greyed and checked cases. BrancherIcone's wiring is not exercised here.
 */
#include "plateau.h"

#include <gtest/gtest.h>

namespace tovani::hote_cmd {
namespace {

TEST(Plateau, LesTreizeEntrees) {
  std::vector<std::string> appels;
  // Each action records its own name in appels, so running an entry reveals which callback it was
  // given.
  const auto note = [&](const char* nom) { return [&appels, nom] { appels.push_back(nom); }; };
  ActionsMenu a{note("ouvrir"), note("jumeler"), note("renouveler"), note("eveil"),
                note("demarrage"), note("dossier"), note("quitter")};
  // In field order: 2 phones, 3 agents, the code and its end, keep-awake possible and on, session
  // start off.
  EtatMenu e{2, 3, "123456", "14:05", true, true, false};
  const auto m = MenuPlateau(e, a);
  struct Attendu {
    std::string titre;
    bool grise, coche;
    const char* action;
  } attendus[] = {
      {"Ouvrir Tovani Terminal", false, false, "ouvrir"},
      {"", false, false, nullptr},
      {"2 téléphones connectés", true, false, nullptr},
      {"3 agent(s) ouvert(s)", true, false, nullptr},
      {"Code de jumelage : 123 456 (jusqu'à 14:05)", true, false, nullptr},
      {"Relier un iPhone (QR code)…", false, false, "jumeler"},
      {"Nouveau code de jumelage", false, false, "renouveler"},
      {"", false, false, nullptr},
      {"Rester éveillé", false, true, "eveil"},
      {"Démarrer avec la session", false, false, "demarrage"},
      {"Ouvrir le dossier Tovani", false, false, "dossier"},
      {"", false, false, nullptr},
      {"Quitter Tovani (ferme les agents)", false, false, "quitter"},
  };
  // Must stop the test on a mismatch: the loop below indexes attendus by the menu's size.
  ASSERT_EQ(m.size(), std::size(attendus));
  for (std::size_t k = 0; k < m.size(); ++k) {
    EXPECT_EQ(m[k].Titre, attendus[k].titre) << k;
    EXPECT_EQ(m[k].Grise, attendus[k].grise) << k;
    EXPECT_EQ(m[k].Coche, attendus[k].coche) << k;
    // Emptied for each entry, so that only its own call is compared.
    appels.clear();
    if (m[k].Action) m[k].Action();
    // A null expected action means that nothing may have been recorded.
    EXPECT_EQ(appels, attendus[k].action ? std::vector<std::string>{attendus[k].action} : std::vector<std::string>{})
        << k;
  }
  // Without a power manager the entry is greyed and never checked.
  e.eveilPossible = false;
  // e.eveille stays true, so the unchecked entry 8 below shows that eveilPossible overrides it.
  e.demarrage = true;
  const auto sans = MenuPlateau(e, a);
  EXPECT_TRUE(sans[8].Grise);
  EXPECT_FALSE(sans[8].Coche);
  EXPECT_TRUE(sans[9].Coche);
}

TEST(Plateau, LignesEtBulle) {
  EXPECT_EQ(LigneTelephones(0), "Aucun téléphone connecté");
  EXPECT_EQ(LigneTelephones(1), "1 téléphone connecté");
  EXPECT_EQ(LigneTelephones(12), "12 téléphones connectés");
  EXPECT_EQ(TexteBulle(0), "Tovani : aucun téléphone connecté");
  EXPECT_EQ(TexteBulle(1), "Tovani : 1 téléphone(s) connecté(s)");
  // The leading zeros must survive, which holds because the code is handled as text.
  EXPECT_EQ(LigneCode("000042", "09:30"), "Code de jumelage : 000 042 (jusqu'à 09:30)");
}

}  // namespace
}  // namespace tovani::hote_cmd
