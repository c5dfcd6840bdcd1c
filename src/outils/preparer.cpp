/*
 * Checks that Git and the Claude Code command are on the machine and tries to install what is
 * missing, telling the user how it went. Preparer runs the sequence and reaches the system through
 * the functions and commands held in its Preparation argument. Git comes first, but a failure
 * there does not stop the Claude Code step. An installer's success is not enough in either step:
 * the program is looked for again before it is announced as installed.
 */
#include <algorithm>
#include <cctype>

#include "outils/outils.h"
#include "systeme/systeme.h"

namespace tovani::outils {

namespace {

// A command that is still one of these bare names counts as not found; a full path such as
// /usr/bin/claude does not match.
constexpr std::string_view nomsDeRepli[] = {"claude", "claude.exe"};

bool memeSansCasse(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold for non-ASCII
           // bytes, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool GitPresent(std::string_view chemin) {
  if (!systeme::Chercher("git", chemin).empty()) return true;
  // Where Git for Windows puts itself.
  for (const auto& [variable, sous] : {std::pair{"ProgramFiles", fs::path()}, std::pair{"LOCALAPPDATA", fs::path("Programs")}}) {
    const std::string base = systeme::Variable(variable);
    // An empty base would turn the test below into a relative path, looked up in the current
    // folder.
    if (base.empty()) continue;
    std::error_code ec;
    if (fs::exists(fs::path(base) / sous / "Git" / "cmd" / "git.exe", ec)) return true;
  }
  return false;
}

bool ClaudePresent(const Commande& commande) {
  // back() on an empty command would be undefined, so this test comes first.
  if (commande.empty()) return false;
  return std::none_of(std::begin(nomsDeRepli), std::end(nomsDeRepli),
                      [&](std::string_view n) { return memeSansCasse(commande.back(), n); });
}

Commande CommandeScript(std::string_view adresse) {
  // HTTPS only, redirects included; the script's own address is "$1"; a
  // failed download fails the whole run.
  return {"/bin/bash", "-c", "set -o pipefail; curl --proto '=https' --tlsv1.2 -fsSL \"$1\" | bash", "tovani",
          std::string(adresse)};
}

void Preparer(const Preparation& p) {
  const auto signaler = [&](const std::string& titre, const std::string& texte) {
    if (p.Signaler) p.Signaler(titre, texte);
  };
  const auto executer = [&](const Commande& c) -> Resultat<> {
    if (!p.Executer) return echec("aucun moyen de lancer " + c.front());
    return p.Executer(c);
  };

  if (!p.GitPresent()) {
    bool installe = false;
    if (!p.InstallerGit.empty()) {
      signaler("Tovani installe Git", "Accepte la demande de Windows : Claude Code a besoin de Git.");
      // The second look runs only if the installer succeeded.
      installe = executer(p.InstallerGit) && p.GitPresent();
    }
    if (installe) {
      signaler("Git est installé", "");
    } else {
      // Where the host installs nothing, the user's package manager does.
      signaler("Git n'a pas pu s'installer",
               p.InstallerGit.empty()
                   ? "Installe Git avec le gestionnaire de paquets de ton système (par exemple « sudo apt install git »), "
                     "puis relance Tovani."
                   : "Installe Git depuis " + std::string(siteGit) + ", puis relance Tovani.");
    }
  }

  if (ClaudePresent(p.TrouverClaude())) return;
  signaler("Tovani installe Claude Code", "Téléchargement en cours, quelques minutes au plus.");
  const bool lance = static_cast<bool>(executer(CommandeScript(p.AdresseScript)));
  Commande trouvee = p.TrouverClaude();
  // The search result decides as well as the exit status, since a script can end well without
  // leaving a command that can be found.
  if (!lance || !ClaudePresent(trouvee)) {
    signaler("Claude Code n'a pas pu s'installer", "Vérifie Internet, puis relance Tovani.");
    return;
  }
  if (p.NouvelleCommande) p.NouvelleCommande(std::move(trouvee));
  signaler("Claude Code est installé", "Ouvre un agent dans Tovani Terminal et connecte ton compte Claude.");
}

}  // namespace tovani::outils
