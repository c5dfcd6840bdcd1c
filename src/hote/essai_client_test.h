// A small HTTP and WebSocket client for tests: plain or TLS, pinning the
// host's certificate by its fingerprint, as a phone does.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovani::hote::essai {

// A whole file, or "" when it cannot be read.
inline std::string lire(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Reponse {
  int statut = 0;
  std::map<std::string, std::string> entetes;  // lower-case names
  std::string corps;
};

struct Options {
  bool tls = true;
  std::string empreinte;  // when not empty, the certificate must match it
  int versionMax = 0;     // e.g. TLS1_1_VERSION to act as an old client
};

class Connexion {
 public:
  static std::unique_ptr<Connexion> Ouvrir(int port, const Options& o, std::string* erreur = nullptr);
  // From another loopback address ("127.0.0.2"), as another machine would.
  static std::unique_ptr<Connexion> OuvrirDepuis(const std::string& source, int port, const Options& o);
  ~Connexion();
  bool Ecrire(const std::string& octets);
  // Reads until `fin` is found or the peer closes; "" on timeout.
  std::string Lire(std::size_t minimum, std::chrono::milliseconds delai = std::chrono::seconds(10));
  std::string EmpreintePair() const;
  // One whole answer (head, then a body of Content-Length bytes) off a
  // connection kept open; what follows it stays for the next read. After
  // `clesApres` bytes of it, new keys are asked for (TLS 1.3).
  Reponse LireReponse(std::size_t clesApres = std::string::npos,
                      std::chrono::milliseconds delai = std::chrono::seconds(20));
  // TLS 1.3's key update, sent now, asking the peer to update its own.
  bool MettreAJourCles();

  // WebSocket over this connection.
  // `aussitot`, when not empty, is a text message sent in the same write
  // as the upgrade request.
  bool Poignee(const std::string& chemin, const std::vector<std::pair<std::string, std::string>>& entetes,
               Reponse* reponse = nullptr, const std::string& aussitot = "");
  bool EnvoyerTexte(const std::string& texte);
  // Next text frame; nullopt on close, error or timeout. `fermeture` gets the
  // close status when the peer closed.
  std::optional<std::string> Recevoir(std::chrono::milliseconds delai = std::chrono::seconds(10),
                                      int* fermeture = nullptr);

  struct Impl;

 private:
  static std::unique_ptr<Connexion> ouvrir(const std::string& source, int port, const Options& o, std::string* erreur);
  std::unique_ptr<Impl> impl_;
};

Reponse Requete(int port, const Options& o, const std::string& methode, const std::string& chemin,
                const std::vector<std::pair<std::string, std::string>>& entetes = {}, const std::string& corps = "");

}  // namespace tovani::hote::essai
