// A host built in a throw-away folder and never started: harnesses call its
// routes and handlers directly, with no socket.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hote/interne.h"
#include "systeme/fuzz_jetable.h"

namespace tovani::hote::fuzz {

namespace fs = std::filesystem;

using systeme::fuzz::DossierJetable;

inline Hote& HoteDeFuzz() {
  static const std::unique_ptr<Hote> h = [] {
    const fs::path d = DossierJetable("hote");
    ::setenv("HOME", d.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    ::setenv("TOVANI_DONNEES", (d / "donnees").c_str(), 1);
    ::setenv("TOVANI_LOCAL", (d / "hote-local.json").c_str(), 1);
    Configuration c = ConfigurationApp();
    c.Port = c.PortLocal = 0;
    c.Nom = "pc-fuzz";
    c.Tests = true;
    auto r = Hote::Nouveau(c);
    if (!r) std::abort();
    (*r)->delais.action = std::chrono::milliseconds(1);
    (*r)->delais.sourceIA = std::chrono::milliseconds(1);
    return std::move(*r);
  }();
  return *h;
}

// A WebSocket that takes every frame and drops it.
class FausseConnexion final : public detail::ConnexionWS {
 public:
  bool Pousser(std::string) override { return true; }
  void Fermer(std::uint16_t) override {}
};

// Commands that start programs or wait for minutes by design: a harness
// must answer each input at once.
inline bool Longue(std::string_view commande) {
  return commande == "demander" || commande == "nouveau" || commande == "reprendre" || commande == "lancer-agents" ||
         commande == "agent.nouveau";
}

}  // namespace tovani::hote::fuzz
