// The phone as touchpad and keyboard is not offered yet on this system: the
// injector sees no screen, so events are dropped as on a machine with no
// display.
#include "entrees/entrees.h"
#include "systeme/journal.h"

namespace tovani::entrees {

namespace {

class Aucun final : public Injecteur {
 public:
  std::optional<Rectangle> Ecran() override { return std::nullopt; }
  std::optional<std::pair<int, int>> Position() override { return std::nullopt; }
  void Placer(int, int) override {}
  void Bouton(int, bool) override {}
  void Touche(std::uint32_t, bool) override {}
  void Caractere(char32_t) override {}
};

}  // namespace

std::unique_ptr<Injecteur> InjecteurX11() {
  journal::Log("entrées : Pas encore disponible sur cet ordinateur.");
  return std::make_unique<Aucun>();
}

}  // namespace tovani::entrees
