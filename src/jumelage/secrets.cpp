// Codes, tokens and their digests, all from the system's secure source.
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "jumelage/interne.h"
#include "systeme/systeme.h"

namespace tovani::jumelage {

std::string Empreinte(std::string_view texte) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // SHA-256 cannot fail on a plain buffer; abort rather than hand out a
  // digest that matches nothing.
  if (EVP_Digest(texte.data(), texte.size(), md, &n, EVP_sha256(), nullptr) != 1) std::abort();
  constexpr char hexa[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    s += hexa[md[i] >> 4];
    s += hexa[md[i] & 0x0f];
  }
  return s;
}

namespace detail {

std::string NouveauCode() {
  // Drawing 32 bits and rejecting the top partial range keeps every code
  // equally likely (a plain modulo would favour the low ones).
  constexpr std::uint64_t etendue = std::uint64_t{1} << 32;
  constexpr std::uint64_t limite = etendue - etendue % plageCode;
  for (;;) {
    const auto o = systeme::Aleatoire(4);
    const std::uint64_t n = std::uint64_t{o[0]} << 24 | std::uint64_t{o[1]} << 16 | std::uint64_t{o[2]} << 8 | o[3];
    if (n < limite) return fmt::format("{:06}", n % plageCode);
  }
}

std::string NouveauJeton() { return systeme::Hex(octetsJeton); }

bool EgauxTempsConstant(std::string_view a, std::string_view b) {
  // The length is no secret: codes have six digits and digests 64.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace detail
}  // namespace tovani::jumelage
