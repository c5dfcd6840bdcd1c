/*
 * Checks the installation's text and byte builders on literal values, without touching the real
 * PATH, registry or disk. Most tests run a table of inputs with their expected outputs, and
 * several pair an operation with its inverse: what is added to the PATH is removed again, and a
 * quoted command is read back. A change to one half of such a pair therefore has to keep the other
 * half in step.
 */
#include <gtest/gtest.h>

#include "installation/installation.h"

namespace tovani::installation {
namespace {

constexpr std::string_view bin = R"(C:\Users\ana\AppData\Local\Tovani\bin)";

// A nullopt expectation means bin was recognised despite case, outer spaces or trailing
// backslashes. The last case shows that whole elements are compared: "binx" merely starts with
// bin, so bin is still added.
TEST(Path, AjoutSeulementQuandAbsent) {
  struct Cas {
    std::string valeur;
    std::optional<std::string> attendu;
  } cas[] = {
      {"", std::string(bin)},
      {R"(C:\Windows)", std::string(R"(C:\Windows;)") + std::string(bin)},
      {R"(C:\Windows;)", std::string(R"(C:\Windows;)") + std::string(bin)},
      {std::string(bin), std::nullopt},
      {std::string(bin) + R"(\\)", std::nullopt},
      {"C:\\A; " + std::string(bin) + "\\ ;D:\\B", std::nullopt},
      {R"(c:\users\ANA\appdata\local\tovani\BIN)", std::nullopt},
      {std::string(bin) + "x", std::string(bin) + "x;" + std::string(bin)},
  };
  for (const auto& c : cas) EXPECT_EQ(AjouterAuPath(c.valeur, bin), c.attendu) << c.valeur;
}

// Removal also tidies the empty elements left by doubled or final separators, while "binx" must
// survive.
TEST(Path, RetraitGardeLeResteSansVides) {
  struct Cas {
    std::string valeur, attendu;
  } cas[] = {
      {std::string(bin), ""},
      {"C:\\A;;" + std::string(bin) + "\\;D:\\B;", "C:\\A;D:\\B"},
      {R"(C:\A;C:\USERS\ana\appdata\local\TOVANI\bin)", R"(C:\A)"},
      {"C:\\A; " + std::string(bin) + " ", R"(C:\A)"},
      {std::string(bin) + "x;C:\\A", std::string(bin) + "x;C:\\A"},
  };
  for (const auto& c : cas) EXPECT_EQ(RetirerDuPath(c.valeur, bin), c.attendu) << c.valeur;
  // What was added comes off again.
  EXPECT_EQ(RetirerDuPath(*AjouterAuPath(R"(C:\A;D:\B)", bin), bin), R"(C:\A;D:\B)");
}

TEST(Ico, EnteteEtImageIntacte) {
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 1, 2, 3};
  const Octets ico = IcoDepuisPNG(png);
  // Little-endian fields: reserved 0, type 1, one image, four zero bytes, 1 plane, 32 bits, then
  // the length 7 of the sample PNG and its offset 22.
  const Octets entete = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0, 7, 0, 0, 0, 22, 0, 0, 0};
  ASSERT_EQ(ico.size(), 22u + png.size());
  EXPECT_EQ(Octets(ico.begin(), ico.begin() + 22), entete);
  EXPECT_EQ(Octets(ico.begin() + 22, ico.end()), Octets(png.begin(), png.end()));
}

// Each case runs both ways, so CiterExec and LireExec must stay exact inverses. In the third, '$',
// '"' and '`' each gain two backslashes and '%' is doubled.
TEST(Exec, CiteEtRelu) {
  struct Cas {
    std::string chemin, exec;
  } cas[] = {
      {"/home/ana/.local/share/Tovani/bin/tovani-hote", R"("/home/ana/.local/share/Tovani/bin/tovani-hote")"},
      {"/home/Ana Lima/bin/tovani-hote", R"("/home/Ana Lima/bin/tovani-hote")"},
      {"/home/a$b/100%/t\"q`", R"("/home/a\\$b/100%%/t\\"q\\`")"},
      {"/home/a\\b", R"("/home/a\\\\b")"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(CiterExec(c.chemin), c.exec);
    EXPECT_EQ(LireExec(c.exec), c.chemin);
  }
  // Values that are not one quoted argument read as empty: first a bare path, then two arguments.
  EXPECT_EQ(LireExec("/usr/bin/tovani-hote"), "");
  EXPECT_EQ(LireExec(R"("/a" "/b")"), "");
  // The value's own escapes go; a backslash they do not name stays for Exec's quoting.
  EXPECT_EQ(ValeurEntree(R"(Mon\sApp\n\t\r\\ "a \"b\"" \$x fin\)"), "Mon App\n\t\r\\ \"a \\\"b\\\"\" \\$x fin\\");
}

// Only the spelling may differ: "./", "//", "x/.." and case are ignored, but another folder with
// the same file name is another path.
TEST(Chemin, ComparaisonPropreSansCasse) {
  EXPECT_TRUE(MemeChemin("/home/ana/./Tovani//bin/tovani-hote", "/home/ana/tovani/BIN/tovani-hote"));
  EXPECT_TRUE(MemeChemin("/home/ana/x/../Tovani/bin", "/home/ana/Tovani/bin"));
  EXPECT_FALSE(MemeChemin("/home/ana/Tovani/bin/tovani-hote", "/tmp/tovani-hote"));
}

}  // namespace
}  // namespace tovani::installation
