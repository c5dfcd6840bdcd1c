// The eight data masks: a module is inverted where its condition holds.
#include <array>

#include "qr/interne.h"

namespace tovani::qr::detail {
namespace {

using Condition = bool (*)(int i, int j);  // i = row, j = column

constexpr std::array<Condition, nombreMasques> conditions{
    [](int i, int j) { return (i + j) % 2 == 0; },
    [](int i, int) { return i % 2 == 0; },
    [](int, int j) { return j % 3 == 0; },
    [](int i, int j) { return (i + j) % 3 == 0; },
    [](int i, int j) { return (i / 2 + j / 3) % 2 == 0; },
    [](int i, int j) { return (i * j) % 2 + (i * j) % 3 == 0; },
    [](int i, int j) { return ((i * j) % 2 + (i * j) % 3) % 2 == 0; },
    [](int i, int j) { return ((i + j) % 2 + (i * j) % 3) % 2 == 0; },
};

}  // namespace

void appliquerMasque(Matrice& m, int masque) {
  const Condition condition = conditions[masque];
  for (int i = 0; i < m.taille; ++i) {
    for (int j = 0; j < m.taille; ++j) {
      if (!m.reserve[i * m.taille + j] && condition(i, j)) m.module(i, j) ^= 1;
    }
  }
}

}  // namespace tovani::qr::detail
