// Launching agents, accounts and phone commands: the package's own pieces
// (internal), pure where they can be so tests reach them directly.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agents/gestion.h"
#include "modeles/agent.h"
#include "systeme/erreur.h"

namespace tovani::agents::detail {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Etat;

// The waits of launches and phone commands; tests shorten them.
struct Attentes {
  std::chrono::milliseconds controle = 500ms;     // between two looks at a screen
  std::chrono::milliseconds interruption = 10s;   // Escape, then the turn ends
  std::chrono::milliseconds effacement = 1s;      // a key that clears the input shows on the screen
  std::chrono::milliseconds avantArret = 3s;      // the stop instruction is read
  std::chrono::milliseconds arret = 300s;         // the agent saves its work
  std::chrono::milliseconds lancement = 40s;      // LancerAgents reports the launches done by then
  std::chrono::milliseconds reprise = 8s;         // Reprendre gives up on the new agent
  std::chrono::milliseconds repriseMarge = 2s;    // Claude Code quits at once when it cannot resume
};

// Where the platform puts things (lancement_posix.cpp).
std::vector<fs::path> emplacementsClaude(const fs::path& maison);  // tried in order
extern const std::string_view programmeClaude;                     // the bare fall-back name
std::vector<std::string> environnementHote();
fs::path executableCourant();  // empty when unknown
extern const std::string_view nomOutil;  // the companion tool beside the host

std::vector<std::string> commandePour(const fs::path& chemin);

// The agent's environment: the host's without the identity of a Claude Code
// session, then ours, then sup; a name given twice keeps the last value.
std::vector<std::string> environnement(const std::vector<std::string>& hote, const std::string& id,
                                       const std::string& dossierConfig, const std::vector<std::string>& sup);

// Accounts in the home folder.
bool NomCompte(std::string_view nom);         // letters, digits, hyphens (Unicode)
bool IdConversation(std::string_view texte);  // a Claude Code session id
fs::path dossierCompte(std::string_view compte, const fs::path& maison);
std::optional<std::string> Configuration(std::string_view compte, const fs::path& maison);
std::vector<std::string> Comptes(const fs::path& maison);
int agentsDu(const Etat& e, std::string_view compte);
// The last project of the account's prompt history that still exists; empty if none.
std::string DernierDossier(std::string_view compte, const fs::path& maison);
// "20250307-142501": local time, as a retired folder is suffixed.
std::string horodatage(std::chrono::system_clock::time_point t);

Resultat<> CopierConversation(const fs::path& transcript, const fs::path& dossierProjet);

// Nouveau, its waits watching arret.
std::expected<std::string, Erreur> nouveau(Etat& e, const std::string& compte, const std::string& dossier,
                                           const std::string& consigne, const std::string& reprise, bool continuer,
                                           std::stop_token arret);

// Until duree has passed, the session is gone, condition holds or arret.
void attendre(Etat& e, const std::string& id, std::chrono::milliseconds duree,
              const std::function<bool(const EtatAgent&)>& condition, std::stop_token arret);

// The companion tool's hooks and status line in every profile, when the tool
// lies beside the host.
void installerHooks(Etat& e);
void installerHooks(const fs::path& outil, const fs::path& maison);

}  // namespace tovani::agents::detail
