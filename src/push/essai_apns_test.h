// A local stand-in for APNs (tests/outils/apns-local/serveur.mjs under Node)
// with a throw-away certificate for 127.0.0.1 and localhost, and the
// requests it saw.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "enfant_posix.h"
#include "modeles/modeles.h"
#include "push/push.h"

namespace tovani::push::essai {

struct APNsLocal {
  std::unique_ptr<hote::essai::Enfant> serveur;
  int port = 0;
  std::filesystem::path certificat;

  // `publique`: the PEM public key the provider tokens must verify with.
  static std::optional<APNsLocal> Lancer(const std::filesystem::path& dossier, const std::string& publique,
                                         const std::string& kid, const std::string& iss) {
    APNsLocal a;
    a.certificat = dossier / "apns-cert.pem";
    const auto cle = dossier / "apns-cle.pem", pub = dossier / "apns-publique.pem";
    std::ofstream(pub) << publique;
    const std::string commande = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
                                 "/CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                                 cle.string() + "' -out '" + a.certificat.string() + "' 2>/dev/null";
    if (std::system(commande.c_str()) != 0) return std::nullopt;
    a.serveur = std::make_unique<hote::essai::Enfant>(hote::essai::Enfant::Lancer(
        "/usr/bin/env",
        {"node", TOVANI_APNS_LOCAL, a.certificat.string(), cle.string(), pub.string(), kid, iss}, {}, true));
    auto& lu = a.serveur->lu;
    if (!a.serveur->Attendre("port ", std::chrono::seconds(20)) || !a.serveur->Attendre("\n")) return std::nullopt;
    const auto debut = lu.find("port ") + 5;
    a.port = std::atoi(lu.c_str() + debut);
    lu.erase(0, lu.find('\n', debut) + 1);
    return a;
  }

  // The key settings that send here: production on 127.0.0.1, the sandbox on localhost.
  Cle Reglages(Cle c) const {
    c.HoteProduction = "127.0.0.1:" + std::to_string(port);
    c.HoteDeveloppement = "localhost:" + std::to_string(port);
    c.Autorite = certificat;
    return c;
  }

  // The requests seen so far, waiting up to `limite` for at least `n`.
  std::vector<json::Noeud> Recues(std::size_t n, std::chrono::seconds limite = std::chrono::seconds(10)) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    for (;;) {
      Lire();
      std::vector<json::Noeud> v;
      std::size_t i = 0;
      while (true) {
        const auto j = serveur->lu.find('\n', i);
        if (j == std::string::npos) break;
        if (auto d = json::Document::Lire(std::string_view(serveur->lu).substr(i, j - i))) v.push_back(d->Racine());
        i = j + 1;
      }
      if (v.size() >= n || std::chrono::steady_clock::now() >= fin) return v;
      pollfd f{serveur->sortie, POLLIN, 0};
      ::poll(&f, 1, 100);
    }
  }

  // Takes what the server printed so far: it blocks once its pipe is full.
  void Lire() {
    for (;;) {
      pollfd f{serveur->sortie, POLLIN, 0};
      if (::poll(&f, 1, 0) <= 0) return;
      char b[4096];
      const ssize_t lus = ::read(serveur->sortie, b, sizeof b);
      if (lus <= 0) return;
      serveur->lu.append(b, static_cast<std::size_t>(lus));
    }
  }
};

}  // namespace tovani::push::essai
