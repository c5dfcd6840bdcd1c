// Reading what Claude Code shows: the agent's state and pending permission
// from its screen, readiness, the task in its title, the usage limits of its
// status line, and the names of accounts. Pure functions over plain values.
// A screen is its text: one line per row, rows ended by "\n".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "modeles/agent.h"

namespace tovani::agents {

struct EtatLu {
  EtatAgent Etat;
  std::optional<tovani::Question> Question;  // the permission dialog shown
  bool operator==(const EtatLu&) const = default;
};

// What the agent is doing, read from its screen.
EtatLu Etat(std::string_view ecran);

// A freshly launched Claude Code shows its prompt and takes input.
bool Pret(std::string_view ecran);

// The text in the prompt's input box (between the last two full-width rules,
// after "❯"), its lines joined by "\n"; none when no input box is shown.
std::optional<std::string> Saisie(std::string_view ecran);

// The task and progress an agent writes in its terminal title:
// "[compte · ]tâche[ · fait/total]".
struct Titre {
  std::optional<std::string> Tache;
  std::optional<std::int64_t> Avancement;  // percent
  bool operator==(const Titre&) const = default;
};
Titre LireTitre(std::string_view titre, std::string_view compte);
// The title an agent running outside the host left for its account in
// maison/Developer/_coordination/titres/<compte>.
Titre TitreOnglet(std::string_view compte, const std::filesystem::path& maison);

// The account limits in the JSON that Claude Code gives its status line.
std::optional<tovani::Jetons> Jetons(std::string_view json);
// Same JSON encoding (none encodes as null).
bool memesJetons(const std::optional<tovani::Jetons>& a, const std::optional<tovani::Jetons>& b);

inline constexpr std::string_view compteParDefaut = "mivo";

// The account whose Claude Code configuration folder this is.
std::string Compte(std::string_view dossierConfig);
// "tovani-equipe-nord-11" → ("equipe-nord", 11); without a number, 1.
std::pair<std::string, std::int64_t> CompteEtNumero(std::string_view id);

// Short identifier of a text: 64-bit FNV-1a in base 36.
std::string hachage(std::string_view texte);

// "2025-3-7": the local date of t, without zero padding.
std::string jour(std::chrono::system_clock::time_point t);

}  // namespace tovani::agents
