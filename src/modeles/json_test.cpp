/*
 * Pins down the JSON layer as its callers see it: what json::Encoder writes, what json::Decoder
 * accepts and what json::Reformater rearranges. Two local records feed the tests: Essai mixes
 * plain, optional, list, raw and map fields, and Borne wraps one value of a chosen type so that
 * lireBorne can probe its range. Both describe themselves through a static champs() tuple that
 * pairs a key with a member. Results are mostly compared as exact text, so key order and escaping
 * are part of what is checked.
 */
#include "modeles/json.h"

#include <gtest/gtest.h>

#include "modeles/modeles.h"

namespace tovani {
namespace {

struct Essai {
  std::string Nom;
  std::optional<std::int64_t> Nombre;
  std::vector<std::string> Liste;
  std::optional<std::vector<int>> Peut;
  bool Drapeau = false;
  json::Brut Brut;
  std::map<std::string, int> Table;
  // The tuple's order is the order of the keys written. The keys nom, peut and table lack oe and
  // so appear even when empty; the others are then left out.
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("nom", &Essai::Nom),      champ("nombre", &Essai::Nombre, oe), champ("liste", &Essai::Liste, oe),
                      champ("peut", &Essai::Peut),    champ("drapeau", &Essai::Drapeau, oe), champ("brut", &Essai::Brut, oe),
                      champ("table", &Essai::Table)};
  }
};

TEST(Json, EcritDansLOrdreDesChampsEtOmetLesVides) {
  Essai e;
  EXPECT_EQ(json::Encoder(e), R"({"nom":"","peut":null,"table":{}})");
  e.Nom = std::string("a");  // g++ 12 at -O3 warns falsely when a literal is assigned
  e.Nombre = 0;  // present, even if zero
  e.Peut = std::vector<int>{};
  e.Drapeau = true;
  // Inserted out of order on purpose: std::map sorts by byte, so "B" comes out before "a" and "z".
  e.Table = {{"z", 1}, {"B", 2}, {"a", 3}};
  e.Brut.texte = R"({"x":[1,2]})";
  EXPECT_EQ(json::Encoder(e), R"({"nom":"a","nombre":0,"peut":[],"drapeau":true,"brut":{"x":[1,2]},"table":{"B":2,"a":3,"z":1}})");
}

TEST(Json, EchappeLesTextes) {
  struct Cas {
    std::string entree, sortie;
  };
  const Cas cas[] = {
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"a\"b\\c\n\t\r\x01", R"("a\"b\\c\n\t\r\u0001")"},
      {"\xff" "ok\xc3", "\"\xef\xbf\xbdok\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // an encoded surrogate is not UTF-8
      {"été ✻ \xf0\x9f\x98\x80", "\"été ✻ \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cas) EXPECT_EQ(json::Encoder(c.entree), c.sortie) << c.entree;
}

TEST(Json, LitSansCasseEtIgnoreLesClesInconnues) {
  auto e = json::Decoder<Essai>(R"({"NOM":"x","Nombre":5,"inconnue":{"a":1},"peut":[1,2],"brut":{"k" : [ true ]},"table":{"q":4}})");
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->Nom, "x");
  EXPECT_EQ(e->Nombre, 5);
  EXPECT_EQ(e->Peut, (std::vector<int>{1, 2}));
  // A raw value loses its optional spaces but is otherwise kept as text.
  EXPECT_EQ(e->Brut.texte, R"({"k":[true]})");
  EXPECT_EQ(e->Table.at("q"), 4);
  // Exact keys win over keys that only differ in case.
  auto f = json::Decoder<Essai>(R"({"Nom":"mauvais","nom":"bon"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Nom, "bon");
}

TEST(Json, SignaleLesErreursDeType) {
  // In turn: a number for a string, a string for a number, a fraction for an integer, an object
  // for a list, a root that is no object, cut-off text, and text after the closing brace.
  for (const char* t : {R"({"nom":5})", R"({"nombre":"5"})", R"({"nombre":1.5})", R"({"liste":{}})", "[1]", "{",
                        R"({"nom":"a"} x)"}) {
    EXPECT_FALSE(json::Decoder<Essai>(t)) << t;
  }
  auto e = json::Decoder<Essai>(R"({"nombre":"5"})");
  EXPECT_NE(e.error().message.find("nombre"), std::string::npos);
}

// Each integer type takes exactly its own range, negatives included.
template <class T>
struct Borne {
  T V{};
  static constexpr auto champs() { return std::tuple{json::champ("v", &Borne::V)}; }
};

// Returns nothing when T refuses the number. Widening to 64 bits gives every instantiation one
// signature, so the table below can hold them as plain function pointers.
template <class T>
std::optional<std::int64_t> lireBorne(std::string_view nombre) {
  auto b = json::Decoder<Borne<T>>(std::string(R"({"v":)") + std::string(nombre) + "}");
  if (!b) return std::nullopt;
  return static_cast<std::int64_t>(b->V);
}

TEST(Json, LitLesEntiersDansLesLimitesDeLeurType) {
  struct Cas {
    std::string_view nombre;
    std::optional<std::int64_t> (*lire)(std::string_view);
    bool accepte;
  };
  // Limits are tested from both sides where 64 bits allow it: for int8_t, -128 passes and -129
  // fails, 127 passes and 128 fails.
  const Cas cas[] = {
      {"-5", lireBorne<int>, true},
      {"-2147483648", lireBorne<int>, true},
      {"-2147483649", lireBorne<int>, false},
      {"2147483647", lireBorne<int>, true},
      {"2147483648", lireBorne<int>, false},
      {"-128", lireBorne<std::int8_t>, true},
      {"-129", lireBorne<std::int8_t>, false},
      {"127", lireBorne<std::int8_t>, true},
      {"128", lireBorne<std::int8_t>, false},
      {"-9223372036854775808", lireBorne<std::int64_t>, true},
      {"9223372036854775807", lireBorne<std::int64_t>, true},
      {"-1", lireBorne<unsigned>, false},
      {"0", lireBorne<unsigned>, true},
      {"4294967295", lireBorne<unsigned>, true},
      {"4294967296", lireBorne<unsigned>, false},
      {"-1", lireBorne<std::uint8_t>, false},
      {"255", lireBorne<std::uint8_t>, true},
      {"256", lireBorne<std::uint8_t>, false},
  };
  for (const auto& c : cas) {
    auto v = c.lire(c.nombre);
    EXPECT_EQ(v.has_value(), c.accepte) << c.nombre;
    if (v) {
      // Printing the value back catches a number that was accepted but wrapped or cut, which
      // has_value alone would miss.
      EXPECT_EQ(std::to_string(*v), c.nombre);
    }
  }
  // A negative progress reaches the handler, which clamps it.
  auto r = json::Decoder<RequeteLocale>(R"({"commande":"etat","agent":"x","pct":-5})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Pct, -5);
}

TEST(Json, GardeLesLignesAvecDesOctetsInvalides) {
  // The literal is split because b is a hex digit: without the break, \xffb would be read as a
  // single escape.
  auto e = json::Decoder<Essai>("{\"nom\":\"a\xff" "b\"}");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Nom, "a\xef\xbf\xbd" "b");
}

TEST(Json, Reformate) {
  const std::string t = R"({"b":[1,{"d":"<x>","c":null}],"a":{},"e":[]})";
  // Sorting reaches nested objects, so c moves before d, but the elements of an array keep their
  // places.
  EXPECT_EQ(*json::Reformater(t, {.indentation = 0, .trier = true}), R"({"a":{},"b":[1,{"c":null,"d":"\u003cx\u003e"}],"e":[]})");
  EXPECT_EQ(*json::Reformater(t, {.indentation = 2, .trier = true, .echapperHTML = false}),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": null,\n      \"d\": \"<x>\"\n    }\n  ],\n  \"e\": []\n}");
  // Without trier the keys stay in source order, and HTML characters are escaped unless
  // echapperHTML is turned off.
  EXPECT_EQ(*json::Reformater(t, {.indentation = 2}),
            "{\n  \"b\": [\n    1,\n    {\n      \"d\": \"\\u003cx\\u003e\",\n      \"c\": null\n    }\n  ],\n  \"a\": {},\n  \"e\": []\n}");
  EXPECT_FALSE(json::Reformater("{\"a\":", {}));
}

}  // namespace
}  // namespace tovani
