// Test helpers: a fake host on 127.0.0.1 that records the requests it gets
// and answers as the host would, and a runner for the built tool.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovani::outil::essai {

namespace fs = std::filesystem;

struct Recue {
  std::string methode, chemin, corps;
  std::map<std::string, std::string> entetes;  // lower-case names
};

struct Reglage {
  int statut = 200;
  std::string reponse;
  bool muet = false;  // reads the request and never answers
};

class FauxHote {
 public:
  explicit FauxHote(Reglage r = {});
  ~FauxHote();
  FauxHote(const FauxHote&) = delete;
  FauxHote& operator=(const FauxHote&) = delete;
  int Port() const { return port_; }
  std::vector<Recue> Requetes() const;

 private:
  void servir();
  void traiter(int fd);
  Reglage reglage_;
  int ecoute_ = -1;
  int port_ = 0;
  std::atomic<bool> fin_{false};
  mutable std::mutex mu_;
  std::vector<Recue> recues_;
  std::vector<int> gardees_;  // connections left unanswered
  std::thread fil_;
};

// A port on 127.0.0.1 where nothing listens.
int PortLibre();

struct Sortie {
  int code = -1;
  std::string sortie, erreur;
  bool fini = false;  // false: killed after the bound
  std::chrono::milliseconds duree{};
};

struct Execution {
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environnement;  // the whole environment
  std::string entree;
  fs::path dossier;
  std::chrono::seconds borne = std::chrono::seconds(60);
};
Sortie Lancer(const Execution& e);

// A fresh folder under the system's temporary folder, removed with the object.
class Dossier {
 public:
  Dossier();
  ~Dossier();
  const fs::path& Chemin() const { return chemin_; }

 private:
  fs::path chemin_;
};

}  // namespace tovani::outil::essai
