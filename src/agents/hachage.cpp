// Short identifiers of texts, such as a permission dialog's.
#include <algorithm>
#include <cstdint>

#include "agents/lecture.h"

namespace tovani::agents {

namespace {

constexpr std::uint64_t baseFNV = 14695981039346656037ull;
constexpr std::uint64_t premierFNV = 1099511628211ull;
constexpr std::string_view chiffres36 = "0123456789abcdefghijklmnopqrstuvwxyz";

}  // namespace

std::string hachage(std::string_view texte) {
  std::uint64_t h = baseFNV;
  // As unsigned char, a byte such as 0xC3 enters as 195; sign-extended, it would also flip the
  // upper bits of h.
  for (unsigned char c : texte) {
    h ^= c;
    h *= premierFNV;
  }
  std::string r;
  // Digits come lowest first, hence the reverse afterwards, and the do-while gives "0" for h = 0.
  do {
    r += chiffres36[h % chiffres36.size()];
    h /= chiffres36.size();
  } while (h != 0);
  std::reverse(r.begin(), r.end());
  return r;
}

}  // namespace tovani::agents
