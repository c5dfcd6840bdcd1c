#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qr/qr.h"

namespace tovani::qr {
namespace {

constexpr int cote = 21;

// A checkerboard (dark where row + column is even) scores nothing on its own:
// no run reaches 5, no 2 × 2 square, never four light in a row, 221 of 441 dark.
Code damier() {
  Code c{cote, std::vector<std::vector<bool>>(cote, std::vector<bool>(cote))};
  for (int i = 0; i < cote; ++i)
    for (int j = 0; j < cote; ++j) c.Modules[i][j] = (i + j) % 2 == 0;
  return c;
}

Code uni(bool sombre) {
  return Code{cote, std::vector<std::vector<bool>>(cote, std::vector<bool>(cote, sombre))};
}

// Dark modules of the checkerboard turned light where row and column are
// multiples of pas; no light run grows past 3 and no square appears.
Code damierEclairci(int pas) {
  Code c = damier();
  for (int i = 0; i < cote; i += pas)
    for (int j = 0; j < cote; j += pas) c.Modules[i][j] = false;
  return c;
}

Code inverse(Code c) {
  for (auto& ligne : c.Modules) ligne.flip();
  return c;
}

Code transposee(const Code& c) {
  Code t = c;
  for (int i = 0; i < c.Taille; ++i)
    for (int j = 0; j < c.Taille; ++j) t.Modules[i][j] = c.Modules[j][i];
  return t;
}

struct Cas {
  std::string nom;
  std::function<Code()> faire;
  int attendu;
};

const std::vector<Cas> cas{
    // 42 runs of 21 (3 + 16 each), 400 squares, and 50 % away from half.
    {"tout clair", [] { return uni(false); }, 42 * 19 + 400 * 3 + 100},
    {"tout sombre", [] { return uni(true); }, 42 * 19 + 400 * 3 + 100},
    {"damier", damier, 0},
    // Row 0, columns 0..6 dark: one run of 7; 224 dark stays within 5 %.
    {"run de 7",
     [] {
       Code c = damier();
       for (int j = 0; j <= 6; ++j) c.Modules[0][j] = true;
       return c;
     },
     3 + 2},
    // One dark 2 × 2 square at (10, 10); runs around it stay at 3.
    {"carre",
     [] {
       Code c = damier();
       c.Modules[10][11] = c.Modules[11][10] = true;
       return c;
     },
     3},
    // Dark 2 × 3 at rows 10-11, columns 10-12: two overlapping squares, and
    // row 11 now holds a run of 5 (columns 9 to 13).
    {"deux carres qui se chevauchent",
     [] {
       Code c = damier();
       for (int i = 10; i <= 11; ++i)
         for (int j = 10; j <= 12; ++j) c.Modules[i][j] = true;
       return c;
     },
     2 * 3 + 3},
    // Row 10, columns 1..11: 1011101 then four light, closed by the checkerboard's
    // dark column 12; as many dark modules as before.
    {"motif de reperage",
     [] {
       Code c = damier();
       const bool motif[] = {1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0};
       for (int k = 0; k < 11; ++k) c.Modules[10][1 + k] = motif[k];
       return c;
     },
     40},
    // The same, light side first: columns 9..19, after dark column 8, and
    // column 20 (dark in the checkerboard) left as it is.
    {"motif de reperage, clair d'abord",
     [] {
       Code c = damier();
       const bool motif[] = {0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1};
       for (int k = 0; k < 11; ++k) c.Modules[10][9 + k] = motif[k];
       return c;
     },
     40},
    // 212 dark of 441 (48 %): within 5 % of half, no points, although fewer
    // than half are dark.
    {"equilibre 48 %", [] { return damierEclairci(8); }, 0},
    // 185 dark (42 %): one full 5 % step below half.
    {"equilibre 42 %", [] { return damierEclairci(4); }, 10},
    // 256 dark (58 %): one full step above; lights never touch, so no pattern.
    {"equilibre 58 %", [] { return inverse(damierEclairci(4)); }, 10},
    {"equilibre 52 %", [] { return inverse(damierEclairci(8)); }, 0},
};

TEST(Penalite, CasCalculesALaMain) {
  for (const auto& c : cas) {
    const Code code = c.faire();
    EXPECT_EQ(detail::Penalite(code), c.attendu) << c.nom;
    // Rows and columns are scored alike.
    EXPECT_EQ(detail::Penalite(transposee(code)), c.attendu) << c.nom << " (transposé)";
  }
}

}  // namespace
}  // namespace tovani::qr
