// The tools agents need, checked at every start of the tray host and
// installed when missing: Git (reported on this system: the host never runs a
// package manager as root) and Claude Code (its official install script).
#pragma once

#include <filesystem>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::outils {

namespace fs = std::filesystem;

// Claude Code's official install script for this system.
inline constexpr std::string_view adresseScriptClaude = "https://claude.ai/install.sh";
inline constexpr std::string_view siteGit = "git-scm.com";

using Commande = std::vector<std::string>;

// What the preparation looks at and runs; the start-up fills it, tests fake it.
struct Preparation {
  std::function<bool()> GitPresent;
  std::function<Commande()> TrouverClaude;
  // Runs a program and waits for it; an error when it could not run or failed.
  std::function<Resultat<>(const Commande&)> Executer;
  // The command that installs Git, empty where the host installs none.
  Commande InstallerGit;
  std::string AdresseScript{adresseScriptClaude};
  std::function<void(const std::string& titre, const std::string& texte)> Signaler;  // log and notification
  std::function<void(Commande)> NouvelleCommande;  // agents opened from now on use it
};

// Checks both tools and installs the missing ones; reports each step.
void Preparer(const Preparation& p);

// True when the command found is a real location, not the bare fall-back name.
bool ClaudePresent(const Commande& commande);
// Git on the PATH given, else in the Windows installation folders when set.
bool GitPresent(std::string_view chemin);
// The command that runs the install script at adresse, certificate checked,
// the address passed as an argument, never as script text.
Commande CommandeScript(std::string_view adresse);

// Runs commande with no input or output and waits for it; a stop request
// ends it and everything it started.
inline constexpr auto periodeAttente = std::chrono::milliseconds(100);
Resultat<> Executer(const Commande& commande, std::stop_token arret = {});

}  // namespace tovani::outils
