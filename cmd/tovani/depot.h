// With the host away, a file for the phone goes straight into the file box,
// where the host finds it when it runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "systeme/erreur.h"

namespace tovani::outil {

struct Depot {
  std::string Nom;  // the name stored in the box
  std::int64_t Taille = 0;
};

Resultat<Depot> Deposer(const std::filesystem::path& fichier);

}  // namespace tovani::outil
