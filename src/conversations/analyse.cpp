// One transcript line → the chat messages it shows. Only the user's and the
// assistant's own turns count; sub-agents, meta lines and Claude Code's
// bookkeeping lines show nothing. This is the host's hottest reading path:
// lines are read with simdjson's on-demand parser, which only looks at the
// members read here and skips the rest (file contents, usage, results
// copied again for the program's own use). A line it refuses, or one whose
// reading could differ (a key repeated or in another case, deep nesting),
// goes through Boost.JSON, the reference, which also takes invalid UTF-8.
// A line is parsed where it lies in the reader's buffer when the parser's
// padding fits after it, and strings without escapes are used in place.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include <boost/json.hpp>
#include <simdjson.h>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define TOVANI_AVX2 1
#endif

#include "conversations/conversations.h"
#include "conversations/interne.h"

namespace tovani::conversations::detail {

namespace {

namespace bj = boost::json;
namespace od = simdjson::ondemand;

constexpr std::string_view debutInterruption = "[Request interrupted";
constexpr std::string_view detailTodo = "Liste des tâches";
constexpr std::string_view outilTodo = "TodoWrite";
constexpr std::string_view outilSansNom = "Outil";
constexpr std::string_view imageTexte = "[image]";
// The input keys that say best what a tool works on, best first.
constexpr std::array<std::string_view, 9> clesDetail{"command", "file_path", "notebook_path", "pattern", "url",
                                                     "query",   "prompt",    "skill",         "to"};
// Most lines fit: their values then cost no allocation at all.
constexpr std::size_t arenaLigne = 16 << 10;
constexpr std::size_t pileAnalyse = 8 << 10;  // the parser's own work space, strings being read
constexpr std::size_t profondeurMax = 128;
// Each thread keeps one on-demand parser for lines up to this size; a
// longer line gets one of its own, freed after it.
constexpr std::size_t ligneParseur = 64 << 10;

// Equality with a literal, whose length known here lets the comparison be
// inlined.
template <std::size_t N>
bool est(std::string_view v, const char (&litteral)[N]) {
  return v.size() == N - 1 && std::memcmp(v.data(), litteral, N - 1) == 0;
}

constexpr char minuscule(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Keys are compared ignoring the case of ASCII letters only, whatever the
// locale.
bool memeCleSansCasse(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return minuscule(x) == minuscule(y); });
}

// ---- Boost.JSON's tree. Members: exact key first, then ignoring case, as
// every reader here.

const bj::value* membre(const bj::value* v, std::string_view cle) {
  if (!v || !v->is_object()) return nullptr;
  const auto& o = v->get_object();
  if (auto it = o.find(cle); it != o.end()) return &it->value();
  for (const auto& kv : o) {
    if (memeCleSansCasse(kv.key(), cle)) return &kv.value();
  }
  return nullptr;
}

// The raw bytes of a string value, "" for anything else.
std::string_view chaine(const bj::value* v) {
  if (!v || !v->is_string()) return {};
  return v->get_string();
}
bool estChaine(const bj::value* v) { return v && v->is_string(); }
bool estObjet(const bj::value* v) { return v && v->is_object(); }
bool vrai(const bj::value* v) { return v && v->is_bool() && v->get_bool(); }
const bj::array* liste(const bj::value* v) { return v && v->is_array() ? &v->get_array() : nullptr; }
template <class F>
void pourChaque(const bj::array* l, F&& f) {
  for (std::size_t i = 0; i < l->size(); ++i) f(i, &(*l)[i]);
}

// ---- What the on-demand reading kept: the members read here, nothing
// else. Their keys are exact and each is there once (the reading gives up
// otherwise), so an exact look-up finds what Boost.JSON's would.

constexpr std::uint32_t aucun = ~std::uint32_t{0};

struct Noeud {
  enum class Genre : std::uint8_t { autre, chaine, vrai, faux, objet, liste };
  Genre genre = Genre::autre;
  std::string_view cle;    // its schema's text
  std::string_view texte;  // in the line or the parser's buffers, until the next line
  std::uint32_t premier = aucun, suivant = aucun;  // members or elements, in order
};

struct Vue {
  const std::vector<Noeud>* noeuds = nullptr;
  std::uint32_t i = aucun;
  explicit operator bool() const { return i != aucun; }
  const Noeud& operator*() const { return (*noeuds)[i]; }
  Vue vers(std::uint32_t j) const { return {noeuds, j}; }
};

// A node's key is its schema's own text: the same bytes as the key looked
// up, most often at the same address.
Vue membre(Vue v, std::string_view cle) {
  if (!v || (*v).genre != Noeud::Genre::objet) return {};
  for (auto m = v.vers((*v).premier); m; m = m.vers((*m).suivant)) {
    const auto k = (*m).cle;
    if (k.size() != cle.size()) continue;
    if (k.data() == cle.data() || k.empty() || (k[0] == cle[0] && std::memcmp(k.data(), cle.data(), k.size()) == 0)) {
      return m;
    }
  }
  return {};
}
std::string_view chaine(Vue v) { return v && (*v).genre == Noeud::Genre::chaine ? (*v).texte : std::string_view(); }
bool estChaine(Vue v) { return v && (*v).genre == Noeud::Genre::chaine; }
bool estObjet(Vue v) { return v && (*v).genre == Noeud::Genre::objet; }
bool vrai(Vue v) { return v && (*v).genre == Noeud::Genre::vrai; }
Vue liste(Vue v) { return v && (*v).genre == Noeud::Genre::liste ? v : Vue{}; }
template <class F>
void pourChaque(Vue l, F&& f) {
  std::size_t n = 0;
  for (auto e = l.vers((*l).premier); e; e = e.vers((*e).suivant)) f(n++, e);
}

// Which members are kept, and what is kept inside them.
struct Schema;
struct Champ {
  std::string_view cle;
  const Schema* objet = nullptr;     // kept inside when an object
  const Schema* elements = nullptr;  // the schema of its elements when a list
};
struct Schema {
  const Champ* champs;
  std::size_t nombre;
};
template <std::size_t N>
constexpr Schema schema(const std::array<Champ, N>& c) {
  return {c.data(), N};
}

constexpr std::array champsTodo{Champ{"status"}, Champ{"content"}, Champ{"activeForm"}};
constexpr Schema schemaTodo = schema(champsTodo);
constexpr std::array champsEntree{Champ{"todos", nullptr, &schemaTodo},
                                  Champ{"description"},
                                  Champ{clesDetail[0]},
                                  Champ{clesDetail[1]},
                                  Champ{clesDetail[2]},
                                  Champ{clesDetail[3]},
                                  Champ{clesDetail[4]},
                                  Champ{clesDetail[5]},
                                  Champ{clesDetail[6]},
                                  Champ{clesDetail[7]},
                                  Champ{clesDetail[8]}};
constexpr Schema schemaEntree = schema(champsEntree);
constexpr std::array champsResultat{Champ{"type"}, Champ{"text"}};
constexpr Schema schemaResultat = schema(champsResultat);
constexpr std::array champsBloc{Champ{"type"},        Champ{"text"},
                                Champ{"name"},        Champ{"input", &schemaEntree},
                                Champ{"id"},          Champ{"tool_use_id"},
                                Champ{"content", nullptr, &schemaResultat}, Champ{"is_error"}};
constexpr Schema schemaBloc = schema(champsBloc);
constexpr std::array champsMessage{Champ{"content", nullptr, &schemaBloc}};
constexpr Schema schemaMessage = schema(champsMessage);
constexpr std::array champsLigne{Champ{"type"}, Champ{"isMeta"},    Champ{"isSidechain"},
                                 Champ{"message", &schemaMessage}, Champ{"uuid"}, Champ{"timestamp"}};
constexpr Schema schemaLigne = schema(champsLigne);
static_assert(champsEntree.size() <= 32, "one bit per member seen");

template <std::size_t N>
constexpr bool casseUnique(const std::array<Champ, N>& champs) {
  for (std::size_t a = 0; a < N; ++a) {
    for (std::size_t b = a + 1; b < N; ++b) {
      const auto x = champs[a].cle, y = champs[b].cle;
      bool pareil = x.size() == y.size();
      for (std::size_t i = 0; pareil && i < x.size(); ++i) pareil = minuscule(x[i]) == minuscule(y[i]);
      if (pareil) return false;
    }
  }
  return true;
}
static_assert(casseUnique(champsTodo) && casseUnique(champsEntree) && casseUnique(champsResultat) &&
                  casseUnique(champsBloc) && casseUnique(champsMessage) && casseUnique(champsLigne),
              "a key is matched exactly or refused in one pass");

// The string whose bytes start at `debut` (just after its opening quote,
// which the parser found closed) when it holds no escape: sixteen bytes at a
// time, the last block read in the padding after the line.
bool sansEchappement(const char* debut, std::string_view& texte) {
  const char* p = debut;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i guillemet = _mm_set1_epi8('"'), barre = _mm_set1_epi8('\\');
  for (;; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto guillemets = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, guillemet)));
    const auto barres = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, barre)));
    if ((guillemets | barres) == 0) continue;
    const auto premier = std::countr_zero(guillemets | barres);
    if (barres & (1u << premier)) return false;
    texte = std::string_view(debut, static_cast<std::size_t>(p - debut + premier));
    return true;
  }
#else
  while (*p != '"') {
    if (*p == '\\') return false;
    ++p;
  }
  texte = std::string_view(debut, static_cast<std::size_t>(p - debut));
  return true;
#endif
}

// Reads the kept members of one line into nodes; false when the line is to
// be read by the reference instead.
class Capture {
 public:
  explicit Capture(std::vector<Noeud>& n) : n_(n) {}

  bool Objet(od::object o, const Schema& s, std::uint32_t parent) {
    std::uint32_t vus = 0, dernier = aucun;
    for (auto m : o) {
      od::field f;
      std::string_view cle;
      if (std::move(m).get(f) || (!sansEchappement(f.key().raw(), cle) && f.unescaped_key().get(cle))) return false;
      // One pass: no two kept keys of a schema differ only by case.
      const Champ* c = nullptr;
      for (std::size_t k = 0; k < s.nombre; ++k) {
        const auto nom = s.champs[k].cle;
        if (nom.size() != cle.size()) continue;
        if (nom[0] != cle[0] || nom != cle) {
          if (memeCleSansCasse(nom, cle)) return false;  // found by the case-blind look-up
          continue;
        }
        if (vus & (1u << k)) return false;  // repeated
        vus |= 1u << k;
        c = &s.champs[k];
        break;
      }
      if (!c) continue;  // skipped unread
      const auto j = ajouter(parent, dernier);
      n_[j].cle = c->cle;
      if (!Valeur(f.value(), *c, j)) return false;
    }
    return true;
  }

 private:
  // A new node, after `dernier` among the members or elements of `parent`.
  std::uint32_t ajouter(std::uint32_t parent, std::uint32_t& dernier) {
    const auto j = static_cast<std::uint32_t>(n_.size());
    n_.emplace_back();
    if (dernier == aucun) n_[parent].premier = j;
    else n_[dernier].suivant = j;
    dernier = j;
    return j;
  }

  bool Valeur(od::value v, const Champ& c, std::uint32_t j) {
    od::json_type type;
    if (v.type().get(type)) return false;
    switch (type) {
      case od::json_type::string: {
        // A string without a backslash is its own bytes: read in place.
        std::string_view t;
        if (sansEchappement(v.raw_json_token().data() + 1, t)) {
          if (v.get_raw_json_string().error()) return false;
        } else if (v.get_string().get(t)) {
          return false;
        }
        n_[j].genre = Noeud::Genre::chaine;
        n_[j].texte = t;
        return true;
      }
      case od::json_type::boolean: {
        bool b = false;
        if (v.get_bool().get(b)) return false;
        n_[j].genre = b ? Noeud::Genre::vrai : Noeud::Genre::faux;
        return true;
      }
      case od::json_type::object: {
        if (!c.objet) return true;
        od::object o;
        if (v.get_object().get(o)) return false;
        n_[j].genre = Noeud::Genre::objet;
        return Objet(o, *c.objet, j);
      }
      case od::json_type::array: {
        if (!c.elements) return true;
        od::array a;
        if (v.get_array().get(a)) return false;
        n_[j].genre = Noeud::Genre::liste;
        const Champ element{{}, c.elements};
        std::uint32_t dernier = aucun;
        for (auto e : a) {
          od::value ev;
          if (std::move(e).get(ev)) return false;
          if (!Valeur(ev, element, ajouter(j, dernier))) return false;
        }
        return true;
      }
      default:
        return true;  // numbers and null are never read
    }
  }

  std::vector<Noeud>& n_;
};

// Whether the on-demand reading may take the line: what it skips, it does
// not check, and Boost.JSON refuses a line with a container deeper than its
// limit, an unknown escape or a UTF-16 surrogate escape (which JavaScript
// writes for half an emoji cut off) wherever they are. The pass that finds
// a line's end also tells whether a closer look is needed. A line read from
// a copy is followed by `marge` blanks before the parser's padding.
constexpr std::size_t marge = 8;

bool echappementsSurs(std::string_view ligne) {
  constexpr std::string_view echappements = "\"\\/bfnrtu", hex = "0123456789abcdefABCDEF";
  for (auto p = ligne.find('\\'); p != std::string_view::npos; p = ligne.find('\\', p + 2)) {
    if (p + 1 >= ligne.size() || echappements.find(ligne[p + 1]) == std::string_view::npos) return false;
    if (ligne[p + 1] != 'u') continue;
    if (p + 5 >= ligne.size() || ligne.substr(p + 2, 4).find_first_not_of(hex) != std::string_view::npos) return false;
    if ((ligne[p + 2] == 'd' || ligne[p + 2] == 'D') && hex.substr(8).find(ligne[p + 3]) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool profondeurSure(std::string_view ligne) {
  std::size_t profondeur = 0;
  bool dansChaine = false, echappe = false;
  for (const char c : ligne) {
    if (dansChaine) {
      if (echappe) echappe = false;
      else if (c == '\\') echappe = true;
      else if (c == '"') dansChaine = false;
    } else if (c == '"') {
      dansChaine = true;
    } else if (c == '{' || c == '[') {
      if (++profondeur >= profondeurMax) return false;
    } else if ((c == '}' || c == ']') && profondeur > 0) {
      --profondeur;
    }
  }
  return true;
}

// The scalar pass from i: each byte, up to the line feed.
std::size_t finScalaire(const char* octets, std::size_t i, std::size_t taille, Apercu& apercu) {
  constexpr std::string_view simples = "\"\\/bfnrt";
  for (; i < taille; ++i) {
    const char c = octets[i];
    if (c == '\n') return i;
    apercu.ouvrants += c == '{' || c == '[';
    if (c == '\\' && (i + 1 == taille || simples.find(octets[i + 1]) == std::string_view::npos)) apercu.doute = true;
  }
  return std::string_view::npos;
}

#if defined(TOVANI_AVX2)
// The lanes' counts and doubts added to what was seen; the counts restart.
__attribute__((target("avx2"))) void vider32(__m256i& compte, const __m256i& douteux, Apercu& apercu) {
  alignas(32) std::array<std::uint64_t, 4> sommes{};
  _mm256_store_si256(reinterpret_cast<__m256i*>(sommes.data()), _mm256_sad_epu8(compte, _mm256_setzero_si256()));
  apercu.ouvrants += static_cast<std::size_t>(sommes[0] + sommes[1] + sommes[2] + sommes[3]);
  compte = _mm256_setzero_si256();
  apercu.doute = apercu.doute || _mm256_movemask_epi8(douteux) != 0;
}

// Thirty-two bytes at a time where the processor has AVX2, the escapes told
// apart by a table lookup on each half of the byte following a backslash:
// a bit per high half (2, 5, 6, 7) set in the low half's entry when that
// byte is one of " \ / b f n r t. Each lane counts its own openers, summed
// before it could overflow; the block holding the line feed counts only its
// bytes before it. Stops where the byte after a block is no longer in view.
__attribute__((target("avx2,popcnt"))) std::size_t finPar32(const char* octets, std::size_t& i, std::size_t taille,
                                                            Apercu& apercu) {
  const __m256i zero = _mm256_setzero_si256(), accolade = _mm256_set1_epi8('{'), crochet = _mm256_set1_epi8('['),
                barre = _mm256_set1_epi8('\\'), saut = _mm256_set1_epi8('\n'), quatreBits = _mm256_set1_epi8(0x0f);
  const __m256i basse = _mm256_setr_epi8(0, 0, 0b1101, 0, 0b1000, 0, 0b0100, 0, 0, 0, 0, 0, 0b0010, 0, 0b0100, 0b0001,
                                         0, 0, 0b1101, 0, 0b1000, 0, 0b0100, 0, 0, 0, 0, 0, 0b0010, 0, 0b0100, 0b0001);
  const __m256i haute = _mm256_setr_epi8(0, 0, 0b0001, 0, 0, 0b0010, 0b0100, 0b1000, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0b0001, 0, 0, 0b0010, 0b0100, 0b1000, 0, 0, 0, 0, 0, 0, 0, 0);
  __m256i compte = zero, douteux = zero;
  for (int tours = 0; i + 33 <= taille; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(octets + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(octets + i + 1));
    const auto sauts = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, saut)));
    const __m256i ouvre = _mm256_or_si256(_mm256_cmpeq_epi8(x, accolade), _mm256_cmpeq_epi8(x, crochet));
    const __m256i classe = _mm256_and_si256(
        _mm256_shuffle_epi8(basse, _mm256_and_si256(y, quatreBits)),
        _mm256_shuffle_epi8(haute, _mm256_and_si256(_mm256_srli_epi16(y, 4), quatreBits)));
    const __m256i doute = _mm256_and_si256(_mm256_cmpeq_epi8(x, barre), _mm256_cmpeq_epi8(classe, zero));
    if (sauts != 0) {
      const auto avant = (sauts & (~sauts + 1)) - 1;
      vider32(compte, douteux, apercu);
      apercu.ouvrants += static_cast<std::size_t>(
          __builtin_popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(ouvre)) & avant));
      apercu.doute = apercu.doute || (static_cast<std::uint32_t>(_mm256_movemask_epi8(doute)) & avant) != 0;
      return i + static_cast<std::size_t>(std::countr_zero(sauts));
    }
    compte = _mm256_sub_epi8(compte, ouvre);
    douteux = _mm256_or_si256(douteux, doute);
    if (++tours == 255) vider32(compte, douteux, apercu), tours = 0;
  }
  vider32(compte, douteux, apercu);
  return std::string_view::npos;
}
#endif

#if defined(__SSE2__) || defined(_M_X64)
// Sixteen bytes at a time, without a branch on backslashes (whether a block
// holds one is a coin toss in code and logs), as above.
std::size_t finPar16(const char* octets, std::size_t& i, std::size_t taille, Apercu& apercu) {
  const __m128i zero = _mm_setzero_si128(), accolade = _mm_set1_epi8('{'), crochet = _mm_set1_epi8('['),
                barre = _mm_set1_epi8('\\'), saut = _mm_set1_epi8('\n'), guillemet = _mm_set1_epi8('"'),
                oblique = _mm_set1_epi8('/'), b = _mm_set1_epi8('b'), f = _mm_set1_epi8('f'), n = _mm_set1_epi8('n'),
                r = _mm_set1_epi8('r'), t = _mm_set1_epi8('t');
  __m128i compte = zero, douteux = zero;
  const auto vider = [&] {
    const __m128i s = _mm_sad_epu8(compte, zero);
    apercu.ouvrants += static_cast<std::size_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
    compte = zero;
    apercu.doute = apercu.doute || _mm_movemask_epi8(douteux) != 0;
  };
  for (int tours = 0; i + 17 <= taille; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(octets + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(octets + i + 1));
    const auto sauts = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, saut)));
    const __m128i ouvre = _mm_or_si128(_mm_cmpeq_epi8(x, accolade), _mm_cmpeq_epi8(x, crochet));
    const __m128i simple = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(y, guillemet), _mm_cmpeq_epi8(y, barre)),
                     _mm_or_si128(_mm_cmpeq_epi8(y, oblique), _mm_cmpeq_epi8(y, b))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(y, f), _mm_cmpeq_epi8(y, n)),
                     _mm_or_si128(_mm_cmpeq_epi8(y, r), _mm_cmpeq_epi8(y, t))));
    const __m128i doute = _mm_andnot_si128(simple, _mm_cmpeq_epi8(x, barre));
    if (sauts != 0) {
      const auto avant = (sauts & (~sauts + 1)) - 1;
      vider();
      apercu.ouvrants += static_cast<std::size_t>(
          std::popcount(static_cast<std::uint32_t>(_mm_movemask_epi8(ouvre)) & avant));
      apercu.doute = apercu.doute || (static_cast<std::uint32_t>(_mm_movemask_epi8(doute)) & avant) != 0;
      return i + static_cast<std::size_t>(std::countr_zero(sauts));
    }
    compte = _mm_sub_epi8(compte, ouvre);
    douteux = _mm_or_si128(douteux, doute);
    if (++tours == 255) vider(), tours = 0;
  }
  vider();
  return std::string_view::npos;
}
#endif

// Whether the on-demand reading may take the line, from what the pass over
// it saw.
bool lisibleVite(std::string_view ligne, const Apercu& apercu) {
  if (apercu.doute && !echappementsSurs(ligne)) return false;
  return apercu.ouvrants < profondeurMax || profondeurSure(ligne);
}

// ---- Tools and to-do lists

std::string texte(const bj::value* v) { return valide(chaine(v)); }
// The on-demand parser took the line only once it was valid UTF-8.
std::string texte(Vue v) { return std::string(chaine(v)); }
// The same text, as a view when it needs no repair: read, not kept.
std::string vue(const bj::value* v) { return texte(v); }
std::string_view vue(Vue v) { return chaine(v); }

template <class V>
std::optional<std::string> detailOutil(V entree) {
  for (auto cle : clesDetail) {
    auto t = texte(membre(entree, cle));
    if (t.empty()) continue;
    std::replace(t.begin(), t.end(), '\n', ' ');
    return couper(std::move(t), longueurDetail);
  }
  return std::nullopt;
}

template <class V>
std::string texteResultat(V contenu) {
  if (estChaine(contenu)) return texte(contenu);
  std::string t;
  const auto blocs = liste(contenu);
  if (!blocs) return t;
  bool premier = true;
  pourChaque(blocs, [&](std::size_t, auto bloc) {
    const auto genre = chaine(membre(bloc, "type"));
    if (!est(genre, "text") && !est(genre, "image")) return;
    if (!premier) t += '\n';
    premier = false;
    if (est(genre, "text")) t += texte(membre(bloc, "text"));
    else t += imageTexte;
  });
  return t;
}

template <class L>
void lireTodo(L todos, EtatTodo& etat) {
  etat.todo.clear();
  etat.tache.reset();
  bool enCoursVu = false;
  pourChaque(todos, [&](std::size_t i, auto element) {
    const auto statut = chaine(membre(element, "status"));
    etat.todo.push_back({std::to_string(i + 1), texte(membre(element, "content")), est(statut, "completed")});
    if (enCoursVu || !est(statut, "in_progress")) return;
    enCoursVu = true;
    auto tache = texte(membre(element, "activeForm"));
    if (tache.empty()) tache = etat.todo.back().Texte;
    // An item in progress with no words would hide the task shown elsewhere.
    if (!tache.empty()) etat.tache = std::move(tache);
  });
  etat.aTodo = true;
}

// ---- Messages

// The messages of one line: identifiers from its base, its date on each.
class Ajout {
 public:
  Ajout(std::string_view base, std::optional<Date> date, std::vector<MessageChat>& sortie)
      : base_(base), date_(date), sortie_(sortie) {}

  void operator()(std::size_t index, std::string_view role, std::string texte,
                  std::optional<std::string> outil = std::nullopt, std::optional<std::string> detail = std::nullopt,
                  bool erreur = false) {
    std::array<char, std::numeric_limits<std::size_t>::digits10 + 1> chiffres{};
    const auto fin = std::to_chars(chiffres.data(), chiffres.data() + chiffres.size(), index).ptr;
    std::string id;
    id.reserve(base_.size() + 1 + static_cast<std::size_t>(fin - chiffres.data()));
    id.append(base_).append(1, '-').append(chiffres.data(), fin);
    sortie_.emplace_back(std::move(id), std::string(role), std::move(texte), std::move(outil), std::move(detail),
                         date_, erreur);
  }

 private:
  std::string_view base_;
  std::optional<Date> date_;
  std::vector<MessageChat>& sortie_;
};

void texteUtilisateur(std::string_view t, bool bloc, std::size_t index, Ajout& ajout) {
  if (auto c = commande(t)) {
    if (!c->role.empty()) ajout(index, c->role, std::move(c->texte), std::move(c->outil));
    return;
  }
  if (bloc && t.starts_with(debutInterruption)) return ajout(index, "systeme", std::string(texteInterruption));
  if (auto propre = nettoyer(t); !propre.empty()) ajout(index, "utilisateur", std::move(propre));
}

template <class V>
void appelOutil(V bloc, std::size_t index, Outils& outils, EtatTodo& todo, Ajout& ajout) {
  std::string nom = texte(membre(bloc, "name"));
  if (nom.empty()) nom = outilSansNom;
  const auto entree = membre(bloc, "input");
  auto id = texte(membre(bloc, "id"));
  if (nom == outilTodo) {
    if (const auto todos = liste(membre(entree, "todos"))) {
      lireTodo(todos, todo);
      outils.insert_or_assign(std::move(id), OutilConnu{std::move(nom), std::nullopt});
      return ajout(index, "outil", todoTexte(todo.todo), std::string(outilTodo), std::string(detailTodo));
    }
  }
  auto d = detailOutil(entree);
  outils.insert_or_assign(std::move(id), OutilConnu{nom, d});
  ajout(index, "outil", texte(membre(entree, "description")), std::move(nom), std::move(d));
}

template <class V>
void resultatOutil(V bloc, std::size_t index, const Outils& outils, Ajout& ajout) {
  const auto connu = outils.find(vue(membre(bloc, "tool_use_id")));
  if (connu != outils.end() && connu->second.nom == outilTodo) return;  // the list itself is already shown
  std::optional<std::string> nom, detail;
  if (connu != outils.end()) nom = connu->second.nom, detail = connu->second.detail;
  const auto contenu = membre(bloc, "content");
  // Valid already, a long result is cut where it lies, never copied whole.
  auto t = std::is_same_v<V, Vue> && estChaine(contenu) ? couper(chaine(contenu), longueurResultat)
                                                        : couper(texteResultat(contenu), longueurResultat);
  ajout(index, "resultat", std::move(t), std::move(nom), std::move(detail), vrai(membre(bloc, "is_error")));
}

std::string baseSansIdentifiant() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::string("m").append(std::to_string(ns.count()));
}

template <class V>
void analyser(V ligne, Outils& outils, EtatTodo& todo, std::vector<MessageChat>& sortie) {
  const auto type = chaine(membre(ligne, "type"));
  const bool utilisateur = est(type, "user");
  if (!utilisateur && !est(type, "assistant")) return;
  if (vrai(membre(ligne, "isMeta")) || vrai(membre(ligne, "isSidechain"))) return;
  const auto message = membre(ligne, "message");
  if (!estObjet(message)) return;

  const auto uuid = vue(membre(ligne, "uuid"));
  std::string horloge;
  std::string_view base = uuid;
  if (base.empty()) base = horloge = baseSansIdentifiant();
  std::optional<Date> date;
  if (auto d = Date::Lire(chaine(membre(ligne, "timestamp")))) date = *d;
  Ajout ajout(base, date, sortie);

  const auto contenu = membre(message, "content");
  if (estChaine(contenu)) {
    if (utilisateur) texteUtilisateur(vue(contenu), false, 0, ajout);
    else if (auto t = texte(contenu); !t.empty()) ajout(0, "assistant", std::move(t));
    return;
  }
  const auto blocs = liste(contenu);
  if (!blocs) return;
  pourChaque(blocs, [&](std::size_t i, auto bloc) {
    const auto genre = chaine(membre(bloc, "type"));
    if (est(genre, "text")) {
      const auto t = membre(bloc, "text");
      if (utilisateur) texteUtilisateur(vue(t), true, i, ajout);
      else if (!rogner(vue(t)).empty()) ajout(i, "assistant", texte(t));
    } else if (est(genre, "image")) {
      if (utilisateur) ajout(i, "utilisateur", std::string(imageTexte));
    } else if (est(genre, "tool_use")) {
      appelOutil(bloc, i, outils, todo, ajout);
    } else if (est(genre, "tool_result")) {
      resultatOutil(bloc, i, outils, ajout);
    }
  });
}

// One thread's on-demand parser, the padded copy of a line that cannot be
// read in place, and the line's nodes, reused from line to line.
struct Atelier {
  od::parser parseur;
  std::string copie;
  std::vector<Noeud> noeuds;
};

// The kept members of a line; false when the reference must read it. The
// line is read where it lies when `lisibles` bytes from its start leave the
// parser its padding, else from a copy.
bool capturer(std::string_view ligne, std::size_t lisibles, const Apercu& apercu, Atelier& a) {
  auto& [parseur, copie, noeuds] = a;
  const char* octets = ligne.data();
  if (lisibles < ligne.size() + marge + simdjson::SIMDJSON_PADDING) {
    copie.reserve(ligne.size() + marge + simdjson::SIMDJSON_PADDING);
    copie.assign(ligne);
    copie.append(marge, ' ');
    octets = copie.data();
    lisibles = copie.capacity();
  }
  if (!lisibleVite(ligne, apercu)) return false;
  od::document doc;
  od::object racine;
  if (parseur.iterate(octets, ligne.size(), lisibles).get(doc) || doc.get_object().get(racine)) return false;
  noeuds.assign(1, Noeud{});
  noeuds[0].genre = Noeud::Genre::objet;
  if (!Capture(noeuds).Objet(racine, schemaLigne, 0)) return false;
  return doc.current_location().error() != simdjson::SUCCESS;  // nothing after the object
}

}  // namespace

void analyserLigneBoost(std::string_view ligne, Outils& outils, EtatTodo& todo, std::vector<MessageChat>& sortie) {
  alignas(std::max_align_t) unsigned char arene[arenaLigne];
  alignas(std::max_align_t) unsigned char pile[pileAnalyse];
  bj::monotonic_resource memoire(arene, sizeof arene);
  bj::parse_options options;
  options.allow_invalid_utf8 = true;  // one bad byte must not lose a whole line
  options.max_depth = profondeurMax;
  bj::parser analyseur(bj::storage_ptr(), options, pile, sizeof pile);
  analyseur.reset(&memoire);
  boost::system::error_code ec;
  analyseur.write(ligne.data(), ligne.size(), ec);
  if (ec) return;
  const auto valeur = analyseur.release();
  analyser(&valeur, outils, todo, sortie);
}

std::size_t margeLecture() { return marge + simdjson::SIMDJSON_PADDING; }

std::size_t finDeLigne(std::string_view octets, std::size_t debut, Apercu& apercu) {
  std::size_t i = debut;
#if defined(TOVANI_AVX2)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    if (const auto fin = finPar32(octets.data(), i, octets.size(), apercu); fin != std::string_view::npos) return fin;
  }
#endif
#if defined(__SSE2__) || defined(_M_X64)
  if (const auto fin = finPar16(octets.data(), i, octets.size(), apercu); fin != std::string_view::npos) return fin;
#endif
  return finScalaire(octets.data(), i, octets.size(), apercu);
}

void analyserLigne(std::string_view ligne, std::size_t lisibles, const Apercu& apercu, Outils& outils,
                   EtatTodo& todo, std::vector<MessageChat>& sortie) {
  thread_local Atelier atelier;
  std::optional<Atelier> grand;
  Atelier& a = ligne.size() <= ligneParseur ? atelier : grand.emplace();
  if (capturer(ligne, lisibles, apercu, a)) analyser(Vue{&a.noeuds, 0}, outils, todo, sortie);
  else analyserLigneBoost(ligne, outils, todo, sortie);
}

void analyserLigne(std::string_view ligne, std::size_t lisibles, Outils& outils, EtatTodo& todo,
                   std::vector<MessageChat>& sortie) {
  Apercu apercu;  // over the whole line: a line feed in it only pauses the pass
  std::size_t i = 0;
  while ((i = finDeLigne(ligne, i, apercu)) != std::string_view::npos) ++i;
  analyserLigne(ligne, lisibles, apercu, outils, todo, sortie);
}

}  // namespace tovani::conversations::detail
