// Claude Code integration of every profile folder: the hooks and the status
// line that run the companion tool, and the skill file that teaches agents its
// commands. Idempotent: a second run when everything is in place writes nothing.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::hooks {

namespace fs = std::filesystem;
using Instant = std::chrono::system_clock::time_point;

// Events whose hooks run the companion tool, in install order. Claude Code
// fires "StopFailure" instead of "Stop" when a turn fails.
inline constexpr std::array<std::string_view, 5> Evenements = {
    "UserPromptSubmit", "Stop", "Notification", "SessionEnd", "StopFailure"};

// One pending rewrite of one settings file.
struct Plan {
  fs::path Fichier;   // the "settings.json" to write
  std::string Avant;  // the text read ("{}" when the file did not exist)
  std::string Apres;  // the complete new text
};

// What one planning pass found.
struct Passe {
  std::vector<Plan> Plans;
  std::vector<Erreur> Ecartes;  // settings files left alone, and why
};

// What a write or an installation did.
struct Bilan {
  std::vector<fs::path> Ecrits;  // in write order
  std::vector<Erreur> Ignores;   // left undone without stopping (bad settings, skill)
  Resultat<> Issue;              // the failure that stopped a pass
};

// Profile folders directly inside maison: ".claude" and ".claude-…", without
// those being retired (".retire-") or locked (".lock"), sorted by name.
std::vector<fs::path> Profils(const fs::path& maison);

// outil is the absolute path of the companion tool, which lies beside the host.
Passe PlanHooks(const fs::path& outil, const fs::path& maison);
Passe PlanStatut(const fs::path& outil, const fs::path& maison);

// Writes each plan after a backup of the file it replaces; stops at the first failure.
Bilan Ecrire(const std::vector<Plan>& plans, Instant quand = std::chrono::system_clock::now());

// The skill file of each distinct "skills" folder.
std::string_view TexteSkill();
std::vector<fs::path> PlanSkill(const fs::path& maison);
Bilan InstallerSkill(const fs::path& maison);

// The whole installation: hooks, then status line (planned over what the
// hooks pass wrote), then the skill. Callers skip it when outil is missing.
Bilan Installer(const fs::path& outil, const fs::path& maison, Instant quand = std::chrono::system_clock::now());

}  // namespace tovani::hooks
