/*
 * Tests the preparation of Git and Claude Code, then the real search and command runner on a POSIX
 * system. The preparation tests go through Essai, whose fakes answer from preset fields and record
 * commands, reports and the new agents' command, so nothing is installed. The Dossier tests work
 * on real files in a temporary folder and start real shells.
 */
#include <unistd.h>

#include <deque>
#include <fstream>

#include <gtest/gtest.h>

#include "outils/outils.h"
#include "systeme/systeme.h"

namespace tovani::outils {
namespace {

using Rapports = std::vector<std::pair<std::string, std::string>>;

// A full path stands for a found program, the bare name below for a failed search.
const Commande claudeTrouve = {"/home/ana/.local/bin/claude"};
const Commande claudeAbsent = {"claude"};
const Commande winget = {"winget", "install", "--id", "Git.Git", "-e", "--silent", "--accept-package-agreements",
                         "--accept-source-agreements"};

// One run of the preparation over fakes.
struct Essai {
  // The fields down to scriptReussit are set before Lancer; the ones after them are filled by the
  // run and read by the assertions.
  bool git = true;
  bool gitApres = false;            // after the Git installation ran
  std::deque<Commande> claude;      // what each search finds
  Commande installerGit;            // empty: the host installs no Git
  bool gitReussit = true, scriptReussit = true;

  std::vector<Commande> lances;
  Rapports rapports;
  std::optional<Commande> nouvelle;

  // Needs at least one entry in claude, because the fake search reads the front of the queue.
  void Lancer() {
    Preparation p;
    p.GitPresent = [this] { return git; };
    p.TrouverClaude = [this] {
      Commande c = claude.front();
      // The last answer stays for later searches: with absent then found, the first search fails
      // and all following ones succeed.
      if (claude.size() > 1) claude.pop_front();
      return c;
    };
    p.Executer = [this](const Commande& c) -> Resultat<> {
      lances.push_back(c);
      // The Git command is recognised by equality; anything else run counts as the install script.
      // Git's presence afterwards is set apart from the command's result, so a success that leaves
      // no Git can be played.
      if (c == installerGit) {
        git = gitApres;
        return gitReussit ? Resultat<>() : echec("winget : introuvable");
      }
      return scriptReussit ? Resultat<>() : echec("sh : échec");
    };
    p.InstallerGit = installerGit;
    p.AdresseScript = "https://exemple.test/install.sh";
    p.Signaler = [this](const std::string& t, const std::string& x) { rapports.emplace_back(t, x); };
    p.NouvelleCommande = [this](Commande c) { nouvelle = std::move(c); };
    Preparer(p);
  }
};

std::vector<std::string> titres(const Rapports& r) {
  std::vector<std::string> t;
  for (const auto& [titre, texte] : r) t.push_back(titre);
  return t;
}

TEST(Preparer, ToutPresentNeDitRien) {
  Essai e;
  e.claude = {claudeTrouve};
  e.Lancer();
  EXPECT_TRUE(e.rapports.empty());
  EXPECT_TRUE(e.lances.empty());
  EXPECT_FALSE(e.nouvelle);
}

// Success is reported only when Git is there afterwards: in the third case winget succeeds, yet
// the report is a failure. With no installer, nothing is run and only the failure is reported.
TEST(Preparer, GitAbsent) {
  struct Cas {
    const char* nom;
    Commande installerGit;
    bool reussit, present;
    std::vector<std::string> attendus;
  } cas[] = {
      {"rien pour installer Git ici", {}, false, false, {"Git n'a pas pu s'installer"}},
      {"winget manque", winget, false, false, {"Tovani installe Git", "Git n'a pas pu s'installer"}},
      {"winget réussit sans Git", winget, true, false, {"Tovani installe Git", "Git n'a pas pu s'installer"}},
      {"winget installe Git", winget, true, true, {"Tovani installe Git", "Git est installé"}},
  };
  for (const auto& c : cas) {
    Essai e;
    e.git = false;
    e.gitApres = c.present;
    // Claude Code is already found, so the reports and the commands counted below concern Git
    // alone.
    e.claude = {claudeTrouve};
    e.installerGit = c.installerGit;
    e.gitReussit = c.reussit;
    e.Lancer();
    EXPECT_EQ(titres(e.rapports), c.attendus) << c.nom;
    EXPECT_EQ(e.lances.size(), c.installerGit.empty() ? 0u : 1u) << c.nom;
  }
  // Without an installer the user is told how to get it.
  Essai e;
  e.git = false;
  // The first search fails, which makes the script run, and the second one finds the program.
  e.claude = {claudeAbsent, claudeTrouve};
  e.Lancer();
  EXPECT_NE(e.rapports.front().second.find("sudo apt install git"), std::string::npos);
  // The Claude Code step still ran.
  EXPECT_EQ(titres(e.rapports).back(), "Claude Code est installé");
}

// Git is present by default, so both reports belong to Claude Code: the start, then the outcome. A
// failed script is a failure even in the third case, where a new search would have found the
// program.
TEST(Preparer, ClaudeCode) {
  struct Cas {
    const char* nom;
    bool scriptReussit;
    Commande apres;
    std::string dernier;
  } cas[] = {
      {"installé et trouvé", true, claudeTrouve, "Claude Code est installé"},
      {"installé mais introuvable", true, claudeAbsent, "Claude Code n'a pas pu s'installer"},
      {"le script échoue", false, claudeTrouve, "Claude Code n'a pas pu s'installer"},
  };
  for (const auto& c : cas) {
    Essai e;
    e.claude = {claudeAbsent, c.apres};
    e.scriptReussit = c.scriptReussit;
    e.Lancer();
    ASSERT_EQ(e.rapports.size(), 2u) << c.nom;
    EXPECT_EQ(e.rapports[0], (std::pair<std::string, std::string>{"Tovani installe Claude Code",
                                                                  "Téléchargement en cours, quelques minutes au plus."}));
    EXPECT_EQ(e.rapports[1].first, c.dernier) << c.nom;
    ASSERT_EQ(e.lances.size(), 1u);
    EXPECT_EQ(e.lances[0], CommandeScript("https://exemple.test/install.sh"));
    // Only a fresh search that found it replaces the agents' command.
    EXPECT_EQ(e.nouvelle.has_value(), c.dernier == "Claude Code est installé") << c.nom;
    if (e.nouvelle) {
      EXPECT_EQ(*e.nouvelle, claudeTrouve);
    }
  }
}

// The real location may come last, behind a bare cmd.exe. A bare name does not count, even in
// capitals with an extension.
TEST(Preparer, ClaudePresentSeulementAUnVraiEmplacement) {
  EXPECT_TRUE(ClaudePresent(claudeTrouve));
  EXPECT_TRUE(ClaudePresent({"cmd.exe", "/d", "/c", R"(C:\Users\ana\.local\bin\claude.cmd)"}));
  EXPECT_FALSE(ClaudePresent({"claude"}));
  EXPECT_FALSE(ClaudePresent({"CLAUDE.EXE"}));
  EXPECT_FALSE(ClaudePresent({}));
}

// Gives each test a fresh folder with two subfolders, a and b, to serve as PATH entries.
class Dossier : public ::testing::Test {
 protected:
  void SetUp() override {
    d = fs::temp_directory_path() / ("tovani-outils-" + systeme::Hex(8));
    fs::create_directories(d / "a");
    fs::create_directories(d / "b");
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(d, ec);
  }
  void poser(const fs::path& p, fs::perms mode) {
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, mode);
  }
  fs::path d;
};

TEST_F(Dossier, GitCherchéSurLePath) {
  // The double colon leaves an empty entry in the middle, which the search must get past to reach
  // b.
  const std::string path = (d / "a").string() + "::" + (d / "b").string();
  EXPECT_FALSE(GitPresent(path));
  fs::create_directories(d / "a" / "git");  // a folder is no program
  // Readable but not executable, so it does not count as a program until the mode changes below.
  poser(d / "b" / "git", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(GitPresent(path));
  poser(d / "b" / "git", fs::perms::owner_all);
  EXPECT_TRUE(GitPresent(path));
  EXPECT_EQ(systeme::Chercher("git", path), d / "b" / "git");
  EXPECT_FALSE(GitPresent(""));
}

TEST_F(Dossier, LeScriptNeVientQueParHTTPSEtNeSInterpretePas) {
  EXPECT_TRUE(Executer({"/bin/sh", "-c", "exit 0"}));
  EXPECT_FALSE(Executer({"/bin/sh", "-c", "exit 3"}));
  EXPECT_FALSE(Executer({(d / "absent").string()}));
  // A stop ends a long run and what it started.
  std::stop_source arret;
  // The stop is requested before the start, so the run is interrupted without a second thread. Of
  // the two sleeps, one is in the background, a child the shell does not wait for.
  arret.request_stop();
  const auto r = Executer({"/bin/sh", "-c", "sleep 600 & sleep 600"}, arret.get_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "/bin/sh : interrompu");
  // A local file is refused, and an address is never run as shell text.
  poser(d / "script.sh", fs::perms::owner_all);
  // The file exists and is executable, so neither a missing file nor its mode explains the
  // refusal.
  EXPECT_FALSE(Executer(CommandeScript("file://" + (d / "script.sh").string())));
  const fs::path temoin = d / "temoin";
  // The quote and semicolons would end a quoted string and run touch if a shell read the address
  // as text. The command must fail, and the absence of temoin shows that touch did not run.
  EXPECT_FALSE(Executer(CommandeScript("https://127.0.0.1:1/\"; touch " + temoin.string() + "; \"")));
  EXPECT_FALSE(fs::exists(temoin));
}

}  // namespace
}  // namespace tovani::outils
