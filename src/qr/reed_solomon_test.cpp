#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qr/interne.h"

namespace tovani::qr::detail {
namespace {

// The worked example of ISO/IEC 18004 ("01234567", version 1-M).
TEST(ReedSolomon, ExempleDeLaNorme) {
  const Octets donnees{0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                       0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
  const Octets attendu{0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55};
  EXPECT_EQ(reedSolomon(donnees, 10), attendu);
}

// Carry-less multiplication reduced by 0x11D, independent of the encoder's tables.
std::uint8_t produit(std::uint8_t a, std::uint8_t b) {
  unsigned r = 0, x = a;
  for (; b; b >>= 1, x <<= 1) {
    if (x & 0x100) x ^= 0x11D;
    if (b & 1) r ^= x;
  }
  return static_cast<std::uint8_t>(r);
}

// A codeword (data then correction) must vanish at α^0 … α^(n-1).
TEST(ReedSolomon, LeMotCompletSAnnuleAuxRacines) {
  for (int version = versionMin; version <= versionMax; ++version) {
    const Structure& s = structure(version);
    Octets bloc;
    for (int i = 0; i < s.donnees1; ++i) bloc.push_back(static_cast<std::uint8_t>(i * 37 + version));
    Octets mot = bloc;
    const Octets correction = reedSolomon(bloc, s.correctionParBloc);
    ASSERT_EQ(correction.size(), static_cast<std::size_t>(s.correctionParBloc));
    mot.insert(mot.end(), correction.begin(), correction.end());

    std::uint8_t racine = 1;
    for (int i = 0; i < s.correctionParBloc; ++i) {
      std::uint8_t valeur = 0;  // Horner, highest degree first
      for (std::uint8_t c : mot) valeur = produit(valeur, racine) ^ c;
      EXPECT_EQ(valeur, 0) << "version " << version << ", racine α^" << i;
      racine = produit(racine, 2);
    }
  }
}

}  // namespace
}  // namespace tovani::qr::detail
