// Reed–Solomon error correction over GF(256) with the field polynomial 0x11D.
#include <array>
#include <utility>

#include "qr/interne.h"

namespace tovani::qr::detail {
namespace {

constexpr int polynomeCorps = 0x11D;

struct Corps {
  // exp is doubled so a product needs no modulo.
  std::array<std::uint8_t, 512> exp{};
  std::array<int, 256> log{};
};

consteval Corps construireCorps() {
  Corps c;
  int x = 1;
  for (int i = 0; i < 255; ++i) {
    c.exp[i] = static_cast<std::uint8_t>(x);
    c.log[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= polynomeCorps;
  }
  for (int i = 255; i < 512; ++i) c.exp[i] = c.exp[i - 255];
  return c;
}

constexpr Corps corps = construireCorps();

std::uint8_t multiplier(std::uint8_t a, std::uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return corps.exp[corps.log[a] + corps.log[b]];
}

// (x + α^0)(x + α^1)…(x + α^(n-1)), coefficients from the highest degree.
Octets generateur(int n) {
  Octets g{1};
  std::uint8_t racine = 1;
  for (int i = 0; i < n; ++i) {
    // g·x + racine·g
    Octets produit(g.size() + 1, 0);
    for (std::size_t j = 0; j < g.size(); ++j) {
      produit[j] ^= g[j];
      produit[j + 1] ^= multiplier(g[j], racine);
    }
    g = std::move(produit);
    racine = multiplier(racine, 2);
  }
  return g;
}

}  // namespace

Octets reedSolomon(std::span<const std::uint8_t> donnees, int nombreCorrection) {
  const Octets g = generateur(nombreCorrection);
  // Remainder of donnees · x^n divided by the monic g, one data byte at a time.
  Octets reste(nombreCorrection, 0);
  for (std::uint8_t octet : donnees) {
    const std::uint8_t facteur = octet ^ reste.front();
    reste.erase(reste.begin());
    reste.push_back(0);
    for (int i = 0; i < nombreCorrection; ++i) reste[i] ^= multiplier(g[i + 1], facteur);
  }
  return reste;
}

}  // namespace tovani::qr::detail
