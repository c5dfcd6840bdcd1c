/*
 * Holds the non-template half of the JSON codec. Text enters through analyser, which parses it
 * with Boost.JSON; Document then owns the parsed value and Noeud reads it through an untyped
 * pointer. Output goes through Ecrivain, which appends to one string and uses a stack of flags to
 * place commas and indentation, so begin and end calls must be balanced and each key must be
 * followed by one value. Reformater joins both halves by walking a parsed value into an Ecrivain.
 */
#include "modeles/json.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <boost/json.hpp>

namespace tovani::json {

namespace bj = boost::json;

namespace {

constexpr char hexa[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t longueurUTF8(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n;
  // These bounds apply to the second byte only. The raised floors after E0 and F0 reject overlong
  // forms, and the lowered ceiling after F4 stops at U+10FFFF.
  unsigned char min = 0x80, max = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) n = 2;
  else if (c == 0xe0) n = 3, min = 0xa0;
  else if (c == 0xed) n = 3, max = 0x9f;  // no surrogates
  else if (c >= 0xe1 && c <= 0xef) n = 3;
  else if (c == 0xf0) n = 4, min = 0x90;
  else if (c >= 0xf1 && c <= 0xf3) n = 4;
  else if (c == 0xf4) n = 4, max = 0x8f;
  else return 0;
  // A sequence cut off by the end of the text counts as invalid; testing this first keeps the loop
  // below inside the string.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (d < (k == 1 ? min : 0x80) || d > (k == 1 ? max : 0xbf)) return 0;
  }
  return n;
}

constexpr std::string_view remplacement = "\xef\xbf\xbd";

// The header stores nodes as void pointers so that it need not include Boost. The caller must have
// ruled out null.
const bj::value& val(const void* v) { return *static_cast<const bj::value*>(v); }

// The parameters are unsigned char because std::tolower is undefined for negative values.
// Comparison is byte by byte, so it does not fold multi-byte UTF-8 letters.
bool memeCleSansCasse(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::string Valide(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = longueurUTF8(s, i);
    if (n == 0) {
      r += remplacement;
      // Advances one byte per replacement, so a truncated E2 80 yields two U+FFFD and a valid
      // character right after a bad byte is kept.
      ++i;
    } else {
      r.append(s.substr(i, n));
      i += n;
    }
  }
  return r;
}

// ---- Ecrivain

void Ecrivain::separer() {
  // A value that follows its key takes no comma or line break; the flag is used up here.
  if (apresCle_) {
    apresCle_ = false;
    return;
  }
  if (premier_.empty()) return;
  // Each open container has one flag, true until its first element is written.
  if (!premier_.back()) s_ += ',';
  premier_.back() = false;
  if (indentation_ > 0) {
    s_ += '\n';
    s_.append(premier_.size() * static_cast<std::size_t>(indentation_), ' ');
  }
}

void Ecrivain::texte(std::string_view s) {
  separer();
  s_ += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = longueurUTF8(s, i);
      if (n == 0) {
        s_ += remplacement;
        ++i;
        continue;
      }
      std::string_view seq = s.substr(i, n);
      if (seq == "\xe2\x80\xa8" || seq == "\xe2\x80\xa9") {  // line separators break JavaScript
        s_ += seq == "\xe2\x80\xa8" ? "\\u2028" : "\\u2029";
      } else {
        s_.append(seq);
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': s_ += "\\\""; break;
      case '\\': s_ += "\\\\"; break;
      case '\n': s_ += "\\n"; break;
      case '\r': s_ += "\\r"; break;
      case '\t': s_ += "\\t"; break;
      default:
        if (c < 0x20 || (html_ && (c == '<' || c == '>' || c == '&'))) {
          s_ += "\\u00";
          s_ += hexa[c >> 4];
          s_ += hexa[c & 0x0f];
        } else {
          s_ += static_cast<char>(c);
        }
    }
    ++i;
  }
  s_ += '"';
}

// The text is inserted without checking, escaping or re-indenting, so it must already be one
// complete JSON value.
void Ecrivain::brut(std::string_view json) {
  separer();
  s_.append(json);
}

void Ecrivain::entier(std::int64_t n) {
  separer();
  s_ += std::to_string(n);
}

void Ecrivain::flottant(double x) {
  separer();
  if (!std::isfinite(x)) x = 0;  // JSON has no NaN or infinity
  s_ += fmt::format("{}", x);
}

void Ecrivain::booleen(bool b) {
  separer();
  s_ += b ? "true" : "false";
}

void Ecrivain::nul() {
  separer();
  s_ += "null";
}

void Ecrivain::debutObjet() {
  separer();
  s_ += '{';
  premier_.push_back(true);
}

void Ecrivain::cle(std::string_view k) {
  texte(k);
  s_ += indentation_ > 0 ? ": " : ":";
  // Set after texte(), whose own call to separer() would otherwise consume the flag before the
  // value arrives.
  apresCle_ = true;
}

void Ecrivain::finObjet() {
  // Read before the pop: an empty object stays {} on one line. The closing indent then uses the
  // outer depth.
  const bool vide = premier_.back();
  premier_.pop_back();
  if (!vide && indentation_ > 0) {
    s_ += '\n';
    s_.append(premier_.size() * static_cast<std::size_t>(indentation_), ' ');
  }
  s_ += '}';
}

void Ecrivain::debutListe() {
  separer();
  s_ += '[';
  premier_.push_back(true);
}

void Ecrivain::finListe() {
  const bool vide = premier_.back();
  premier_.pop_back();
  if (!vide && indentation_ > 0) {
    s_ += '\n';
    s_.append(premier_.size() * static_cast<std::size_t>(indentation_), ' ');
  }
  s_ += ']';
}

// ---- Noeud

bool Noeud::EstNul() const { return !v_ || val(v_).is_null(); }
// A default node holds no value: these tests answer false for it, while EstNul answers true.
bool Noeud::EstTexte() const { return v_ && val(v_).is_string(); }
bool Noeud::EstBool() const { return v_ && val(v_).is_bool(); }
bool Noeud::EstObjet() const { return v_ && val(v_).is_object(); }
bool Noeud::EstListe() const { return v_ && val(v_).is_array(); }
bool Noeud::EstNombre() const { return v_ && val(v_).is_number(); }

std::string Noeud::Texte() const {
  if (!EstTexte()) return {};
  const auto& s = val(v_).get_string();
  // The parser lets invalid UTF-8 through, so strings are repaired when read.
  return Valide(std::string_view(s.data(), s.size()));
}

bool Noeud::Bool() const { return EstBool() && val(v_).get_bool(); }

// Numbers written with a fraction or exponent parse as doubles and give nothing, even 3.0.
// Integers above INT64_MAX give nothing instead of wrapping negative.
std::optional<std::int64_t> Noeud::Entier() const {
  if (!v_) return std::nullopt;
  const auto& v = val(v_);
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v.get_uint64());
  }
  return std::nullopt;
}

std::optional<double> Noeud::Flottant() const {
  if (!EstNombre()) return std::nullopt;
  return val(v_).to_number<double>();
}

Noeud Noeud::Membre(std::string_view cle) const {
  if (!EstObjet()) return Noeud();
  const auto& o = val(v_).get_object();
  // With both "ID" and "id" present, asking for "id" gets the exact one; the slower scan runs only
  // when there is no exact match.
  if (auto it = o.find(cle); it != o.end()) return enfant(&it->value());
  for (const auto& kv : o) {
    if (memeCleSansCasse(std::string_view(kv.key().data(), kv.key().size()), cle)) return enfant(&kv.value());
  }
  return Noeud();
}

std::vector<std::pair<std::string, Noeud>> Noeud::Membres() const {
  std::vector<std::pair<std::string, Noeud>> r;
  if (!EstObjet()) return r;
  for (const auto& kv : val(v_).get_object()) r.emplace_back(Valide(std::string_view(kv.key())), enfant(&kv.value()));
  return r;
}

std::size_t Noeud::Taille() const { return EstListe() ? val(v_).get_array().size() : 0; }

Noeud Noeud::Element(std::size_t i) const {
  if (!EstListe() || i >= val(v_).get_array().size()) return Noeud();
  return enfant(&val(v_).get_array()[i]);
}

std::string Noeud::Brut() const {
  if (!v_) return {};
  // Boost writes this text, not Ecrivain, so '<' is not escaped here.
  return bj::serialize(val(v_));
}

std::string_view Noeud::Genre() const {
  if (!v_) return "rien";
  switch (val(v_).kind()) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return "booléen";
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_: return "nombre";
    case bj::kind::string: return "texte";
    case bj::kind::array: return "liste";
    case bj::kind::object: return "objet";
  }
  return "?";
}

// ---- Document

namespace {
tovani::Resultat<bj::value> analyser(std::string_view texte) {
  bj::parse_options options;
  options.allow_invalid_utf8 = true;  // one bad byte must not lose a whole line
  // Deeper nesting is a parse error, which also bounds the recursion in ecrireValeur.
  options.max_depth = 128;
  boost::system::error_code ec;
  bj::value v = bj::parse(bj::string_view(texte.data(), texte.size()), ec, {}, options);
  if (ec) return echec("json : " + ec.message());
  return v;
}

void ecrireValeur(Ecrivain& e, const bj::value& v, bool trier) {
  switch (v.kind()) {
    case bj::kind::null: e.nul(); break;
    case bj::kind::bool_: e.booleen(v.get_bool()); break;
    case bj::kind::int64: e.entier(v.get_int64()); break;
    // Goes around entier(), whose signed argument could not hold values above INT64_MAX.
    case bj::kind::uint64: e.brut(std::to_string(v.get_uint64())); break;
    case bj::kind::double_: e.flottant(v.get_double()); break;
    case bj::kind::string: e.texte(std::string_view(v.get_string())); break;
    case bj::kind::array:
      e.debutListe();
      for (const auto& x : v.get_array()) ecrireValeur(e, x, trier);
      e.finListe();
      break;
    case bj::kind::object: {
      const auto& o = v.get_object();
      // Sorting pointers reorders the output without copying members or touching the const object.
      std::vector<const bj::key_value_pair*> membres;
      for (const auto& kv : o) membres.push_back(&kv);
      if (trier) {
        std::stable_sort(membres.begin(), membres.end(),
                         [](auto* a, auto* b) { return std::string_view(a->key()) < std::string_view(b->key()); });
      }
      e.debutObjet();
      for (auto* kv : membres) {
        e.cle(std::string_view(kv->key()));
        ecrireValeur(e, kv->value(), trier);
      }
      e.finObjet();
      break;
    }
  }
}
}  // namespace

tovani::Resultat<Document> Document::Lire(std::string_view texte) {
  auto v = analyser(texte);
  if (!v) return std::unexpected(v.error());
  Document d;
  // The shared pointer to void still destroys the value as a bj::value, and nodes copy it to keep
  // the document alive.
  d.valeur_ = std::make_shared<const bj::value>(std::move(*v));
  return d;
}

tovani::Resultat<std::string> Reformater(std::string_view texte, const Format& format) {
  auto v = analyser(texte);
  if (!v) return std::unexpected(v.error());
  Ecrivain e(format.echapperHTML, format.indentation);
  ecrireValeur(e, *v, format.trier);
  // Moves the buffer out of the writer, so this must be its last use.
  return std::string(e.Resultat());
}

}  // namespace tovani::json
