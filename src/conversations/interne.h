// The reader's pure core: bytes → lines → messages and to-do state. Shared by
// the reader, its tests, the fuzz target and the benchmark.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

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
// The same, cut where it lies.
std::string couper(std::string&& texte, std::size_t n);
// Without the Unicode white space at both ends.
std::string_view rogner(std::string_view texte);
// The text as it stands when it is valid UTF-8, else with U+FFFD in place of
// each bad sequence.
std::string valide(std::string_view texte);

struct OutilConnu {
  std::string nom;
  std::optional<std::string> detail;
};
// Tools are looked up by a view into the line being read, without a copy.
struct HachageTexte {
  using is_transparent = void;
  std::size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
};
using Outils = boost::unordered_flat_map<std::string, OutilConnu, HachageTexte, std::equal_to<>>;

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

// What the pass that finds a line's end saw of its bytes: enough to tell
// whether the fast reading may take the line without looking at it again.
struct Apercu {
  std::size_t ouvrants = 0;  // '{' and '['
  bool doute = false;        // a backslash not followed by one of " \ / b f n r t
};
// The first line feed in octets from debut (npos when none), what the bytes
// before it hold added to `apercu`.
std::size_t finDeLigne(std::string_view octets, std::size_t debut, Apercu& apercu);

// One transcript line (without its line feed); its messages are appended.
// `lisibles`: how many bytes may be read from the line's start, the line
// included; with enough of them after it, the line is read in place.
// `apercu`: what finDeLigne saw of exactly this line.
void analyserLigne(std::string_view ligne, std::size_t lisibles, const Apercu& apercu, Outils& outils,
                   EtatTodo& todo, std::vector<MessageChat>& sortie);
void analyserLigne(std::string_view ligne, std::size_t lisibles, Outils& outils, EtatTodo& todo,
                   std::vector<MessageChat>& sortie);
inline void analyserLigne(std::string_view ligne, Outils& outils, EtatTodo& todo, std::vector<MessageChat>& sortie) {
  analyserLigne(ligne, ligne.size(), outils, todo, sortie);
}
// What a buffer needs readable after its last byte for its lines to be read
// in place.
std::size_t margeLecture();
// The same through Boost.JSON alone: the reference, and the reading of the
// lines the fast one refuses.
void analyserLigneBoost(std::string_view ligne, Outils& outils, EtatTodo& todo, std::vector<MessageChat>& sortie);

// Bytes as they are appended to a transcript: complete lines are analysed,
// the unfinished last one is kept for the next call.
class Flux {
 public:
  // `apres`: bytes readable past the end of `octets`, which then need no copy
  // when there are margeLecture() of them.
  void Ajouter(std::string_view octets, std::vector<MessageChat>& sortie, std::size_t apres = 0);
  // The file was cut: forget the partial line and the tools, keep the to-do.
  void Recommencer();
  const EtatTodo& Todo() const { return todo_; }

 private:
  std::string reste_;
  Outils outils_;
  EtatTodo todo_;
};

}  // namespace tovani::conversations::detail
