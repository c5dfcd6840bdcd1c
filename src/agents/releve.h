// The handover keeper: gives the work of an agent whose account runs out to
// an idle agent of another account. Used only inside a refresh pass.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "modeles/agent.h"

namespace tovani::agents::detail {

// One event of the check, shown to the user as a notification.
struct Annonce {
  std::string Titre, Texte, Agent;
};

// Pastes a text into the agent with Enter.
using Donner = std::function<bool(const std::string& texte, const tovani::Agent& agent)>;

class Releve {
 public:
  std::vector<Annonce> Verifier(const std::vector<tovani::Agent>& agents, std::chrono::system_clock::time_point maintenant,
                                const Donner& donner);
};

Releve NouvelleReleve(const std::filesystem::path& dossier, const std::filesystem::path& maison);

}  // namespace tovani::agents::detail
