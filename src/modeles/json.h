// The one JSON codec. Records declare their fields once, in order, as a table
// (`static constexpr auto champs()`), and encoding and decoding are generic over
// it. Output follows the wire rules: records in field order, maps with sorted
// keys, "<" ">" "&" escaped, invalid UTF-8 replaced, omit-when-empty fields.
// Input matches keys ignoring case and ignores unknown keys.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "modeles/date.h"
#include "systeme/erreur.h"

namespace tovani::json {

// A member kept as raw JSON text, written back as it is ("" = absent).
struct Brut {
  std::string texte;
  bool operator==(const Brut&) const = default;
};

inline constexpr unsigned oe = 1;  // omitted when empty

template <class C, class M>
struct Champ {
  std::string_view cle;
  M C::*membre;
  unsigned drapeaux;
};
template <class C, class M>
constexpr Champ<C, M> champ(std::string_view cle, M C::*membre, unsigned drapeaux = 0) {
  return {cle, membre, drapeaux};
}

template <class T>
concept Enregistrement = requires { T::champs(); };
// A type written as a JSON string through its own text form.
template <class T>
concept TexteJSON = requires(const T& t, std::string s) {
  { t.TexteJSON() } -> std::convertible_to<std::string>;
  { T::DepuisTexteJSON(s) } -> std::same_as<Resultat<T>>;
};

class Ecrivain {
 public:
  explicit Ecrivain(bool echapperHTML = true, int indentation = 0)
      : html_(echapperHTML), indentation_(indentation) {}
  void texte(std::string_view s);
  void brut(std::string_view json);
  void entier(std::int64_t n);
  void flottant(double x);
  void booleen(bool b);
  void nul();
  void debutObjet();
  void cle(std::string_view k);
  void finObjet();
  void debutListe();
  void finListe();
  std::string&& Resultat() { return std::move(s_); }

 private:
  void separer();
  std::string s_;
  std::vector<bool> premier_;
  bool apresCle_ = false;
  bool html_;
  int indentation_;
};

// A read-only view on a parsed value. It shares the ownership of its
// document, so a node taken from a temporary document stays valid.
class Noeud {
 public:
  Noeud() = default;
  Noeud(std::shared_ptr<const void> doc, const void* v) : doc_(std::move(doc)), v_(v) {}
  bool Existe() const { return v_ != nullptr; }
  bool EstNul() const;
  bool EstTexte() const;
  bool EstBool() const;
  bool EstObjet() const;
  bool EstListe() const;
  bool EstNombre() const;
  std::string Texte() const;  // invalid UTF-8 replaced
  bool Bool() const;
  std::optional<std::int64_t> Entier() const;
  std::optional<double> Flottant() const;
  Noeud Membre(std::string_view cle) const;  // exact key first, then ignoring case
  std::vector<std::pair<std::string, Noeud>> Membres() const;
  std::size_t Taille() const;
  Noeud Element(std::size_t i) const;
  std::string Brut() const;  // compact JSON text of this value
  std::string_view Genre() const;

 private:
  Noeud enfant(const void* v) const { return Noeud(doc_, v); }
  std::shared_ptr<const void> doc_;
  const void* v_ = nullptr;
};

class Document {
 public:
  static tovani::Resultat<Document> Lire(std::string_view texte);
  Noeud Racine() const { return Noeud(valeur_, valeur_.get()); }

 private:
  std::shared_ptr<const void> valeur_;
};

// Generic values: re-encode any JSON text with these rules.
struct Format {
  int indentation = 0;      // spaces per level, 0 = compact
  bool trier = false;       // sort object keys
  bool echapperHTML = true; // "<" ">" "&" as \u003c \u003e \u0026
};
tovani::Resultat<std::string> Reformater(std::string_view texte, const Format& format);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string Valide(std::string_view texte);

}  // namespace tovani::json

#include "modeles/json_generique.h"
