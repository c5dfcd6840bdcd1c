/*
 * Runs NomRecu over a table of raw names, each with the cleaned name expected or none when the
 * name must be refused.
 */
#include <gtest/gtest.h>

#include "boite/boite.h"

namespace tovani::boite {
namespace {

TEST(NomRecu, RameneAUnNomSimple) {
  struct Cas {
    std::string_view brut;
    std::optional<std::string> attendu;
  };
  // The order of steps shows in the results: "a%2Fb.txt" is decoded before it is cut, so only
  // "b.txt" remains, and "C:win.ini" has no separator, so its colon becomes a dash. "con.tar.gz"
  // stays, because the device check drops only the last extension and compares "CON.TAR".
  const Cas cas[] = {
      {"photo.png", "photo.png"},
      {"..\\..\\x.txt", "x.txt"},
      {"../../etc/passwd", "passwd"},
      {"a%2Fb.txt", "b.txt"},
      {"a%5C..%5Cb.txt", "b.txt"},
      {"%2e%2e", std::nullopt},
      {"dossier/..", std::nullopt},
      {"C:\\Windows\\win.ini", "win.ini"},
      {"C:win.ini", "C-win.ini"},
      {"what?.txt", "what-.txt"},
      {"a<b>c:d\"e|f*g", "a-b-c-d-e-f-g"},
      {"nul%00.txt", "nul-.txt"},
      {"ligne\nnouvelle", "ligne-nouvelle"},
      {"100%.txt", "100%.txt"},  // a bad escape keeps the text as sent
      {"a+b.txt", "a+b.txt"},
      {"  espacé.txt  ", "espacé.txt"},
      {"fin. . .", "fin"},
      {"LPT1.log", "_LPT1.log"},
      {"con.txt", "_con.txt"},
      {"Aux", "_Aux"},
      {"com0", "com0"},
      {"con.tar.gz", "con.tar.gz"},
      {"", std::nullopt},
      {"...", std::nullopt},
      {". ", std::nullopt},
      {".hidden", std::nullopt},
      {"x/.env", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(NomRecu(c.brut), c.attendu) << c.brut;
}

}  // namespace
}  // namespace tovani::boite
