#include "icone/icone.h"

namespace tovani::icone {

std::string Couper(std::string_view texte, std::size_t n) {
  // Counts lead bytes: a continuation byte (10xxxxxx) belongs to the code
  // point before it, so a cut never splits one.
  std::size_t points = 0;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    if ((static_cast<unsigned char>(texte[i]) & 0xc0) == 0x80) continue;
    if (points == n) return std::string(texte.substr(0, i));
    ++points;
  }
  return std::string(texte);
}

}  // namespace tovani::icone
