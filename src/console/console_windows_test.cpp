// The pseudo console on Windows: output read through ConPTY's pipe, exit
// codes, resizing, and the whole tree killed with its job object.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "console/console.h"

namespace tovani::console {
namespace {

using namespace std::chrono_literals;

constexpr auto attenteSortie = 20s;  // for a command's output to come

// Wine's pseudo console writes the child's output to the real console, not
// to the pipe it was given: the output and tree tests need a real Windows.
bool sousWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string cmd() {
  char dossier[MAX_PATH] = {};
  GetSystemDirectoryA(dossier, MAX_PATH);
  return std::string(dossier) + "\\cmd.exe";
}

// Reads until voulu shows up or the program's side ends.
std::string lireJusqua(Console& c, std::string_view voulu) {
  std::string lu;
  char tampon[4096];
  const auto fin = std::chrono::steady_clock::now() + attenteSortie;
  while (lu.find(voulu) == std::string::npos && std::chrono::steady_clock::now() < fin) {
    auto n = c.Read(tampon);
    if (!n) break;
    lu.append(tampon, *n);
  }
  return lu;
}

TEST(ConsoleWindows, UnProgrammeAbsentEstUneErreur) {
  auto c = Lancer(Programme{{"C:\\nulle-part\\absent.exe"}, "", {}, 80, 24});
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message.find("absent.exe"), std::string::npos) << c.error().message;
  EXPECT_FALSE(Lancer(Programme{}));
}

TEST(ConsoleWindows, LaSortieEtLeCodeDeFinPassentParLaConsole) {
  if (sousWine()) GTEST_SKIP() << "la pseudo-console de Wine n'écrit pas dans son tube";
  auto c = Lancer(Programme{{cmd(), "/d", "/c", "echo bonjour-tovani & exit 3"}, "", {}, 100, 30});
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_NE(lireJusqua(**c, "bonjour-tovani").find("bonjour-tovani"), std::string::npos);
  auto code = (*c)->Attendre();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
}

TEST(ConsoleWindows, FermerTueLArbreEtDebloqueLaLecture) {
  if (sousWine()) GTEST_SKIP() << "la pseudo-console de Wine n'écrit pas dans son tube";
  // cmd starts a second cmd that waits: both are in the job.
  auto c =
      Lancer(Programme{{cmd(), "/d", "/c", "cmd /d /c \"echo pret & ping -n 60 127.0.0.1 >NUL\""}, "", {}, 80, 24});
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_NE(lireJusqua(**c, "pret").find("pret"), std::string::npos);
  EXPECT_TRUE((*c)->Redimensionner(120, 40));
  const auto debut = std::chrono::steady_clock::now();
  EXPECT_TRUE((*c)->Fermer());
  EXPECT_TRUE((*c)->Attendre());
  EXPECT_LT(std::chrono::steady_clock::now() - debut, attenteSortie);
  char tampon[16];
  EXPECT_FALSE((*c)->Read(tampon));
  EXPECT_FALSE((*c)->Redimensionner(80, 24));
  EXPECT_FALSE((*c)->Write("x", Borne{}));
}

}  // namespace
}  // namespace tovani::console
