// Installation in the user's profile: the installed copy and its companion
// tool, autostart with the session, the application menu entry, the commands
// on the PATH and the Claude Code hooks; uninstallation keeps every datum.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::installation {

namespace fs = std::filesystem;
using Octets = std::vector<std::uint8_t>;

#ifdef _WIN32
inline constexpr std::string_view nomHote = "tovani-hote.exe";
inline constexpr std::string_view nomOutil = "tovani.exe";
inline constexpr std::string_view nomIcone = "Tovani.ico";
#else
inline constexpr std::string_view nomHote = "tovani-hote";
inline constexpr std::string_view nomOutil = "tovani";
inline constexpr std::string_view nomIcone = "Tovani.png";
#endif
inline constexpr std::string_view nomEntree = "tovani.desktop";
inline constexpr std::string_view descriptionEntree = "Tovani : agents Claude Code et téléphone";
inline constexpr std::string_view argumentPremier = "--premier";

// Where an installation lives for one user.
struct Emplacements {
  fs::path Bin;        // the installed copy's folder
  fs::path Icone;      // the icon, beside the bin folder
  fs::path Demarrage;  // the autostart entry
  fs::path Menu;       // the application menu entry
  fs::path Liens;      // the folder on the PATH that gets links to both commands
  fs::path Maison;
  fs::path Hote() const { return Bin / nomHote; }
  fs::path Outil() const { return Bin / nomOutil; }
};

// The XDG base folders given (empty: their defaults under maison).
Emplacements EmplacementsPour(const fs::path& maison, const fs::path& donnees, const fs::path& configuration);
// From $HOME, $XDG_DATA_HOME and $XDG_CONFIG_HOME.
Emplacements EmplacementsUtilisateur();

// What the installation takes from the running process.
struct Contexte {
  Emplacements Lieux;
  fs::path Executable;                       // the running host, links resolved; empty when unknown
  std::span<const std::uint8_t> OutilEmbarque;  // written when no tool lies beside the host
  std::span<const std::uint8_t> IconePNG;
  std::function<void()> Liberer;                   // lets the installed copy take the single-instance lock
  std::function<bool(const fs::path& hote)> Lancer;  // starts the installed copy, detached, with "--premier"
};

// True when an installed copy was just started and this process must end.
bool Installer(const Contexte& c);
// Repairs what a user may have removed; run at every start of the installed copy.
void Enregistrer(const Contexte& c);
// Removes autostart, menu entry and links; the folders and data stay.
void Desinstaller(const Emplacements& e);
// The autostart entry's command, "" when there is none.
std::string DemarrageAuto(const Emplacements& e);
void DefinirDemarrage(const Emplacements& e, bool actif);
// True when executable is not the installed host; false when unknown.
bool HorsInstallation(const Emplacements& e, const fs::path& executable);

// Replaces dst even while it runs: the new bytes go to dst + ".nouveau",
// the old file moves to dst + ".ancien". A failed copy leaves dst as it was.
Resultat<> Copier(const fs::path& source, const fs::path& destination);

// The icon file of the Windows side: an ICO holding the PNG unchanged.
Octets IcoDepuisPNG(std::span<const std::uint8_t> png);
// The user PATH value of the Windows side: the value with bin appended, none
// when bin is already there (trailing backslashes, spaces and case ignored).
std::optional<std::string> AjouterAuPath(std::string_view valeur, std::string_view bin);
// The value without bin and without empty elements.
std::string RetirerDuPath(std::string_view valeur, std::string_view bin);

// A desktop entry that starts hote, shown with icone.
std::string EntreeBureau(const fs::path& hote, const fs::path& icone, const fs::path& dossier);
// The Exec value naming one program with no argument, quoted.
std::string CiterExec(std::string_view chemin);
// A desktop entry's string value with its escapes (\s \n \t \r \\) undone;
// any other backslash stays, for the quoting of Exec that comes after.
std::string ValeurEntree(std::string_view brute);
// The program of an Exec value written by CiterExec; "" when it is not one.
std::string LireExec(std::string_view valeur);
// Clean paths compared ignoring letter case.
bool MemeChemin(const fs::path& a, const fs::path& b);

// The running executable with its links resolved; empty when unknown.
fs::path ExecutableCourant();
// Starts programme (looked for on the PATH when it has no "/") with its
// arguments in a new session, without waiting.
bool LancerDetache(const fs::path& programme, const std::vector<std::string>& arguments);
// The same, giving the child's process id (-1 when it could not start), for
// a caller that reaps it.
int DemarrerDetache(const fs::path& programme, const std::vector<std::string>& arguments);

}  // namespace tovani::installation
