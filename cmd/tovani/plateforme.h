// What the tool needs from the operating system.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::outil {

// UTF-8 in and out of the console (nothing to do where it is the default).
void PreparerConsole();

// Standard input up to `max` bytes, ending at end of file or after `delai`.
std::string LireEntree(std::size_t max, std::chrono::milliseconds delai);

// The shell that runs a chained status-line command, with its arguments
// before the command text.
struct Shell {
  std::filesystem::path programme;
  std::vector<std::string> arguments;
};
Shell CommandeShell();
// Runs `commande` through the shell with `entree` on its standard input and
// the tool's own output and error; its exit code.
Resultat<int> Executer(const Shell& shell, std::string_view commande, std::string_view entree);

Resultat<std::filesystem::path> CheminExecutable();

}  // namespace tovani::outil
