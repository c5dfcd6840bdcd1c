// The Linux side of registration: XDG desktop entries for autostart and the
// application menu, and links in ~/.local/bin for the PATH (shell start-up
// files are never edited).
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "installation/interne.h"
#include "systeme/systeme.h"

// Registers an installation in one Linux user's profile, undoes that registration, and starts
// programs detached. EmplacementsPour computes the paths, and the registering and removing
// functions take them from the same Emplacements, so both sides meet at the same files. The
// autostart and menu entries get the same EntreeBureau text, while the commands reach the PATH as
// symbolic links that are removed only while they still name the installed copy. Failures of
// single steps are dropped rather than thrown, which lets a caller carry on with the next step.
extern char** environ;

namespace tovani::installation {

namespace {

constexpr auto modeEntree = fs::perms::owner_read | fs::perms::owner_write;
constexpr std::string_view clefExec = "Exec=";
// How desktops mark an autostart entry the user turned off.
constexpr std::string_view eteintes[] = {"Hidden=true", "X-GNOME-Autostart-enabled=false"};

void lier(const fs::path& cible, const fs::path& lien) {
  std::error_code ec;
  if (!fs::exists(cible, ec)) return;
  // symlink_status describes the link itself, so a link whose target has gone is still recognised
  // and replaced; a status that follows links would report nothing there.
  const auto etat = fs::symlink_status(lien, ec);
  if (fs::is_symlink(etat)) {
    if (fs::read_symlink(lien, ec) == cible) return;
    fs::remove(lien, ec);  // a link of an older installation elsewhere
  } else if (fs::exists(etat)) {
    return;  // the user's own file stays
  }
  fs::create_directories(lien.parent_path(), ec);
  fs::create_symlink(cible, lien, ec);
}

// Compares the path stored in the link with cible and resolves neither: a link pointed elsewhere
// stays, and one whose target has already gone is still removed.
void delier(const fs::path& cible, const fs::path& lien) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(lien, ec)) && fs::read_symlink(lien, ec) == cible) fs::remove(lien, ec);
}

}  // namespace

// With maison /home/ana and both other folders empty, Bin becomes
// /home/ana/.local/share/Tovani/bin and Demarrage /home/ana/.config/autostart/tovani.desktop.
// Liens depends on maison alone.
Emplacements EmplacementsPour(const fs::path& maison, const fs::path& donnees, const fs::path& configuration) {
  const fs::path d = donnees.empty() ? maison / ".local" / "share" : donnees;
  const fs::path c = configuration.empty() ? maison / ".config" : configuration;
  Emplacements e;
  e.Bin = d / "Tovani" / "bin";
  e.Icone = d / "Tovani" / nomIcone;
  e.Demarrage = c / "autostart" / nomEntree;
  e.Menu = d / "applications" / nomEntree;
  e.Liens = maison / ".local" / "bin";
  e.Maison = maison;
  return e;
}

Emplacements EmplacementsUtilisateur() {
  return EmplacementsPour(systeme::Maison(), systeme::Variable("XDG_DATA_HOME"),
                          systeme::Variable("XDG_CONFIG_HOME"));
}

std::string DemarrageAuto(const Emplacements& e) {
  std::ifstream f(e.Demarrage);
  std::string ligne, exec;
  // Reads to the end even after Exec is found, because a switch-off line further down still
  // cancels it. The last Exec line wins, and a missing file yields no line and so "".
  while (std::getline(f, ligne)) {
    if (std::find(std::begin(eteintes), std::end(eteintes), ligne) != std::end(eteintes)) return {};
    if (ligne.starts_with(clefExec)) exec = ligne.substr(clefExec.size());
  }
  return exec;
}

void DefinirDemarrage(const Emplacements& e, bool actif) {
  std::error_code ec;
  if (!actif) {
    fs::remove(e.Demarrage, ec);
    return;
  }
  if (!systeme::CreerDossierPrive(e.Demarrage.parent_path())) return;
  (void)systeme::EcrireAtomique(e.Demarrage, EntreeBureau(e.Hote(), e.Icone, e.Maison), modeEntree);
}

namespace detail {

Octets contenuIcone(std::span<const std::uint8_t> png) { return Octets(png.begin(), png.end()); }

void ecrireMenu(const Emplacements& e) {
  // Never rewritten: the user may have edited it.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(e.Menu, ec))) return;
  if (!systeme::CreerDossierPrive(e.Menu.parent_path())) return;
  (void)systeme::EcrireAtomique(e.Menu, EntreeBureau(e.Hote(), e.Icone, e.Maison), modeEntree);
}

void retirerMenu(const Emplacements& e) {
  std::error_code ec;
  fs::remove(e.Menu, ec);
}

void ajouterAuPath(const Emplacements& e) {
  lier(e.Hote(), e.Liens / nomHote);
  lier(e.Outil(), e.Liens / nomOutil);
}

void retirerDuPath(const Emplacements& e) {
  delier(e.Hote(), e.Liens / nomHote);
  delier(e.Outil(), e.Liens / nomOutil);
}

}  // namespace detail

fs::path ExecutableCourant() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

bool LancerDetache(const fs::path& programme, const std::vector<std::string>& arguments) {
  return DemarrerDetache(programme, arguments) > 0;
}

int DemarrerDetache(const fs::path& programme, const std::vector<std::string>& arguments) {
  std::vector<std::string> textes{programme.string()};
  textes.insert(textes.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of textes, so textes must be complete before this loop and stay
  // alive until the spawn call; adding to it later could move the strings.
  for (auto& t : textes) argv.push_back(t.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributs;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributs);
  // Its own session, no terminal and no inherited output: it outlives us.
  posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSID);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns an error number instead of setting errno, so 0 is the success case and
  // pid has a meaning only then.
  const int r = ::posix_spawnp(&pid, argv[0], &actions, &attributs, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributs);
  return r == 0 ? pid : -1;
}

}  // namespace tovani::installation
