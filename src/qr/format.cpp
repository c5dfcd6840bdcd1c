// Format information (level and mask) and version information, each a BCH
// code written twice so that one damaged copy is survivable.
#include <cstdint>

#include "qr/interne.h"

namespace tovani::qr::detail {
namespace {

constexpr std::uint32_t niveauM = 0b00;
constexpr std::uint32_t generateurFormat = 0x537;  // BCH(15,5)
constexpr std::uint32_t masqueFormat = 0x5412;     // keeps the format bits from being all light
constexpr std::uint32_t generateurVersion = 0x1F25;  // BCH(18,6)

// data · x^(degree of g) + remainder of that by g.
std::uint32_t bch(std::uint32_t donnees, std::uint32_t generateur, int degre) {
  std::uint32_t reste = donnees << degre;
  for (int b = 31; b >= degre; --b) {
    if ((reste >> b) & 1) reste ^= generateur << (b - degre);
  }
  return (donnees << degre) | reste;
}

bool bit(std::uint32_t valeur, int i) { return (valeur >> i) & 1; }

}  // namespace

void ecrireFormat(Matrice& m, int masque) {
  const std::uint32_t bits =
      bch((niveauM << 3) | static_cast<std::uint32_t>(masque), generateurFormat, 10) ^ masqueFormat;
  const int n = m.taille;
  // Bit 0 is the least significant. First copy around the top-left finder:
  // up column 8 (skipping the timing row), then along row 8 to the left.
  for (int i = 0; i <= 5; ++i) m.module(i, 8) = bit(bits, i);
  m.module(7, 8) = bit(bits, 6);
  m.module(8, 8) = bit(bits, 7);
  m.module(8, 7) = bit(bits, 8);
  for (int i = 9; i < 15; ++i) m.module(8, 14 - i) = bit(bits, i);
  // Second copy, split between the top-right and bottom-left finders.
  for (int i = 0; i < 8; ++i) m.module(8, n - 1 - i) = bit(bits, i);
  for (int i = 8; i < 15; ++i) m.module(n - 15 + i, 8) = bit(bits, i);
}

void ecrireVersion(Matrice& m, int version) {
  if (version < versionInfoDepuis) return;
  const std::uint32_t bits = bch(static_cast<std::uint32_t>(version), generateurVersion, 12);
  const int n = m.taille;
  for (int i = 0; i < 18; ++i) {
    const int court = i / 3, long_ = n - 11 + i % 3;
    m.module(court, long_) = bit(bits, i);  // above the top-right finder
    m.module(long_, court) = bit(bits, i);  // left of the bottom-left finder
  }
}

}  // namespace tovani::qr::detail
