// The handover keeper: gives the work of an agent whose account runs out to
// an idle agent of another account. Used only inside a refresh pass.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modeles/agent.h"

namespace tovani::agents::detail {

// One event of the check, shown to the user as a notification.
struct Annonce {
  std::string Titre, Texte, Agent;
  bool operator==(const Annonce&) const = default;
};

// Work waiting for an agent of another account (a-reprendre.json).
struct TacheReleve {
  std::string De, Compte, Dossier, Texte;
  Date Depuis;
  bool operator==(const TacheReleve&) const = default;
  static constexpr auto champs() {
    using json::champ;
    return std::tuple{champ("de", &TacheReleve::De), champ("compte", &TacheReleve::Compte),
                      champ("dossier", &TacheReleve::Dossier), champ("texte", &TacheReleve::Texte),
                      champ("depuis", &TacheReleve::Depuis)};
  }
};

// Pastes a text into the agent with Enter.
using Donner = std::function<bool(const std::string& texte, const tovani::Agent& agent)>;

class Releve {
 public:
  using Instant = std::chrono::system_clock::time_point;

  std::vector<Annonce> Verifier(const std::vector<tovani::Agent>& agents, Instant maintenant, const Donner& donner);
  // The queue to its file, and to the note when the coordination folder exists.
  void enregistrer() const;

  std::filesystem::path fichier, note;
  std::vector<TacheReleve> enAttente;     // oldest first
  std::set<std::string> releves;          // agents already handed over
  std::map<std::string, Instant> occupes; // agent → when it last received a task
};

Releve NouvelleReleve(const std::filesystem::path& dossier, const std::filesystem::path& maison);

// The instruction that hands the agent's work over; none when it has none.
std::optional<std::string> ConsigneReleve(const tovani::Agent& agent);

}  // namespace tovani::agents::detail
