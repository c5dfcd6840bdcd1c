// Function patterns and the zig-zag placement of the codeword bits.
#include <algorithm>
#include <cstdlib>

#include "qr/interne.h"

namespace tovani::qr::detail {
namespace {

constexpr int ligneMinutage = 6;  // row and column of the timing patterns
constexpr int cote7 = 7;          // finder pattern side

void poser(Matrice& m, int ligne, int colonne, bool sombre) {
  m.module(ligne, colonne) = sombre;
  m.reserve[ligne * m.taille + colonne] = 1;
}

// Finder pattern whose top-left corner is (ligne, colonne), with its light
// separator where it lies inside the symbol.
void reperer(Matrice& m, int ligne, int colonne) {
  for (int dl = -1; dl <= cote7; ++dl) {
    for (int dc = -1; dc <= cote7; ++dc) {
      const int l = ligne + dl, c = colonne + dc;
      if (l < 0 || c < 0 || l >= m.taille || c >= m.taille) continue;
      // Chebyshev distance from the centre: 0-1 core, 2 light ring, 3 dark ring, 4 separator.
      const int d = std::max(std::abs(dl - 3), std::abs(dc - 3));
      poser(m, l, c, d != 2 && d != 4);
    }
  }
}

void aligner(Matrice& m, int centreLigne, int centreColonne) {
  for (int dl = -2; dl <= 2; ++dl) {
    for (int dc = -2; dc <= 2; ++dc) {
      poser(m, centreLigne + dl, centreColonne + dc, std::max(std::abs(dl), std::abs(dc)) != 1);
    }
  }
}

void reserver(Matrice& m, int ligne, int colonne) { m.reserve[ligne * m.taille + colonne] = 1; }

void motifs(Matrice& m, int version) {
  const int n = m.taille;
  for (int i = 0; i < n; ++i) {
    poser(m, ligneMinutage, i, i % 2 == 0);
    poser(m, i, ligneMinutage, i % 2 == 0);
  }
  reperer(m, 0, 0);
  reperer(m, 0, n - cote7);
  reperer(m, n - cote7, 0);

  // Every pair of centres, except the three corners held by finder patterns.
  const auto centres = alignements(version);
  const std::size_t k = centres.size();
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      const bool coin = (i == 0 && j == 0) || (i == 0 && j == k - 1) || (i == k - 1 && j == 0);
      if (!coin) aligner(m, centres[i], centres[j]);
    }
  }

  // Format areas beside the finder patterns, and the dark module.
  for (int i = 0; i <= 8; ++i) {
    reserver(m, 8, i);
    reserver(m, i, 8);
  }
  for (int i = 0; i < 8; ++i) {
    reserver(m, 8, n - 1 - i);
    reserver(m, n - 1 - i, 8);
  }
  poser(m, n - 8, 8, true);

  if (version >= versionInfoDepuis) {
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 3; ++j) {
        reserver(m, i, n - 11 + j);
        reserver(m, n - 11 + j, i);
      }
    }
  }
}

}  // namespace

Matrice placer(const Octets& mots, int version) {
  Matrice m(taillePour(version));
  motifs(m, version);

  const int n = m.taille;
  const std::size_t bits = mots.size() * 8;
  std::size_t i = 0;
  bool montant = true;
  // Column pairs from the right edge; the vertical timing column is skipped.
  for (int droite = n - 1; droite > 0; droite -= 2) {
    if (droite == ligneMinutage) --droite;
    for (int pas = 0; pas < n; ++pas) {
      const int ligne = montant ? n - 1 - pas : pas;
      for (int colonne = droite; colonne >= droite - 1; --colonne) {
        if (m.reserve[ligne * n + colonne]) continue;
        // Remainder modules past the last codeword stay light.
        if (i < bits) m.module(ligne, colonne) = (mots[i / 8] >> (7 - i % 8)) & 1;
        ++i;
      }
    }
    montant = !montant;
  }
  return m;
}

}  // namespace tovani::qr::detail
