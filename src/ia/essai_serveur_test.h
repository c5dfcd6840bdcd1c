// A scripted HTTP/1.1 server on 127.0.0.1 for tests: each path answers from
// its own queue of planned replies (status, body, delay, or never) and every
// request is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modeles/modeles.h"

namespace tovani::ia::essai {

struct Prevue {
  int statut = 200;
  std::string corps;
  std::chrono::milliseconds delai{0};
  bool jamais = false;  // holds the connection open without answering
};

struct Recue {
  std::string methode, chemin;
  std::map<std::string, std::string> entetes;  // names in lower case
  std::string corps;
};

class Serveur {
 public:
  Serveur();
  ~Serveur();
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;

  // Replies for a path, in order; once they run out the path answers 500.
  void Prevoir(const std::string& chemin, Prevue p);
  std::vector<Recue> Recues() const;
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void accepter();
  void servir(int fd);
  int ecoute_ = -1;
  int port_ = 0;
  std::atomic<bool> fin_{false};
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Prevue>> prevues_;
  std::vector<Recue> recues_;
  std::vector<std::thread> connexions_;
  std::thread accepteur_;
};

// A chat answer whose first choice says `contenu`.
std::string ReponseChat(const std::string& contenu);
// An agent as the distribution sees it.
Agent UnAgent(std::string id, std::string nom, std::string dossier, std::optional<std::string> tache = std::nullopt);

}  // namespace tovani::ia::essai
