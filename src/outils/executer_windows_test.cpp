// Installers run hidden on Windows: their exit code decides, a stop kills
// them with what they started, and Git is found where its installer puts it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "outils/outils.h"
#include "systeme/systeme.h"

namespace tovani::outils {
namespace {

using namespace std::chrono_literals;

constexpr auto attenteArret = 30s;  // for a stopped command to be gone

// The full path keeps these tests independent of PATH, and error messages begin with this same
// text.
std::string cmd() {
  char dossier[MAX_PATH] = {};
  GetSystemDirectoryA(dossier, MAX_PATH);
  return std::string(dossier) + "\\cmd.exe";
}

// Code 0 succeeds, code 3 gives échec, a missing program introuvable, and an empty command an
// error.
TEST(ExecuterWindows, LeCodeDeFinDecide) {
  EXPECT_TRUE(Executer({cmd(), "/d", "/c", "exit 0"}));
  auto r = Executer({cmd(), "/d", "/c", "exit 3"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, cmd() + " : échec");
  r = Executer({"C:\\nulle-part\\absent.exe"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "C:\\nulle-part\\absent.exe : introuvable");
  EXPECT_FALSE(Executer({}));
}

// The ping would last about ten minutes and runs as a child of cmd. The stop comes after 300 ms,
// so returning within 30 s shows that the wait was cut short.
TEST(ExecuterWindows, UnArretInterromptLaCommande) {
  std::stop_source arret;
  std::thread arreter([&] {
    std::this_thread::sleep_for(300ms);
    arret.request_stop();
  });
  const auto debut = std::chrono::steady_clock::now();
  const auto r = Executer({cmd(), "/d", "/c", "ping -n 600 127.0.0.1 >NUL"}, arret.get_token());
  // Joined before the assertions: a failed ASSERT leaves the function, and destroying a joinable
  // thread would end the test program.
  arreter.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, cmd() + " : interrompu");
  EXPECT_LT(std::chrono::steady_clock::now() - debut, attenteArret);
}

TEST(ExecuterWindows, GitSeTrouveDansSesDossiersDInstallation) {
  const fs::path racine = fs::temp_directory_path() / ("tovani-outils-" + systeme::Hex(8));
  const fs::path git = racine / "Programs" / "Git" / "cmd" / "git.exe";
  fs::create_directories(git.parent_path());
  // Points at a folder that does not exist, so a Git installed on the machine under ProgramFiles
  // is not found instead.
  ASSERT_EQ(::_putenv_s("ProgramFiles", (racine / "rien").string().c_str()), 0);
  ASSERT_EQ(::_putenv_s("LOCALAPPDATA", racine.string().c_str()), 0);
  EXPECT_FALSE(GitPresent(""));
  // An empty file is enough, since presence is checked without running it.
  std::ofstream(git) << "";
  EXPECT_TRUE(GitPresent(""));
  EXPECT_TRUE(GitPresent((racine / "Programs" / "Git" / "cmd").string()));
  std::error_code ec;
  fs::remove_all(racine, ec);
}

}  // namespace
}  // namespace tovani::outils
