// A host test whose user has a home folder with the default Claude Code
// profile and a project folder, trusted or not.
#pragma once

#include <fstream>

#include "hote/essai_hote_test.h"

namespace tovani::hote::essai {

// A message the host sent, known to be JSON.
inline json::Document doc(const std::string& texte) { return *json::Document::Lire(texte); }

class AvecProfil : public HoteEssai {
 protected:
  void SetUp() override {
    HoteEssai::SetUp();
    maison = dossier / "maison";
    travail = maison / "projet";
    fs::create_directories(travail);
    fs::create_directories(maison / ".claude");
    ::setenv("HOME", maison.c_str(), 1);
  }

  // The agent then starts on its main screen, without the trust prompt.
  void faireConfiance() {
    std::ofstream(maison / ".claude" / ".claude.json")
        << R"({"projects":{")" << travail.string() << R"(":{"hasTrustDialogAccepted":true}}})";
  }

  fs::path maison, travail;
};

}  // namespace tovani::hote::essai
