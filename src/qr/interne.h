// What the encoder's files share; not for other packages.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "qr/qr.h"

namespace tovani::qr::detail {

using Octets = std::vector<std::uint8_t>;

// Versions from this one carry version information.
inline constexpr int versionInfoDepuis = 7;

// Level M block structure of one version: group 1 then group 2.
struct Structure {
  int correctionParBloc;
  int blocs1, donnees1;
  int blocs2, donnees2;

  constexpr int donnees() const { return blocs1 * donnees1 + blocs2 * donnees2; }
  constexpr int total() const { return donnees() + (blocs1 + blocs2) * correctionParBloc; }
};

const Structure& structure(int version);
// Centres of the alignment patterns on each axis (empty for version 1).
std::span<const int> alignements(int version);
int taillePour(int version);
// Whether that many bytes fit in the version's data capacity.
bool tient(std::size_t octets, int version);

// Byte mode bit stream, padded to the version's data capacity.
Octets codewords(std::string_view texte, int version);
// Error-correction codewords of one block.
Octets reedSolomon(std::span<const std::uint8_t> donnees, int nombreCorrection);
// Data and error-correction codewords in their interleaved order.
Octets entrelacer(const Octets& donnees, int version);

// Boolean matrix, row-major; `reserve` marks function patterns and the
// format and version areas, which masks leave alone.
struct Matrice {
  int taille = 0;
  std::vector<std::uint8_t> sombre;
  std::vector<std::uint8_t> reserve;

  explicit Matrice(int t) : taille(t), sombre(t * t, 0), reserve(t * t, 0) {}
  std::uint8_t& module(int ligne, int colonne) { return sombre[ligne * taille + colonne]; }
  std::uint8_t module(int ligne, int colonne) const { return sombre[ligne * taille + colonne]; }
};

// Function patterns, reserved areas and the codewords in their zig-zag.
Matrice placer(const Octets& mots, int version);
void appliquerMasque(Matrice& m, int masque);
void ecrireFormat(Matrice& m, int masque);
void ecrireVersion(Matrice& m, int version);
int penalite(const Matrice& m);

}  // namespace tovani::qr::detail
