// Account names: from a Claude Code configuration folder, and from an agent's
// identifier.
#include "agents/lecture.h"
#include "agents/texte.h"

namespace tovani::agents {

namespace {

constexpr std::string_view dossierParDefaut = ".claude";
constexpr std::string_view prefixeDossier = ".claude-";
constexpr std::string_view prefixeAgent = "tovani-";

}  // namespace

std::string Compte(std::string_view dossier) {
  while (!dossier.empty() && (dossier.back() == '/' || dossier.back() == '\\')) dossier.remove_suffix(1);
  // Reached by an empty input, and also by one made only of separators, such as "/".
  if (dossier.empty()) return std::string(compteParDefaut);
  const auto barre = dossier.find_last_of("/\\");
  const auto nom = barre == std::string_view::npos ? dossier : dossier.substr(barre + 1);
  if (nom == dossierParDefaut) return std::string(compteParDefaut);
  if (nom.starts_with(prefixeDossier)) return std::string(nom.substr(prefixeDossier.size()));
  return std::string(nom);
}

// The last dash splits account from number, so an account may hold dashes itself:
// "tovani-equipe-nord-11" gives {"equipe-nord", 11}. When the part after it doesn't parse, as in
// "tovani-pro-" or with a number too large for 64 bits, everything after the prefix is the account
// and the number is 1.
std::pair<std::string, std::int64_t> CompteEtNumero(std::string_view id) {
  if (id.size() > 6 && id.starts_with(prefixeAgent)) id.remove_prefix(prefixeAgent.size());
  if (const auto tiret = id.rfind('-'); tiret != std::string_view::npos) {
    if (auto n = detail::Entier(id.substr(tiret + 1))) return {std::string(id.substr(0, tiret)), *n};
  }
  return {std::string(id), 1};
}

}  // namespace tovani::agents
