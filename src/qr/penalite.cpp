// Mask penalty: the lower it is, the easier the symbol is to read.
#include <array>
#include <cstdlib>

#include "qr/interne.h"

namespace tovani::qr::detail {
namespace {

constexpr int runMin = 5;
constexpr int pointsRun = 3;
constexpr int pointsBloc = 3;
constexpr int pointsMotif = 40;
constexpr int pointsEquilibre = 10;

// Dark-light-dark-dark-dark-light-dark beside four light modules, either way.
constexpr int longueurMotif = 11;
constexpr std::array<std::array<std::uint8_t, longueurMotif>, 2> motifsPenalite{{
    {1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0},
    {0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1},
}};

// Rules 1 and 3 on one line of modules, read through `lire(k)`.
template <class Lire>
int ligne(int n, Lire lire) {
  int points = 0;
  int run = 1;
  for (int k = 1; k <= n; ++k) {
    if (k < n && lire(k) == lire(k - 1)) {
      ++run;
      continue;
    }
    if (run >= runMin) points += pointsRun + (run - runMin);
    run = 1;
  }
  for (int debut = 0; debut + longueurMotif <= n; ++debut) {
    for (const auto& motif : motifsPenalite) {
      bool egal = true;
      for (int k = 0; k < longueurMotif && egal; ++k) egal = lire(debut + k) == motif[k];
      if (egal) points += pointsMotif;
    }
  }
  return points;
}

}  // namespace

int penalite(const Matrice& m) {
  const int n = m.taille;
  int points = 0;
  for (int i = 0; i < n; ++i) {
    points += ligne(n, [&](int k) { return m.module(i, k); });
    points += ligne(n, [&](int k) { return m.module(k, i); });
  }

  for (int i = 0; i + 1 < n; ++i) {
    for (int j = 0; j + 1 < n; ++j) {
      const auto c = m.module(i, j);
      if (m.module(i, j + 1) == c && m.module(i + 1, j) == c && m.module(i + 1, j + 1) == c) {
        points += pointsBloc;
      }
    }
  }

  // 10 points for every full 5 % by which the dark share strays from half,
  // the same on either side of it.
  long sombres = 0;
  for (auto s : m.sombre) sombres += s;
  const long total = static_cast<long>(n) * n;
  const long ecarts = std::labs(20 * sombres - 10 * total) / total;
  points += pointsEquilibre * static_cast<int>(ecarts);
  return points;
}

}  // namespace tovani::qr::detail
