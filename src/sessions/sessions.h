// The host's live terminals: named programs in pseudo-terminals, each with a
// screen emulator fed everything the program prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "systeme/erreur.h"

namespace tovani::sessions {

using namespace std::chrono_literals;

inline constexpr int colonnesParDefaut = 160;
inline constexpr int lignesParDefaut = 48;
inline constexpr int colonnesMin = 10, lignesMin = 3, colonnesMax = 1000, lignesMax = 500;

// The waits of the manager; tests shorten them.
struct Delais {
  std::chrono::milliseconds fermeture = 3s;     // Fermer waits this long for the end
  std::chrono::milliseconds collage = 150ms;    // after a paste, before Enter
  std::chrono::milliseconds vidange = 200ms;    // after the exit, for the last output
  std::chrono::milliseconds entreTouches = 60ms;
  // One write (a paste with its Enter, keys) may wait this long for the
  // program to take its bytes, and this long for the writes before it.
  std::chrono::milliseconds ecriture = 10s;
  std::chrono::milliseconds tour = 30s;
};

struct Info {
  std::string Nom;
  std::chrono::system_clock::time_point Creee;
  std::string Dossier;
  int Lignes = 0;
  int Colonnes = 0;
  std::string Titre;  // filled only in listings
};

// A run of cells of one row sharing colours and style.
struct Morceau {
  std::string T;
  std::int32_t F = 0;   // colour codes: 0 default, palette p → p + 1, 24-bit c → c + 257
  std::int32_t B = 0;
  std::uint16_t S = 0;  // 1 bold, 2 italic, 4 underline
  bool operator==(const Morceau&) const = default;
};

struct Grille {
  int Colonnes = 0;
  int Lignes = 0;
  int X = 0;
  int Y = 0;
  bool Curseur = false;
  std::vector<std::vector<Morceau>> Rangs;  // one per row; an empty row encodes as null
  bool operator==(const Grille&) const = default;
};

// Compact JSON of the grid, keys in field order, "<", ">" and "&" escaped.
std::string JSON(const Grille& g);

// The bytes of a named key ("Up", "Enter", "C-c"…, or one character).
std::optional<std::string> Sequence(std::string_view nom, bool curseurApplication);

// Every screen change of every session, and every session opened or ended,
// moves this count, so a sender with nothing to do can sleep until something
// changes instead of polling.
std::uint64_t ChangementsEcrans();
// Moves the count without a screen change (a new follower wants its grids).
void SignalerChangement();
// Returns when the count is past `vu` or after `limite`; false when stopped.
bool AttendreChangement(std::uint64_t vu, std::chrono::milliseconds limite, std::stop_token arret);
// The same without a deadline.
bool AttendreChangement(std::uint64_t vu, std::stop_token arret);

namespace detail {
struct Session;
}

// A place in a session's line of writers, taken when a command arrives.
// Writes made on the thread that waited for it, once its turn has come, keep
// the line until it is given back (destroyed): a command's keys and pastes
// land as one unit, after those of every earlier place.
class Tour {
 public:
  Tour() = default;
  Tour(Tour&& t) noexcept;
  Tour& operator=(Tour&& t) noexcept;
  ~Tour();

 private:
  friend class Gestion;
  std::shared_ptr<detail::Session> session_;
  std::uint64_t numero_ = 0;
};

using Lanceur = std::function<Resultat<std::unique_ptr<console::Console>>(const console::Programme&)>;

class Gestion {
 public:
  Gestion();
  ~Gestion();  // closes every session and joins their tasks
  Gestion(const Gestion&) = delete;
  Gestion& operator=(const Gestion&) = delete;

  std::function<void(const std::string& nom)> SurFin;  // once per ended session, no lock held
  Lanceur Lancer = console::Lancer;
  Delais delais;

  Resultat<> Ouvrir(const std::string& nom, std::vector<std::string> commande, std::string dossier,
                    std::vector<std::string> env, int colonnes, int lignes);
  std::vector<Info> Sessions() const;  // oldest first
  bool Existe(const std::string& nom) const;
  // Screen as text, one line feed per row. `changements` receives the
  // session's change count the text belongs to.
  std::optional<std::string> Ecran(const std::string& nom, std::uint64_t* changements = nullptr) const;
  std::optional<Grille> GrilleDe(const std::string& nom, std::uint64_t* changements = nullptr) const;
  // JSON(GrilleDe(nom)), encoded again only when the screen has changed.
  std::optional<std::string> GrilleJSON(const std::string& nom, std::uint64_t* changements = nullptr) const;
  // Grows whenever the screen may have changed (output fed, resize): callers
  // skip a session whose count they have already seen.
  std::optional<std::uint64_t> Changements(const std::string& nom) const;
  // Writes wait for their turn in the session's line (see Tour) and end at
  // the stop token, at the session's close or at their bounds (delais).
  bool Ecrire(const std::string& nom, std::string_view octets, std::stop_token arret = {});
  bool Redimensionner(const std::string& nom, int colonnes, int lignes);
  bool Coller(const std::string& nom, std::string_view texte, bool entree, std::stop_token arret = {});
  bool Touches(const std::string& nom, const std::vector<std::string>& touches, std::stop_token arret = {});
  // A place in the line of `nom` (an empty place when there is no session).
  Tour PrendreTour(const std::string& nom);
  // Waits for the place's turn on this thread; false at the stop token, the
  // session's close or after delais.tour. The writes this thread makes
  // to that session then go without queuing again, until the place is given back.
  bool AttendreTour(Tour& tour, std::stop_token arret = {});
  void Fermer(const std::string& nom);
  void FermerTout();

  struct Etat;

 private:
  std::unique_ptr<Etat> etat_;
};

}  // namespace tovani::sessions
