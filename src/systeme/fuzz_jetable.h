// Throw-away folders for the fuzz harnesses, removed when the process ends
// normally.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tovani::systeme::fuzz {

inline std::filesystem::path DossierJetable(const char* nom) {
  std::string modele = std::string("/tmp/tovani-fuzz-") + nom + "-XXXXXX";
  static std::vector<std::filesystem::path> dossiers;
  if (!::mkdtemp(modele.data())) std::abort();
  if (dossiers.empty()) {
    // Registered after the list exists, so it runs before the list goes.
    std::atexit([] {
      std::error_code ec;
      for (const auto& d : dossiers) std::filesystem::remove_all(d, ec);
    });
  }
  dossiers.emplace_back(modele);
  return dossiers.back();
}

}  // namespace tovani::systeme::fuzz
