// Battery and mains from fake power supplies laid out as sysfs does.
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "energie/energie.h"

namespace tovani::energie {
namespace {

namespace fs = std::filesystem;

using Attributs = std::map<std::string, std::string>;  // file → content

// One fake sysfs tree: each key of alimentations becomes a folder, and its attributes the files
// inside.
struct Cas {
  const char* nom;
  std::map<std::string, Attributs> alimentations;
  Lecture attendu;
};

TEST(Alimentation, LitLesBatteriesEtLeSecteur) {
  // These shared sets end their values with a line feed, as the kernel does; several rows below
  // leave it out, so both forms get read.
  const Attributs bat55{{"type", "Battery\n"}, {"capacity", "55\n"}, {"status", "Discharging\n"}};
  const Attributs charge55{{"type", "Battery\n"}, {"capacity", "55\n"}, {"status", "Charging\n"}};
  const Attributs secteur{{"type", "Mains\n"}, {"online", "1\n"}};
  const Attributs debranche{{"type", "Mains\n"}, {"online", "0\n"}};
  // Two batteries give the mean, (55 + 45) / 2 = 50. A battery that is skipped (a device's, or one
  // with a missing, unreadable or out-of-range capacity) leaves the count at zero, and the default
  // reading then wins: no percentage and mains, even with the adapter offline.
  const Cas cas[] = {
      {"PC de bureau", {{"AC", secteur}}, {std::nullopt, true}},
      {"rien du tout", {}, {std::nullopt, true}},
      {"sur batterie", {{"BAT0", bat55}, {"AC", debranche}}, {55, false}},
      {"branché", {{"BAT0", bat55}, {"AC", secteur}}, {55, true}},
      {"sans adaptateur, en décharge", {{"BAT0", bat55}}, {55, false}},
      {"sans adaptateur, en charge", {{"BAT0", charge55}}, {55, true}},
      {"deux batteries", {{"BAT0", bat55}, {"BAT1", {{"type", "Battery"}, {"capacity", "45"}}}, {"AC", debranche}},
       {50, false}},
      {"seulement la souris",
       {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device\n"}, {"capacity", "5"}, {"status", "Discharging"}}},
        {"AC", debranche}},
       {std::nullopt, true}},
      {"capacité illisible", {{"BAT0", {{"type", "Battery"}, {"capacity", "beaucoup"}, {"status", "Discharging"}}}},
       {std::nullopt, true}},
      {"capacité hors bornes", {{"BAT0", {{"type", "Battery"}, {"capacity", "150"}, {"status", "Discharging"}}}},
       {std::nullopt, true}},
      {"capacité absente", {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}}, {std::nullopt, true}},
  };
  for (const auto& c : cas) {
    // Declared anew on each turn because mkdtemp writes the chosen name over the X's, and a second
    // call on the same array would fail.
    char modele[] = "/tmp/tovani-alim-XXXXXX";
    const fs::path racine = ::mkdtemp(modele);
    for (const auto& [nom, attributs] : c.alimentations) {
      fs::create_directories(racine / nom);
      // The temporary stream closes at the end of the statement, so the content is on disk before
      // Alimentation reads it.
      for (const auto& [fichier, contenu] : attributs) std::ofstream(racine / nom / fichier) << contenu;
    }
    EXPECT_EQ(Alimentation(racine), c.attendu) << c.nom;
    fs::remove_all(racine);
  }
  // A folder where the capacity should be, and no folder at all.
  char modele[] = "/tmp/tovani-alim-XXXXXX";
  const fs::path racine = ::mkdtemp(modele);
  // A folder exists under the right name but has no text to give, so the battery must be skipped
  // like one without a capacity.
  fs::create_directories(racine / "BAT0" / "capacity");
  std::ofstream(racine / "BAT0" / "type") << "Battery";
  EXPECT_EQ(Alimentation(racine), (Lecture{std::nullopt, true}));
  fs::remove_all(racine);
  // With the root gone the directory iterator reports an error, the loop never starts, and the
  // default reading comes back.
  EXPECT_EQ(Alimentation(racine), (Lecture{std::nullopt, true}));
}

}  // namespace
}  // namespace tovani::energie
