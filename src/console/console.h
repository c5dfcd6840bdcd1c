// A program running in a pseudo-terminal: read what it draws, type into it,
// resize it, wait for it, and kill it with everything it started.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::console {

struct Programme {
  std::vector<std::string> Commande;  // program first, then its arguments, unquoted
  std::string Dossier;                // working folder; empty = ours
  std::vector<std::string> Env;       // complete environment (name=value) when not empty
  int Colonnes = 0;
  int Lignes = 0;
};

// How long a write may wait for the program to take its bytes: until the
// deadline passes or the stop token is raised, whichever comes first.
struct Borne {
  std::stop_token arret;
  std::chrono::steady_clock::time_point echeance = std::chrono::steady_clock::time_point::max();
};

class Console {
 public:
  virtual ~Console() = default;
  // Waits for the program to end; its exit code (128 + signal when killed).
  virtual Resultat<int> Attendre() = 0;
  // Kills the program and every process it started, then releases everything.
  virtual Resultat<> Fermer() = 0;
  virtual int Pid() const = 0;
  // Blocks until output comes; at least one byte, or an error once the
  // program's side is gone or the console is closed.
  virtual Resultat<std::size_t> Read(std::span<char> tampon) = 0;
  virtual Resultat<> Redimensionner(int colonnes, int lignes) = 0;
  // Writes every byte unchanged (keys, pasted text, escape sequences). A
  // program that stops reading makes it fail at the bound, part written.
  virtual Resultat<std::size_t> Write(std::string_view octets, const Borne& borne) = 0;
};

// Starts the program. A program that cannot start is an error here, with
// nothing left open and no child left behind.
Resultat<std::unique_ptr<Console>> Lancer(const Programme& p);

// The Windows command line for an argument vector: the inverse of the C
// run-time's parsing, so that each element comes back unchanged.
std::string LigneDeCommande(const std::vector<std::string>& elements);

}  // namespace tovani::console
