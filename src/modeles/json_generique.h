// Generic encoding and decoding over the field tables (included by json.h).
#pragma once

#include <limits>
#include <utility>
#include <type_traits>

#include <fmt/format.h>

namespace tovani::json {

namespace detail {
template <class T>
struct EstOptionnel : std::false_type {};
template <class T>
struct EstOptionnel<std::optional<T>> : std::true_type {};
template <class T>
struct EstListe : std::false_type {};
template <class T>
struct EstListe<std::vector<T>> : std::true_type {};
// Only maps with std::string keys qualify, since JSON object keys are text. A map keyed by int
// reaches the static_assert in Ecrire or Lire and does not compile.
template <class T>
concept Table = requires { typename T::key_type; typename T::mapped_type; } &&
                std::same_as<typename T::key_type, std::string>;
template <class T>
struct EstTable : std::bool_constant<Table<T>> {};
}  // namespace detail

// Declared ahead because EcrireEnregistrement and Ecrire call each other for nested records.
template <class T>
void Ecrire(Ecrivain& e, const T& v);

template <class T>
bool EstVide(const T& v) {
  // Looks at presence, not content: an optional holding 0 or "" is not empty and is written even
  // under oe.
  if constexpr (detail::EstOptionnel<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string> || detail::EstListe<T>::value || detail::EstTable<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Brut>) {
    return v.texte.empty();
  } else if constexpr (TexteJSON<T>) {
    return v.TexteJSON().empty();
  } else {
    return false;  // records and dates are never empty
  }
}

template <Enregistrement T>
void EcrireEnregistrement(Ecrivain& e, const T& v) {
  e.debutObjet();
  // The comma fold visits the table from left to right, which is what fixes the key order in the
  // output.
  std::apply(
      [&](const auto&... c) {
        auto un = [&](const auto& ch) {
          const auto& m = v.*(ch.membre);
          // Must return before cle(), since a key once written needs a value after it.
          if ((ch.drapeaux & oe) && EstVide(m)) return;
          e.cle(ch.cle);
          Ecrire(e, m);
        };
        (un(c), ...);
      },
      T::champs());
  e.finObjet();
}

template <class T>
void Ecrire(Ecrivain& e, const T& v) {
  // Branch order matters: bool is also an integral type and would otherwise be written as 0 or 1.
  if constexpr (std::is_same_v<T, bool>) {
    e.booleen(v);
  } else if constexpr (std::is_integral_v<T>) {
    e.entier(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    e.flottant(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    e.texte(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Date>) {
    e.texte(v.Texte());
  } else if constexpr (std::is_same_v<T, Brut>) {
    // Without oe the key is already out, so an absent raw member becomes null to keep the JSON
    // valid.
    if (v.texte.empty()) e.nul();
    else e.brut(v.texte);
  } else if constexpr (TexteJSON<T>) {
    e.texte(v.TexteJSON());
  } else if constexpr (detail::EstOptionnel<T>::value) {
    if (v) Ecrire(e, *v);
    else e.nul();
  } else if constexpr (detail::EstListe<T>::value) {
    e.debutListe();
    for (const auto& x : v) Ecrire(e, x);
    e.finListe();
  } else if constexpr (detail::EstTable<T>::value) {
    e.debutObjet();  // std::map iterates in ascending byte order
    for (const auto& [k, x] : v) {
      e.cle(k);
      Ecrire(e, x);
    }
    e.finObjet();
  } else {
    static_assert(Enregistrement<T>, "type sans encodage JSON");
    EcrireEnregistrement(e, v);
  }
}

// Uses the default Ecrivain, so the result is compact and has '<', '>' and '&' escaped.
template <class T>
std::string Encoder(const T& v) {
  Ecrivain e;
  Ecrire(e, v);
  return std::string(e.Resultat());
}

inline tovani::Resultat<> erreurType(std::string_view attendu, const Noeud& n) {
  return echec(fmt::format("json : {} attendu, {} trouvé", attendu, n.Genre()));
}

template <class T>
tovani::Resultat<> Lire(const Noeud& n, T& v);

template <Enregistrement T>
tovani::Resultat<> LireEnregistrement(const Noeud& n, T& v) {
  if (n.EstNul()) return {};
  if (!n.EstObjet()) return erreurType("objet", n);
  tovani::Resultat<> r;
  std::apply(
      [&](const auto&... c) {
        auto un = [&](const auto& ch) {
          // The first failure stops the remaining fields, but those read before it have already
          // been changed in v.
          if (!r) return;
          Noeud m = n.Membre(ch.cle);
          // A missing key keeps the value v already had, so defaults come from the member
          // initialisers.
          if (!m.Existe()) return;
          auto lu = Lire(m, v.*(ch.membre));
          // Adds the key to the message, for example: json : texte attendu, nombre trouvé (« nom
          // »).
          if (!lu) r = echec(fmt::format("{} (« {} »)", lu.error().message, ch.cle));
        };
        (un(c), ...);
      },
      T::champs());
  return r;
}

template <class T>
tovani::Resultat<> Lire(const Noeud& n, T& v) {
  if constexpr (detail::EstOptionnel<T>::value) {
    // Handled before the general null branch below, because null clears an optional but leaves a
    // plain field alone.
    if (n.EstNul()) {
      v.reset();
      return {};
    }
    typename T::value_type x{};
    // Starts from the present value, so a partial object in an optional record updates only the
    // keys it names.
    if (v) x = *v;
    if (auto r = Lire(n, x); !r) return r;
    v = std::move(x);
    return {};
  } else if constexpr (std::is_same_v<T, Date>) {
    if (!n.EstTexte()) return echec("json : date attendue, " + std::string(n.Genre()) + " trouvé");
    auto d = Date::Lire(n.Texte());
    if (!d) return std::unexpected(d.error());
    v = *d;
    return {};
  } else if constexpr (std::is_same_v<T, Brut>) {
    // Also ahead of the general null branch: null clears the raw text, and other values are kept
    // as re-serialised compact text, not the original spelling.
    v.texte = n.EstNul() ? std::string() : n.Brut();
    return {};
  } else if (n.EstNul()) {
    return {};  // null leaves a plain field as it was
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!n.EstBool()) return erreurType("booléen", n);
    v = n.Bool();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    auto x = n.Entier();
    // For example, 300 read into an 8-bit unsigned field is refused by the range check below
    // instead of becoming 44.
    if (!x) return erreurType("entier", n);
    // Compared as values, not as bits: a negative number fits any signed type.
    if (!std::in_range<T>(*x)) return echec("json : entier hors limites");
    v = static_cast<T>(*x);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    auto x = n.Flottant();
    if (!x) return erreurType("nombre", n);
    v = static_cast<T>(*x);
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!n.EstTexte()) return erreurType("texte", n);
    v = n.Texte();
    return {};
  } else if constexpr (TexteJSON<T>) {
    if (!n.EstTexte()) return erreurType("texte", n);
    auto x = T::DepuisTexteJSON(n.Texte());
    if (!x) return std::unexpected(x.error());
    v = std::move(*x);
    return {};
  } else if constexpr (detail::EstListe<T>::value) {
    if (!n.EstListe()) return erreurType("liste", n);
    // Filled aside and moved in at the end, so an error in one element leaves the old list intact.
    // A null element keeps its default value: [null,"a"] gives "" and "a" in a list of strings.
    T liste(n.Taille());
    for (std::size_t i = 0; i < liste.size(); ++i) {
      if (auto r = Lire(n.Element(i), liste[i]); !r) return r;
    }
    v = std::move(liste);
    return {};
  } else if constexpr (detail::EstTable<T>::value) {
    if (!n.EstObjet()) return erreurType("objet", n);
    T table;
    for (auto& [k, x] : n.Membres()) {
      // The entry is created before its value is read, so a key with a null value stays in the
      // table with a default value.
      if (auto r = Lire(x, table[k]); !r) return r;
    }
    v = std::move(table);
    return {};
  } else {
    static_assert(Enregistrement<T>, "type sans décodage JSON");
    return LireEnregistrement(n, v);
  }
}

// Parses, then fills a default T, so a failure returns no partly read value. The text null decodes
// to a default record without error, as does {}.
template <class T>
tovani::Resultat<T> Decoder(std::string_view texte) {
  auto doc = Document::Lire(texte);
  if (!doc) return std::unexpected(doc.error());
  T v{};
  if (auto r = Lire(doc->Racine(), v); !r) return std::unexpected(r.error());
  return v;
}

}  // namespace tovani::json
