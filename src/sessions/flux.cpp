#include "sessions/detail.h"

#include <bit>
#include <cstdint>

namespace tovani::sessions::detail {

namespace {

bool suite(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length a lead byte announces; 0 for a byte that cannot lead.
std::size_t longueur(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The range UTF-8 allows for the byte after `tete`.
bool secondValide(unsigned char tete, unsigned char c) {
  switch (tete) {
    case 0xE0: return c >= 0xA0 && c <= 0xBF;
    case 0xED: return c >= 0x80 && c <= 0x9F;
    case 0xF0: return c >= 0x90 && c <= 0xBF;
    case 0xF4: return c >= 0x80 && c <= 0x8F;
    default: return suite(c);
  }
}

// The length of the character or maximal subpart that begins `p` (whose
// first byte is above 0x7F, `n` bytes in all), and whether it is whole.
std::size_t mesurer(const unsigned char* p, std::size_t n, bool& entier) {
  entier = false;
  const std::size_t voulu = longueur(p[0]);
  if (voulu == 0 || n < 2 || !secondValide(p[0], p[1])) return 1;
  std::size_t k = 2;
  while (k < voulu && k < n && suite(p[k])) ++k;
  entier = k == voulu;
  return k;
}

constexpr std::uint64_t bitsHauts = 0x8080808080808080ull;

std::uint64_t lire8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::size_t DebutValide(std::string_view d) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data());
  const std::size_t n = d.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII 16 bytes at a time, then to the first byte above 0x7F.
    while (i + 16 <= n && ((lire8(p + i) | lire8(p + i + 8)) & bitsHauts) == 0) i += 16;
    if (i + 8 <= n) {
      if (const std::uint64_t h = lire8(p + i) & bitsHauts; h != 0) {
        if constexpr (std::endian::native == std::endian::little) {
          i += static_cast<std::size_t>(std::countr_zero(h)) / 8;
        }
      } else {
        i += 8;
      }
    }
    while (i < n && p[i] < 0x80) ++i;
    // Then the characters that follow, up to the next ASCII byte; two- and
    // three-byte ones outside the ranges of overlongs and surrogates, the
    // most common, straight on.
    while (i < n && p[i] >= 0x80) {
      const unsigned char c = p[i];
      if (c >= 0xC2 && c <= 0xDF && i + 1 < n && suite(p[i + 1])) {
        i += 2;
      } else if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 2 < n && suite(p[i + 1]) && suite(p[i + 2])) {
        i += 3;
      } else {
        bool entier;
        const std::size_t k = mesurer(p + i, n - i, entier);
        if (!entier) return i;
        i += k;
      }
    }
  }
  return n;
}

std::size_t SousPartieMaximale(std::string_view d) {
  bool entier;
  return mesurer(reinterpret_cast<const unsigned char*>(d.data()), d.size(), entier);
}

std::size_t PointDeCoupe(std::string_view d) {
  const std::size_t n = d.size();
  const std::size_t limite = n > 4 ? n - 4 : 0;
  std::size_t i = n;
  while (i > limite && suite(static_cast<unsigned char>(d[i - 1]))) --i;
  if (i == limite) return n;  // no lead byte among the last 4
  --i;
  const auto tete = static_cast<unsigned char>(d[i]);
  const std::size_t voulu = longueur(tete), present = n - i;
  if (voulu < 2 || present >= voulu) return n;
  if (present >= 2 && !secondValide(tete, static_cast<unsigned char>(d[i + 1]))) return n;
  // A third byte, when present, is a continuation byte: the scan skipped it.
  return i;
}

std::size_t OctetsManquants(std::string_view debut) {
  if (debut.empty()) return 0;
  std::size_t voulu = longueur(static_cast<unsigned char>(debut[0]));
  return voulu > debut.size() ? voulu - debut.size() : 0;
}

}  // namespace tovani::sessions::detail
