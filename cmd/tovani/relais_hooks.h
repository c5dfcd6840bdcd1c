// The hook and status-line installation of the Claude Code settings package,
// reached through these two calls.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::outil {

// outil: this tool's absolute path, which the installed commands run.
// The settings files the hook and status-line rewrites would change.
Resultat<std::vector<std::filesystem::path>> FichiersAChanger(const std::filesystem::path& outil,
                                                              const std::filesystem::path& maison);
// The whole installation, skill included; the number of files written.
Resultat<std::size_t> Installer(const std::filesystem::path& outil, const std::filesystem::path& maison);

}  // namespace tovani::outil
