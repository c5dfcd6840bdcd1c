#include <gtest/gtest.h>

#include "boite/vue.h"

namespace tovani::boite {
namespace {

using Noms = std::vector<std::string>;

// One complete listing: the folder's state (a tag), when the listing began
// and when it had read that state, in milliseconds, and the names it found;
// then whether the folder found again in that state may go unlisted, and
// with which names.
struct Listage {
  int etat;
  int debut, fin;
  Noms noms;
  bool sure;
  Noms gardes;
};

struct Cas {
  const char* quoi;
  std::vector<Listage> listages;
};

TEST(Vue, UnEtatNEstSurQuApresUnGrain) {
  constexpr int g = std::chrono::duration_cast<std::chrono::milliseconds>(grainHorodatage).count();
  const Cas cas[] = {
      {"one listing is not enough", {{1, 0, 1, {"x"}, false, {"x"}}}},
      {"a file created in the tick of the first listing is in the next one's names",
       {{1, 0, 1, {"x"}, false, {"x"}},
        {1, g - 1, g, {"x", "y"}, false, {"x", "y"}},
        {1, g + 1, g + 2, {"x", "y"}, true, {"x", "y"}}}},
      {"another state starts over", {{1, 0, 1, {"x"}, false, {"x"}}, {1, g + 5, g + 6, {"x"}, true, {"x"}},
                                     {2, g + 10, g + 11, {"x", "z"}, false, {"x", "z"}}}},
      {"an older listing finishing last keeps the later names",
       {{1, 0, 1, {"x"}, false, {"x"}}, {1, 2 * g, 2 * g + 1, {"x", "y"}, true, {"x", "y"}},
        {1, g, g + 1, {"x"}, true, {"x", "y"}}}},
      {"the earliest sighting of a state counts, whichever finishes first",
       {{1, 2 * g, 2 * g + 1, {"x"}, false, {"x"}}, {1, 0, g - 1, {"x"}, true, {"x"}}}},
      {"an older listing of an older state finishing last is not trusted",
       {{2, g, g + 1, {"z"}, false, {"z"}}, {1, 0, 1, {"x"}, false, {"x"}}}},
  };
  for (const auto& c : cas) {
    std::optional<Vue> vue;
    for (const auto& l : c.listages) {
      const auto t = [](int ms) { return Monotone::time_point(std::chrono::milliseconds(ms)); };
      const disque::Etat etat{1, 2, l.etat, l.etat};
      vue = Retenir(vue ? &*vue : nullptr, etat, t(l.debut), t(l.fin), std::make_shared<const Noms>(l.noms));
      EXPECT_EQ(Sure(*vue), l.sure) << c.quoi << " at " << l.debut;
      EXPECT_EQ(*vue->noms, l.gardes) << c.quoi << " at " << l.debut;
      EXPECT_EQ(vue->etat, etat) << c.quoi;
    }
  }
}

}  // namespace
}  // namespace tovani::boite
