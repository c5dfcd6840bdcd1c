// A throw-away data folder and a hand-driven clock for each test.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "jumelage/jumelage.h"
#include "systeme/systeme.h"

namespace tovani::jumelage::essai {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own randomly named folder, so tests running in parallel do not share a file.
class Magasin : public ::testing::Test {
 public:
  void SetUp() override {
    dossier = fs::temp_directory_path() / ("tovani-jumelage-" + systeme::Hex(8));
    fs::create_directories(dossier);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw, so a failed clean-up does not fail the test.
    fs::remove_all(dossier, ec);
  }

  // The clock captures this fixture, so Avancer also moves stores already created, and none may
  // outlive the fixture. A second call reads the same folder, as a restart would.
  Jumelage Nouveau() {
    return Jumelage::Nouveau(dossier, [this] { return maintenant; });
  }
  void Avancer(std::chrono::nanoseconds d) { maintenant = maintenant + d; }

  // A code that is not the current one.
  static std::string Faux(Jumelage& j) {
    // The modulo keeps six digits: 999999 gives 000000, and 000041 gives 000042.
    return fmt::format("{:06}", (std::stoi(j.Code().Code) + 1) % 1'000'000);
  }
  static Tentative Jumeler(Jumelage& j, std::string_view id, std::string_view nom = "iPhone") {
    return j.Jumeler(j.Code().Code, id, nom, "iPhone15,2");
  }

  fs::path Fichier() const { return dossier / fichierAppareils; }
  static std::string Lire(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The temporary stream closes at the end of the statement, so the bytes are written before the
  // next read.
  static void Ecrire(const fs::path& p, std::string_view s) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
  }

  fs::path dossier;
  Date maintenant = *Date::Lire("2025-03-01T08:00:00Z");
};

}  // namespace tovani::jumelage::essai
