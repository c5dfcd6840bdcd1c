// A throw-away data folder and user configuration folder for each test, so
// that nothing touches the real user's files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "identite/identite.h"
#include "systeme/systeme.h"

namespace tovani::identite::essai {

namespace fs = std::filesystem;

class Dossiers : public ::testing::Test {
 public:
  void SetUp() override {
    racine_ = fs::temp_directory_path() / ("tovani-identite-" + systeme::Hex(8));
    fs::create_directories(racine_);
    Utilisateur("config");
    ::setenv("TOVANI_DONNEES", (racine_ / "donnees").c_str(), 1);
    dossier = racine_ / "donnees";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(racine_, ec);
  }

  // Switches to another user's configuration folder, hence another
  // protection key.
  void Utilisateur(const std::string& nom) { ::setenv("XDG_CONFIG_HOME", (racine_ / nom).c_str(), 1); }

  Identite Charger(std::string_view nom = "Bureau-PC") {
    auto r = ChargerOuCreer(dossier, nom);
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : Identite{};
  }

  static std::string Lire(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Ecrire(const fs::path& p, std::string_view s) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
  }

  fs::path racine_;
  fs::path dossier;
};

}  // namespace tovani::identite::essai
