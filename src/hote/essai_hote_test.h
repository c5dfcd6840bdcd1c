// A host on free loopback ports in a throw-away folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <memory>

#include <gtest/gtest.h>

#include "hote/essai_client_test.h"
#include "hote/hote.h"
#include "modeles/modeles.h"

namespace tovani::hote::essai {

namespace fs = std::filesystem;

// The type of a JSON message, or "" when it is not one.
inline std::string type(const std::string& json) {
  auto d = json::Document::Lire(json);
  return d ? d->Racine().Membre("t").Texte() : std::string();
}

class HoteEssai : public ::testing::Test {
 protected:
  void SetUp() override {
    char modele[] = "/tmp/tovani-hote-XXXXXX";
    dossier = ::mkdtemp(modele);
    ::setenv("XDG_CONFIG_HOME", (dossier / "config").c_str(), 1);
    ::setenv("TOVANI_DONNEES", (dossier / "donnees").c_str(), 1);
    ::setenv("TOVANI_LOCAL", (dossier / "hote-local.json").c_str(), 1);
  }
  void TearDown() override {
    h.reset();
    std::error_code ec;
    fs::remove_all(dossier, ec);
  }

  Configuration config() {
    Configuration c = ConfigurationApp();
    c.Port = 0;
    c.PortLocal = 0;
    c.Nom = "pc-essai";
    return c;
  }

  // Builds and starts the host; `avant` may change it before it starts.
  void demarrer(std::function<void(Hote&)> avant = {}) {
    auto r = Hote::Nouveau(config());
    ASSERT_TRUE(r) << r.error().message;
    h = std::move(*r);
    // A desktop PC, whatever this machine is: no test puts it to sleep.
    h->Energie->Lire = [] { return energie::Lecture{}; };
    h->Energie->MettreEnVeille = [] {};
    h->Energie->Eveil = [](bool) {};
    h->Energie->delais.premiere = std::chrono::hours(1);  // no power broadcast amid a test's messages
    if (avant) avant(*h);
    auto d = h->Demarrer();
    ASSERT_TRUE(d) << d.error().message;
  }

  Options pinned() const { return Options{true, h->Identite.Empreinte(), 0}; }

  // Pairs a phone with the current code; returns its token.
  std::string jumeler(const std::string& id = "iphone-1") {
    const std::string code = h->Jumelage->Code().Code;
    auto r = Requete(h->Port(), pinned(), "POST", "/v1/jumelage", {},
                     R"({"code":")" + code + R"(","appareil":{"id":")" + id + R"(","nom":"iPhone","modele":"15"}})");
    EXPECT_EQ(r.statut, 200) << r.corps;
    auto rep = json::Decoder<ReponseJumelage>(r.corps);
    EXPECT_TRUE(rep);
    return rep ? rep->Jeton : std::string();
  }

  static std::vector<std::pair<std::string, std::string>> porteur(const std::string& jeton) {
    return {{"Authorization", "Bearer " + jeton}};
  }

  fs::path dossier;
  std::unique_ptr<Hote> h;
};

}  // namespace tovani::hote::essai
