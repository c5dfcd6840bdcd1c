// The reader's pure core: bytes → lines → messages and to-do state. Shared by
// the reader, its tests, the fuzz target and the benchmark.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modeles/agent.h"
#include "modeles/enregistrements.h"

namespace tovani::conversations::detail {

inline constexpr std::size_t longueurDetail = 300;     // code points of a tool's detail
inline constexpr std::size_t longueurResultat = 2000;  // a tool result's text
inline constexpr std::size_t longueurSortie = 4000;    // local command and shell output
inline constexpr std::string_view points = "…";

// Texts, cut by Unicode code points: the first n kept and "…" appended, only
// when the text is longer. The text must be valid UTF-8.
std::string couper(std::string_view texte, std::size_t n);
// Without the Unicode white space at both ends.
std::string_view rogner(std::string_view texte);
// The text as it stands when it is valid UTF-8, else with U+FFFD in place of
// each bad sequence.
std::string valide(std::string_view texte);

struct OutilConnu {
  std::string nom;
  std::optional<std::string> detail;
};
using Outils = std::unordered_map<std::string, OutilConnu>;

struct EtatTodo {
  std::vector<Todo> todo;
  bool aTodo = false;
  std::optional<std::string> tache;
  bool operator==(const EtatTodo&) const = default;
};

// What a user's text becomes when it is a command echo: role, text, tool.
struct Commande {
  std::string role, texte;
  std::optional<std::string> outil;
};
// No value: no rule applies. A value without role: the text is a command's
// trace that shows nothing.
std::optional<Commande> commande(std::string_view texte);
// The user's own words without the program's additions; empty when none.
std::string nettoyer(std::string_view texte);

std::string todoTexte(const std::vector<Todo>& todo);
std::optional<int> avancement(const EtatTodo& etat);

// One transcript line (without its line feed); its messages are appended.
void analyserLigne(std::string_view ligne, Outils& outils, EtatTodo& todo, std::vector<MessageChat>& sortie);
// The same through Boost.JSON alone: the reference, and the reading of the
// lines the fast one refuses.
void analyserLigneBoost(std::string_view ligne, Outils& outils, EtatTodo& todo, std::vector<MessageChat>& sortie);

// Bytes as they are appended to a transcript: complete lines are analysed,
// the unfinished last one is kept for the next call.
class Flux {
 public:
  void Ajouter(std::string_view octets, std::vector<MessageChat>& sortie);
  // The file was cut: forget the partial line and the tools, keep the to-do.
  void Recommencer();
  const EtatTodo& Todo() const { return todo_; }

 private:
  std::string reste_;
  Outils outils_;
  EtatTodo todo_;
};

}  // namespace tovani::conversations::detail
