// Cuts and trims by Unicode code points: a cut never splits a character, so
// the phone never shows half of an accented letter or an emoji.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "conversations/interne.h"
#include "modeles/json.h"

namespace tovani::conversations::detail {

namespace {

bool suite(unsigned char c) { return (c & 0xc0) == 0x80; }

// Whether the eight bytes at p are all ASCII.
bool ascii(const char* p) {
  std::uint64_t mot;
  std::memcpy(&mot, p, sizeof mot);
  return (mot & 0x8080808080808080ull) == 0;
}

// Unicode's White_Space property.
constexpr std::array<std::pair<char32_t, char32_t>, 10> blancs{{
    {0x0009, 0x000d},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00a0, 0x00a0},
    {0x1680, 0x1680},
    {0x2000, 0x200a},
    {0x2028, 0x2029},
    {0x202f, 0x202f},
    {0x205f, 0x205f},
    {0x3000, 0x3000},
}};

bool blanc(char32_t c) {
  return std::any_of(blancs.begin(), blancs.end(), [c](auto p) { return c >= p.first && c <= p.second; });
}

// The code point starting at t[i] and its length; invalid bytes count as
// one non-blank character.
std::pair<char32_t, std::size_t> decoder(std::string_view t, std::size_t i) {
  const auto c = static_cast<unsigned char>(t[i]);
  std::size_t n = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
  if (i + n > t.size()) return {0xfffd, 1};
  char32_t v = n == 1 ? c : c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if (!suite(static_cast<unsigned char>(t[i + k]))) return {0xfffd, 1};
    v = (v << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3f);
  }
  return {v, n};
}

// Start of the code point that ends just before t[fin].
std::size_t debutPrecedent(std::string_view t, std::size_t fin) {
  std::size_t i = fin - 1;
  while (i > 0 && fin - i < 4 && suite(static_cast<unsigned char>(t[i]))) --i;
  return decoder(t, i).second == fin - i ? i : fin - 1;
}

// Whether t holds only well-formed UTF-8 (no overlong forms, no surrogates);
// ASCII, most of any transcript, is skipped eight bytes at a time.
bool estValide(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    if (i + 8 <= t.size() && ascii(t.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto [v, n] = decoder(t, i);
    if (n == 1 || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return false;
    if ((n == 2 && v < 0x80) || (n == 3 && v < 0x800) || (n == 4 && v < 0x10000)) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string valide(std::string_view texte) {
  if (estValide(texte)) return std::string(texte);
  return json::Valide(texte);
}

// How many code points start among the eight bytes at p: those that are not
// continuation bytes (10xxxxxx).
std::size_t debuts(const char* p) {
  std::uint64_t mot;
  std::memcpy(&mot, p, sizeof mot);
  // One bit per continuation byte, summed by a multiplication: no popcount
  // instruction is assumed.
  const auto suites = (mot & ~(mot << 1) & 0x8080808080808080ull) >> 7;
  return 8 - static_cast<std::size_t>((suites * 0x0101010101010101ull) >> 56);
}

namespace {

#if defined(__SSE2__) || defined(_M_X64)
// How many code points start among `blocs` (at most 255) blocks of sixteen
// bytes at p: each lane counts the bytes that are not continuation bytes,
// which as signed bytes are the values below -64.
std::size_t debutsPar16(const char* p, std::size_t blocs) {
  const __m128i zero = _mm_setzero_si128(), suites = _mm_set1_epi8(-65);
  __m128i compte = zero;
  for (std::size_t b = 0; b < blocs; ++b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b));
    compte = _mm_sub_epi8(compte, _mm_cmpgt_epi8(x, suites));
  }
  const __m128i s = _mm_sad_epu8(compte, zero);
  return static_cast<std::size_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
}
#endif

// Where the text is cut to keep n code points: the byte the (n+1)-th starts
// at, or none when the text has no more than n.
std::optional<std::size_t> coupure(std::string_view texte, std::size_t n) {
  if (texte.size() <= n) return std::nullopt;  // never more code points than bytes
  std::size_t vus = 0, i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen bytes at a time, as many blocks as cannot reach the cut.
  for (;;) {
    const auto blocs = std::min({(n - vus) / 16, (texte.size() - i) / 16, std::size_t{255}});
    if (blocs == 0) break;
    vus += debutsPar16(texte.data() + i, blocs);
    i += 16 * blocs;
  }
#endif
  while (i < texte.size()) {
    // Eight bytes at a time while the cut cannot fall among them.
    if (vus + 8 <= n && i + 8 <= texte.size()) {
      vus += debuts(texte.data() + i), i += 8;
      continue;
    }
    if (!suite(static_cast<unsigned char>(texte[i])) && vus++ == n) return i;
    ++i;
  }
  return std::nullopt;
}
}  // namespace

std::string couper(std::string_view texte, std::size_t n) {
  const auto i = coupure(texte, n);
  if (!i) return std::string(texte);
  std::string r;
  r.reserve(*i + points.size());
  return r.append(texte.substr(0, *i)).append(points);
}

std::string couper(std::string&& texte, std::size_t n) {
  if (const auto i = coupure(texte, n)) texte.resize(*i), texte.append(points);
  return std::move(texte);
}

std::string_view rogner(std::string_view texte) {
  std::size_t debut = 0;
  while (debut < texte.size()) {
    auto [c, n] = decoder(texte, debut);
    if (!blanc(c)) break;
    debut += n;
  }
  std::size_t fin = texte.size();
  while (fin > debut) {
    std::size_t i = debutPrecedent(texte, fin);
    if (!blanc(decoder(texte, i).first)) break;
    fin = i;
  }
  return texte.substr(debut, fin - debut);
}

}  // namespace tovani::conversations::detail
