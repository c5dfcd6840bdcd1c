#include "sessions/detail.h"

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

}  // namespace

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
