// Until the settings package is linked into the tool, both calls fail. Then:
// FichiersAChanger gives the Fichier of each plan of hooks::PlanHooks, then of
// hooks::PlanStatut; Installer runs hooks::Installer, fails with its Issue,
// else gives the size of its Ecrits.
#include "relais_hooks.h"

#include <string_view>

namespace tovani::outil {

namespace {
constexpr std::string_view indisponible = "installation des hooks pas encore disponible dans cet outil";
}

Resultat<std::vector<std::filesystem::path>> FichiersAChanger(const std::filesystem::path&,
                                                              const std::filesystem::path&) {
  return echec(std::string(indisponible));
}

Resultat<std::size_t> Installer(const std::filesystem::path&, const std::filesystem::path&) {
  return echec(std::string(indisponible));
}

}  // namespace tovani::outil
