// Per-version tables for level M, as ISO/IEC 18004 lists them.
#include <array>

#include "qr/interne.h"

namespace tovani::qr::detail {
namespace {

// Indexed by version - 1. Blocks of group 2 carry one data codeword more than those of group 1:
// version 8 holds 2 × 38 + 2 × 39 = 154.
constexpr std::array<Structure, versionMax> structures{{
    // correction per block, group 1 (blocks, data), group 2 (blocks, data)
    {10, 1, 16, 0, 0},  // 1
    {16, 1, 28, 0, 0},  // 2
    {26, 1, 44, 0, 0},  // 3
    {18, 2, 32, 0, 0},  // 4
    {24, 2, 43, 0, 0},  // 5
    {16, 4, 27, 0, 0},  // 6
    {18, 4, 31, 0, 0},  // 7
    {22, 2, 38, 2, 39},  // 8
    {22, 3, 36, 2, 37},  // 9
    {26, 4, 43, 1, 44},  // 10
    {30, 1, 50, 4, 51},  // 11
    {22, 6, 36, 2, 37},  // 12
    {22, 8, 37, 1, 38},  // 13
    {24, 4, 40, 5, 41},  // 14
    {24, 5, 41, 5, 42},  // 15
}};

// Centre rows/columns of the alignment patterns; 0 ends a shorter row.
constexpr int alignementsMax = 4;
constexpr std::array<std::array<int, alignementsMax>, versionMax> centres{{
    {},                // 1
    {6, 18},           // 2
    {6, 22},           // 3
    {6, 26},           // 4
    {6, 30},           // 5
    {6, 34},           // 6
    {6, 22, 38},       // 7
    {6, 24, 42},       // 8
    {6, 26, 46},       // 9
    {6, 28, 50},       // 10
    {6, 30, 54},       // 11
    {6, 32, 58},       // 12
    {6, 34, 62},       // 13
    {6, 26, 46, 66},   // 14
    {6, 26, 48, 70},   // 15
}};

// Totals written out apart from the block layout, so that a slip in either table shows up as a
// disagreement.
constexpr int donneesAttendues[versionMax] = {16,  28,  44,  64,  86,  108, 124, 154,
                                              182, 216, 254, 290, 334, 365, 415};

// Runs only at compile time: a total that differs stops the build instead of giving unreadable
// symbols.
consteval bool tablesCoherentes() {
  for (int v = 0; v < versionMax; ++v) {
    if (structures[v].donnees() != donneesAttendues[v]) return false;
  }
  return true;
}
static_assert(tablesCoherentes(), "data codewords per version");

}  // namespace

// The version must be within 1 to versionMax; the index is not checked.
const Structure& structure(int version) { return structures[version - 1]; }

// The span points into the static table, so it stays valid. Version 1 gives an empty one, version
// 7 three centres; version 14 fills its row, where the size test ends the count.
std::span<const int> alignements(int version) {
  const auto& ligne = centres[version - 1];
  std::size_t n = 0;
  while (n < ligne.size() && ligne[n] != 0) ++n;
  return {ligne.data(), n};
}

// From 21 modules for version 1 to 77 for version 15.
int taillePour(int version) { return 17 + 4 * version; }

}  // namespace tovani::qr::detail
