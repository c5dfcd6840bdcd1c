// The companion tool: each run turns its command line (and, for hooks and the
// status line, its standard input) into one local request to the host.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "modeles/modeles.h"

namespace tovani::outil {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Arguments = std::vector<std::string>;

// Time limits of one request: connection, sending and the answer.
inline constexpr std::chrono::milliseconds limiteHook = 2s;
inline constexpr std::chrono::milliseconds limiteStatut = 500ms;
inline constexpr std::chrono::milliseconds limiteEnvoi = 60s;  // per file
inline constexpr std::chrono::milliseconds limiteOrdinaire = 11s;
// "lancer-agents": the host reports the launches done within 40 s.
inline constexpr std::chrono::milliseconds limiteLancement = 45s;
// "demander": the host waits for the user, the tool waits a little longer.
inline constexpr std::chrono::seconds attenteDefaut = 540s;
inline constexpr std::chrono::seconds attenteMin = 5s;
inline constexpr std::chrono::seconds attenteMax = 1800s;
inline constexpr std::chrono::seconds margeDemande = 5s;

// Claude Code closes the tool's input at once; this only keeps a run typed by
// hand from hanging on the terminal.
inline constexpr std::chrono::milliseconds attenteEntree = 5s;
inline constexpr std::size_t maxEntree = 4 * 1024 * 1024;   // hook and status data
inline constexpr std::size_t maxReponse = 8 * 1024 * 1024;  // the host's answer

// The request members every command starts from: "agent", "config" and
// "dossier" when not blank.
RequeteLocale Commune(std::string_view commande);
std::chrono::milliseconds Limite(const RequeteLocale& requete);

// The loopback description file: $TOVANI_LOCAL, else ~/.config/tovani/hote-local.json
// (the host writes it by the same rule).
fs::path FichierLocal();
Resultat<InfosLocales> Infos();

struct Reponse {
  long Statut = 0;
  std::string Texte;
};
// Posts the request to the host under its time limit.
Resultat<Reponse> Demander(const RequeteLocale& requete);

// A path as the user means it: "~" expanded, made absolute.
std::string Absolu(std::string_view chemin);

// Commands with their own output rules; each returns the exit code.
int Lancer(const Arguments& arguments);
int Statut(const Arguments& arguments);
int Envoyer(const Arguments& arguments);
int InstallerHooks(const Arguments& arguments);

}  // namespace tovani::outil
