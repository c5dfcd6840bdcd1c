// A throw-away home folder for each test. HOME and Claude Code's own folder
// variables point into it, so no test can reach the real profiles.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hooks/hooks.h"
#include "systeme/systeme.h"

namespace tovani::hooks::essai {

// Where the tool would lie beside the host; settings only name it.
inline const fs::path outil = "/opt/tovani/bin/tovani";

class Maison : public ::testing::Test {
 protected:
  void SetUp() override {
    maison = fs::temp_directory_path() / ("tovani-hooks-" + systeme::Hex(8));
    fs::create_directories(maison);
    for (const char* nom : variables) {
      const char* v = std::getenv(nom);
      anciennes_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", maison.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (maison / ".config").c_str(), 1);
    ::setenv("CLAUDE_CONFIG_DIR", (maison / ".claude").c_str(), 1);
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(variables); ++i) {
      if (anciennes_[i]) {
        ::setenv(variables[i], anciennes_[i]->c_str(), 1);
      } else {
        ::unsetenv(variables[i]);
      }
    }
    std::error_code ec;
    fs::remove_all(maison, ec);
  }

  // A profile folder, with a settings file when texte is given.
  fs::path Profil(std::string_view nom, std::optional<std::string_view> texte = std::nullopt) {
    const auto dossier = maison / nom;
    fs::create_directories(dossier);
    if (texte) Poser(dossier / "settings.json", *texte);
    return dossier;
  }

  // Every file under the home folder, to see that nothing else was written.
  std::vector<fs::path> Fichiers() const {
    std::vector<fs::path> r;
    for (const auto& e : fs::recursive_directory_iterator(maison)) {
      if (!e.is_directory()) r.push_back(fs::relative(e.path(), maison));
    }
    std::sort(r.begin(), r.end());
    return r;
  }

  static std::string Lire(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Poser(const fs::path& p, std::string_view s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
  }

  fs::path maison;

 private:
  static constexpr const char* variables[] = {"HOME", "XDG_CONFIG_HOME", "CLAUDE_CONFIG_DIR"};
  std::vector<std::optional<std::string>> anciennes_;
};

}  // namespace tovani::hooks::essai
