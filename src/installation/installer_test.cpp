// Installations into a throw-away home folder: files, modes, desktop entries
// checked by desktop-file-validate, links, repair, update and removal.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "installation/installation.h"
#include "systeme/systeme.h"

namespace tovani::installation {
namespace {

// Plays whole installations inside a temporary home folder and checks the files they leave. The
// fixture fills a Contexte with a fake downloaded host, a fake embedded tool and icon, and
// callbacks that record their names in evenements instead of releasing a lock or starting a
// program. The tests then call Installer, Enregistrer or Desinstaller and read the results back
// from disk, and some change files between two calls to play the user's part. Since the programs
// are short texts, a version is recognised by its content.
std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Creates the parent folders as needed and replaces any previous content. The temporary stream
// closes at the end of its statement, so the text is on disk when the function returns.
void poser(const fs::path& p, std::string_view texte) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << texte;
}

// The mask keeps the nine permission bits and drops the set-id and sticky bits, so results compare
// directly with values such as 0700.
unsigned mode(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; }

// What desktop-file-validate says about a file: "" when it is clean.
std::string valider(const fs::path& p) {
  // The single quotes carry the space of "Ana Lima" through the shell. The echo adds the exit
  // status as a last line, for instance statut=1 after the messages.
  const std::string commande = "desktop-file-validate '" + p.string() + "' 2>&1; echo \"statut=$?\"";
  std::string sortie;
  if (std::FILE* f = ::popen(commande.c_str(), "r")) {
    char tampon[512];
    while (std::fgets(tampon, sizeof tampon, f)) sortie += tampon;
    ::pclose(f);
  }
  // A warning is enough to fail: anything printed comes before statut=0 and makes the two strings
  // differ, even when the tool exits with 0.
  return sortie == "statut=0\n" ? "" : sortie;
}

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    // A space in the home folder puts the desktop entries' quoting to work.
    racine = fs::temp_directory_path() / ("tovani-installation-" + systeme::Hex(8));
    maison = racine / "Ana Lima";
    fs::create_directories(maison / ".claude");
    const char* h = std::getenv("HOME");
    ancienneMaison = h ? h : "";
    ::setenv("HOME", maison.c_str(), 1);
    telecharge = maison / "Téléchargements" / "tovani-hote";
    poser(telecharge, "hote v2");
    fs::permissions(telecharge, fs::perms::owner_all);
    c.Lieux = EmplacementsPour(maison, "", "");
    c.Executable = telecharge;
    // The context holds views and not copies; outil and png are members of the fixture, so their
    // bytes last as long as the test.
    c.OutilEmbarque = std::span(reinterpret_cast<const std::uint8_t*>(outil.data()), outil.size());
    c.IconePNG = std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    c.Liberer = [this] { evenements.push_back("liberer"); };
    // Returning true reports a successful start, which Installer passes on as its own result.
    c.Lancer = [this](const fs::path& p) {
      evenements.push_back("lancer " + p.string());
      return true;
    };
  }
  void TearDown() override {
    ::setenv("HOME", ancienneMaison.c_str(), 1);
    // With an error code, a failed removal is ignored and does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(racine, ec);
  }

  const std::string outil = "outil embarque";
  const std::string png = "\x89PNG icone";
  fs::path racine, maison, telecharge;
  std::string ancienneMaison;
  Contexte c;
  std::vector<std::string> evenements;
};

TEST_F(Installation, PremierLancementInstalleEtPasseLaMain) {
  ASSERT_TRUE(Installer(c));
  const Emplacements& e = c.Lieux;
  EXPECT_EQ(e.Bin, maison / ".local/share/Tovani/bin");
  EXPECT_EQ(lire(e.Hote()), "hote v2");
  EXPECT_EQ(mode(e.Hote()), 0700u);
  EXPECT_EQ(lire(e.Outil()), outil);
  EXPECT_EQ(mode(e.Outil()), 0700u);
  EXPECT_EQ(lire(e.Icone), png);
  EXPECT_EQ(mode(e.Icone), 0600u);
  // The lock goes before the installed copy starts, so that it can take it.
  EXPECT_EQ(evenements, (std::vector<std::string>{"liberer", "lancer " + e.Hote().string()}));

  for (const fs::path& entree : {e.Demarrage, e.Menu}) {
    EXPECT_EQ(valider(entree), "") << entree;
    const std::string t = lire(entree);
    EXPECT_NE(t.find("Icon=" + e.Icone.string() + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Path=" + maison.string() + "\n"), std::string::npos) << t;
  }
  EXPECT_EQ(e.Demarrage, maison / ".config/autostart/tovani.desktop");
  EXPECT_EQ(e.Menu, maison / ".local/share/applications/tovani.desktop");
  // The home folder contains a space, so this passes only if the quoting written into Exec is
  // undone exactly.
  EXPECT_EQ(LireExec(DemarrageAuto(e)), e.Hote().string());

  EXPECT_EQ(fs::read_symlink(maison / ".local/bin/tovani-hote"), e.Hote());
  EXPECT_EQ(fs::read_symlink(maison / ".local/bin/tovani"), e.Outil());
  // The hooks run the installed tool.
  EXPECT_NE(lire(maison / ".claude/settings.json").find(e.Outil().string() + "\\\" hook Stop"), std::string::npos)
      << lire(maison / ".claude/settings.json");
  EXPECT_FALSE(HorsInstallation(e, e.Hote()));
  EXPECT_TRUE(HorsInstallation(e, telecharge));
}

// Both sources are present here, since the fixture still supplies the embedded tool; the content
// found at the destination shows which one was taken.
TEST_F(Installation, LOutilVoisinPasseAvantLEmbarque) {
  poser(telecharge.parent_path() / "tovani", "outil voisin");
  fs::permissions(telecharge.parent_path() / "tovani", fs::perms::owner_all);
  ASSERT_TRUE(Installer(c));
  EXPECT_EQ(lire(c.Lieux.Outil()), "outil voisin");
  EXPECT_EQ(mode(c.Lieux.Outil()), 0700u);
}

TEST_F(Installation, LaCopieInstalleeSeRepareSansRienCopier) {
  ASSERT_TRUE(Installer(c));
  const Emplacements& e = c.Lieux;
  // The user edited the menu entry, replaced the icon and removed the rest.
  poser(e.Menu, "[Desktop Entry]\nType=Application\nName=Mon Tovani\nExec=true\n");
  poser(e.Icone, "autre icone");
  fs::remove(e.Demarrage);
  fs::remove(maison / ".local/bin/tovani");
  const std::string reglages = lire(maison / ".claude/settings.json");

  evenements.clear();
  // Posing as the installed host makes HorsInstallation false, so Installer just calls Enregistrer
  // and returns false: nothing is copied, the lock is kept and no second process is launched.
  c.Executable = e.Hote();
  EXPECT_FALSE(Installer(c));
  EXPECT_TRUE(evenements.empty());
  // The first installation had no older host to set aside, so a ".ancien" file here would mean
  // that the repair had copied the host over itself.
  EXPECT_FALSE(fs::exists(e.Hote().string() + ".ancien"));
  EXPECT_EQ(LireExec(DemarrageAuto(e)), e.Hote().string());
  EXPECT_EQ(fs::read_symlink(maison / ".local/bin/tovani"), e.Outil());
  EXPECT_EQ(lire(e.Menu), "[Desktop Entry]\nType=Application\nName=Mon Tovani\nExec=true\n");
  EXPECT_EQ(lire(e.Icone), "autre icone");
  EXPECT_EQ(lire(maison / ".claude/settings.json"), reglages);

  // A second run finds everything in place and changes nothing.
  const std::string demarrage = lire(e.Demarrage);
  Enregistrer(c);
  EXPECT_EQ(lire(e.Demarrage), demarrage);
  EXPECT_EQ(lire(maison / ".claude/settings.json"), reglages);
}

// One older copy is kept, not a history: installing v3 over v2 leaves v2 in ".ancien", and
// installing v4 then replaces that with v3.
TEST_F(Installation, UneMiseAJourGardeLAncienneCopie) {
  ASSERT_TRUE(Installer(c));
  poser(telecharge, "hote v3");
  ASSERT_TRUE(Installer(c));
  EXPECT_EQ(lire(c.Lieux.Hote()), "hote v3");
  EXPECT_EQ(lire(c.Lieux.Hote().string() + ".ancien"), "hote v2");
  poser(telecharge, "hote v4");
  ASSERT_TRUE(Installer(c));
  EXPECT_EQ(lire(c.Lieux.Hote().string() + ".ancien"), "hote v3");
}

TEST_F(Installation, SansCopiePossibleLeProgrammeResteOuIlEst) {
  // A folder where the bin folder goes: nothing can be installed.
  poser(maison / ".local/share/Tovani", "");
  // The bin folder cannot be created below a plain file, so Installer returns before it reaches
  // Enregistrer. That is why neither an autostart entry nor an event may appear.
  EXPECT_FALSE(Installer(c));
  EXPECT_TRUE(evenements.empty());
  EXPECT_TRUE(DemarrageAuto(c.Lieux).empty());
  // An unknown executable is refused at the very start of Installer, before any folder is touched.
  c.Executable.clear();
  EXPECT_FALSE(Installer(c));
}

TEST_F(Installation, LaDesinstallationGardeLesDonneesEtCeQuiNEstPasANous) {
  ASSERT_TRUE(Installer(c));
  const Emplacements& e = c.Lieux;
  // The user's own "tovani" command in ~/.local/bin is not ours to remove.
  fs::remove(maison / ".local/bin/tovani");
  poser(maison / ".local/bin/tovani", "#!/bin/sh\n");
  // delier finds a regular file at "tovani" and leaves it, while "tovani-hote" is still a link to
  // the installed host and goes.
  Desinstaller(e);
  EXPECT_EQ(DemarrageAuto(e), "");
  EXPECT_FALSE(fs::exists(e.Demarrage));
  EXPECT_FALSE(fs::exists(e.Menu));
  // symlink_status checks the link itself, so a link left behind would be noticed whatever had
  // become of its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(maison / ".local/bin/tovani-hote")));
  EXPECT_EQ(lire(maison / ".local/bin/tovani"), "#!/bin/sh\n");
  EXPECT_TRUE(fs::exists(e.Hote()));
  EXPECT_TRUE(fs::exists(e.Icone));
  EXPECT_TRUE(fs::exists(maison / ".claude/settings.json"));
}

TEST_F(Installation, DemarrageSuitLaCase) {
  const Emplacements& e = c.Lieux;
  EXPECT_EQ(DemarrageAuto(e), "");
  DefinirDemarrage(e, true);
  EXPECT_EQ(LireExec(DemarrageAuto(e)), e.Hote().string());
  // An entry the desktop's settings turned off counts as absent.
  const std::string entree = lire(e.Demarrage);
  for (const char* eteinte : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    // The switch-off line lands after the complete entry, Exec included, so DemarrageAuto must not
    // settle for the first command it meets.
    poser(e.Demarrage, entree + eteinte);
    EXPECT_EQ(DemarrageAuto(e), "") << eteinte;
  }
  DefinirDemarrage(e, false);
  EXPECT_FALSE(fs::exists(e.Demarrage));
}

TEST_F(Installation, UneCopieRateeLaisseLaDestination) {
  const fs::path dst = racine / "dst";
  poser(dst, "ancien");
  // The source is missing, so the copy fails without having anything to put in place of dst.
  EXPECT_FALSE(Copier(racine / "absent", dst));
  // A folder in the place of the temporary copy.
  fs::create_directories(racine / "dst.nouveau");
  EXPECT_FALSE(Copier(telecharge, dst));
  EXPECT_EQ(lire(dst), "ancien");
  // No ".ancien" file shows that the failure came before the old file was moved aside; otherwise
  // dst could have been left without a program.
  EXPECT_FALSE(fs::exists(racine / "dst.ancien"));
}

TEST_F(Installation, CheminsDuBureauSelonXDG) {
  const auto e = EmplacementsPour("/home/ana", "/d", "/c");
  EXPECT_EQ(e.Bin, "/d/Tovani/bin");
  EXPECT_EQ(e.Icone, "/d/Tovani/Tovani.png");
  EXPECT_EQ(e.Demarrage, "/c/autostart/tovani.desktop");
  EXPECT_EQ(e.Menu, "/d/applications/tovani.desktop");
  EXPECT_EQ(e.Liens, "/home/ana/.local/bin");
  // A link in the way of the installed path does not make the same file look foreign.
  fs::create_directories(racine / "vrai");
  fs::create_directory_symlink(racine / "vrai", racine / "lien");
  const auto l = EmplacementsPour(racine / "lien", "", "");
  fs::create_directories(l.Bin);
  poser(l.Hote(), "x");
  // canonical turns racine/lien/... into racine/vrai/..., the form a running executable reports.
  // HorsInstallation resolves the installed path in the same way, so the two match; comparing the
  // raw path would call the installed copy foreign.
  EXPECT_FALSE(HorsInstallation(l, fs::canonical(l.Hote())));
  // An empty path means the executable is unknown, and that does not count as running outside the
  // installation.
  EXPECT_FALSE(HorsInstallation(l, ""));
}

}  // namespace
}  // namespace tovani::installation
