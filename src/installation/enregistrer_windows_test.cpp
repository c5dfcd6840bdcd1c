// The registry side of the installation: the Run value and the user PATH,
// whose value keeps its type and gains or loses the bin folder once.
#include <windows.h>

#include <gtest/gtest.h>

#include "installation/installation.h"
#include "installation/interne.h"
#include "systeme/natif_windows.h"
#include "systeme/systeme.h"

namespace tovani::installation {
namespace {

// Runs the Windows registration against the real registry of the current user, with the folders
// placed under a random temporary path. SetUp saves the user PATH and TearDown puts it back, so
// the tests between them may overwrite it freely. lirePath and ecrirePath reach the registry on
// their own, without the helpers under test, so an error there cannot hide itself.
constexpr wchar_t cleEnvironnement[] = L"Environment";
constexpr wchar_t valeurPath[] = L"Path";

struct ValeurPath {
  std::string texte;
  DWORD type = REG_NONE;
};

// RRF_NOEXPAND returns the text as stored, so %USERPROFILE% can be compared letter for letter.
// REG_NONE in the result means that no value could be read.
ValeurPath lirePath() {
  wchar_t tampon[4096] = {};
  DWORD taille = sizeof tampon;
  DWORD type = REG_NONE;
  if (RegGetValueW(HKEY_CURRENT_USER, cleEnvironnement, valeurPath, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                   &type, tampon, &taille) != ERROR_SUCCESS) {
    return {};
  }
  return {systeme::natif::Etroit(tampon), type};
}

void ecrirePath(const std::string& texte, DWORD type) {
  const std::wstring w = systeme::natif::Large(texte);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, cleEnvironnement, valeurPath, type, w.c_str(),
                            static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

class Registre : public ::testing::Test {
 protected:
  void SetUp() override {
    avant = lirePath();
    racine = fs::temp_directory_path() / ("tovani-installation-" + systeme::Hex(8));
    e = EmplacementsPour(racine, racine / "Local", racine / "Roaming");
  }
  void TearDown() override {
    DefinirDemarrage(e, false);
    // REG_NONE records that no PATH was read before the test; the value is then deleted, not left
    // behind as an empty string.
    if (avant.type != REG_NONE) {
      ecrirePath(avant.texte, avant.type);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, cleEnvironnement, valeurPath);
    }
  }
  ValeurPath avant;
  fs::path racine;
  Emplacements e;
};

TEST_F(Registre, LesEmplacementsSontCeuxDeWindows) {
  EXPECT_EQ(e.Bin, racine / "Local" / "Tovani" / "bin");
  EXPECT_EQ(e.Hote(), e.Bin / "tovani-hote.exe");
  EXPECT_EQ(e.Icone, racine / "Local" / "Tovani" / "Tovani.ico");
  EXPECT_EQ(e.Menu, racine / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Tovani.lnk");
}

TEST_F(Registre, LaValeurRunDemarreLaCopieInstallee) {
  DefinirDemarrage(e, true);
  std::string cite(1, '"');
  cite += e.Hote().string();
  cite += '"';
  EXPECT_EQ(DemarrageAuto(e), cite);
  DefinirDemarrage(e, false);
  EXPECT_EQ(DemarrageAuto(e), "");
  DefinirDemarrage(e, false);  // already gone: nothing to do
  EXPECT_EQ(DemarrageAuto(e), "");
}

TEST_F(Registre, LeDossierBinRejointLePathUtilisateurUneFois) {
  struct Cas {
    std::string avant;
    DWORD type;
  };
  const Cas cas[] = {
      {"C:\\Outils", REG_SZ},
      {"%USERPROFILE%\\bin;C:\\Outils", REG_EXPAND_SZ},
      {"", REG_SZ},
  };
  const std::string bin = e.Bin.string();
  for (const auto& c : cas) {
    ecrirePath(c.avant, c.type);
    detail::ajouterAuPath(e);
    const ValeurPath ajoute = lirePath();
    // Dereferencing is valid because none of the starting values contains bin, so AjouterAuPath
    // has a result for each of them.
    EXPECT_EQ(ajoute.texte, *AjouterAuPath(c.avant, bin)) << c.avant;
    EXPECT_EQ(ajoute.type, c.type) << c.avant;
    detail::ajouterAuPath(e);  // already there
    EXPECT_EQ(lirePath().texte, ajoute.texte) << c.avant;
    detail::retirerDuPath(e);
    // The expected text comes from RetirerDuPath rather than from c.avant, because removal also
    // drops empty elements and need not restore the starting text exactly.
    EXPECT_EQ(lirePath().texte, RetirerDuPath(ajoute.texte, bin)) << c.avant;
    EXPECT_EQ(lirePath().type, c.type) << c.avant;
  }
  // No PATH value yet: one is made.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, cleEnvironnement, valeurPath);
  detail::ajouterAuPath(e);
  EXPECT_EQ(lirePath().texte, bin);
}

TEST_F(Registre, LIconeEstUnIcoAutourDuPNG) {
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
  const Octets ico = detail::contenuIcone(png);
  EXPECT_EQ(ico, IcoDepuisPNG(png));
  // Must hold before the next line, which steps back 11 bytes from the end of ico to compare them
  // with the whole PNG.
  ASSERT_GT(ico.size(), sizeof png);
  EXPECT_TRUE(std::equal(std::begin(png), std::end(png), ico.end() - static_cast<long>(sizeof png)));
}

}  // namespace
}  // namespace tovani::installation
