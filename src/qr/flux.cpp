// The data bit stream in byte mode, and the interleaving of its blocks.
#include <algorithm>
#include <utility>

#include "qr/interne.h"

namespace tovani::qr::detail {
namespace {

constexpr std::uint32_t indicateurOctets = 0b0100;
constexpr int bitsIndicateur = 4;
constexpr int terminateurMax = 4;
constexpr std::uint8_t remplissage[2] = {0xEC, 0x11};

class Bits {
 public:
  // Appends the low n bits of valeur, highest first, opening a zero byte at each multiple of 8.
  // With n = 0 nothing is added.
  void ajouter(std::uint32_t valeur, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (longueur_ % 8 == 0) octets_.push_back(0);
      if ((valeur >> i) & 1) octets_.back() |= static_cast<std::uint8_t>(0x80 >> (longueur_ % 8));
      ++longueur_;
    }
  }
  int longueur() const { return longueur_; }
  // Moves the buffer out without resetting longueur_, so it must be the last call.
  Octets prendre() { return std::move(octets_); }

 private:
  Octets octets_;
  int longueur_ = 0;
};

int bitsCompte(int version) { return version <= 9 ? 8 : 16; }

}  // namespace

bool tient(std::size_t octets, int version) {
  // Version 1 holds 128 bits: 14 bytes take 4 + 8 + 112 = 124 and fit, 15 take 132 and do not.
  const std::size_t bits = bitsIndicateur + bitsCompte(version) + 8 * octets;
  return bits <= static_cast<std::size_t>(structure(version).donnees()) * 8;
}

// Requires tient(texte.size(), version); the count field and the padding rely on it.
Octets codewords(std::string_view texte, int version) {
  const int capacite = structure(version).donnees() * 8;
  Bits bits;
  bits.ajouter(indicateurOctets, bitsIndicateur);
  bits.ajouter(static_cast<std::uint32_t>(texte.size()), bitsCompte(version));
  for (char c : texte) bits.ajouter(static_cast<unsigned char>(c), 8);
  // Indicator, count and bytes end 4 bits past a byte boundary, so a text that fits has room for
  // all four terminator bits, and they complete the byte.
  bits.ajouter(0, std::min(terminateurMax, capacite - bits.longueur()));
  bits.ajouter(0, (8 - bits.longueur() % 8) % 8);
  Octets mots = bits.prendre();
  // An empty text in version 1 gives 2 bytes, then 14 of padding, starting with 0xEC.
  for (std::size_t i = 0; mots.size() < static_cast<std::size_t>(capacite / 8); ++i) {
    mots.push_back(remplissage[i % 2]);
  }
  return mots;
}

Octets entrelacer(const Octets& donnees, int version) {
  const Structure& s = structure(version);
  // Views into donnees, not copies; donnees must hold exactly the version's data codewords.
  std::vector<std::span<const std::uint8_t>> blocs;
  std::vector<Octets> corrections;
  std::size_t debut = 0;
  for (int b = 0; b < s.blocs1 + s.blocs2; ++b) {
    const std::size_t n = b < s.blocs1 ? s.donnees1 : s.donnees2;
    blocs.emplace_back(donnees.data() + debut, n);
    corrections.push_back(reedSolomon(blocs.back(), s.correctionParBloc));
    debut += n;
  }

  Octets mots;
  mots.reserve(s.total());
  const std::size_t plusLong = std::max(s.donnees1, s.donnees2);
  for (std::size_t i = 0; i < plusLong; ++i) {
    for (const auto& bloc : blocs) {
      // Shorter blocks drop out once used up: blocks a0 a1 and b0 b1 b2 give a0 b0 a1 b1 b2.
      if (i < bloc.size()) mots.push_back(bloc[i]);
    }
  }
  for (int i = 0; i < s.correctionParBloc; ++i) {
    // No length test here, as every block has the same number of correction codewords.
    for (const auto& c : corrections) mots.push_back(c[i]);
  }
  return mots;
}

}  // namespace tovani::qr::detail
