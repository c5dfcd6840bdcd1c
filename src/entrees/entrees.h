// The phone as touchpad and keyboard: one event at a time ("entree"),
// turned into the desktop's own input. Events wait in one bounded queue and
// are injected in order by one task; moves that pile up are merged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "modeles/modeles.h"

namespace tovani::entrees {

struct Entree {
  std::string T;
  double X = 0, Y = 0, Dx = 0, Dy = 0;
  std::string B;
  bool Bas = false;
  std::string Phase;
  double Echelle = 0;
  std::string Nom, S, Code;
  std::vector<std::string> Mod;
  static constexpr auto champs() {
    using json::champ, json::oe;
    using E = Entree;
    return std::tuple{champ("t", &E::T, oe),       champ("x", &E::X, oe),         champ("y", &E::Y, oe),
                      champ("dx", &E::Dx, oe),     champ("dy", &E::Dy, oe),       champ("b", &E::B, oe),
                      champ("bas", &E::Bas, oe),   champ("phase", &E::Phase, oe), champ("echelle", &E::Echelle, oe),
                      champ("nom", &E::Nom, oe),   champ("s", &E::S, oe),         champ("code", &E::Code, oe),
                      champ("mod", &E::Mod, oe)};
  }
};

struct Rectangle {
  int Gauche = 0, Haut = 0, Largeur = 0, Hauteur = 0;
};

// X keysyms the events use.
namespace touches {
inline constexpr std::uint32_t Retour = 0xff0d, Tab = 0xff09, Espace = 0x20, Effacer = 0xff08, Echap = 0xff1b,
                               Suppr = 0xffff, Gauche = 0xff51, Haut = 0xff52, Droite = 0xff53, Bas = 0xff54,
                               Debut = 0xff50, Fin = 0xff57, PageHaut = 0xff55, PageBas = 0xff56, F1 = 0xffbe,
                               Shift = 0xffe1, Ctrl = 0xffe3, Alt = 0xffe9, Super = 0xffeb, PavePlus = 0xffab,
                               PaveMoins = 0xffad;
}  // namespace touches

// Wheel units per click of the wheel (a notch, as Windows counts them).
inline constexpr int unitesParCran = 120;
inline constexpr double facteurDefilement = 3;
inline constexpr double seuilZoom = 0.05;  // a pinch ending within 5 % of 1 does nothing
inline constexpr std::size_t limiteFile = 512;  // events waiting at most; the next are dropped
// Characters of one "texte" at most: each is a key typed (and perhaps a key
// remapped), so a longer one is dropped rather than typed for minutes.
inline constexpr std::size_t limiteTexte = 4000;

// What the desktop is asked: XTest for real, a record in tests.
class Injecteur {
 public:
  virtual ~Injecteur() = default;
  virtual std::optional<Rectangle> Ecran() = 0;  // the virtual screen; none without a display
  virtual std::optional<std::pair<int, int>> Position() = 0;
  virtual void Placer(int x, int y) = 0;
  virtual void Bouton(int bouton, bool bas) = 0;  // X buttons: 1 left, 2 middle, 3 right, 4–7 the wheels
  virtual void Touche(std::uint32_t keysym, bool bas) = 0;
  virtual void Caractere(char32_t c) = 0;  // pressed and released, whatever key it takes
  virtual void Envoyer() {}                // what is buffered goes to the server
};

// Turns events into the injector's calls; holds the scroll remainders.
class Traducteur {
 public:
  explicit Traducteur(Injecteur& i) : i_(i) {}
  void Appliquer(const Entree& e);
  // Modifiers down in order, the key, modifiers up in reverse.
  void Raccourci(std::uint32_t touche, const std::vector<std::uint32_t>& modificateurs);

 private:
  void defiler(const Entree& e);
  void touche(const std::string& code, const std::vector<std::string>& mod);
  Injecteur& i_;
  double resteH_ = 0, resteV_ = 0;  // fractions of wheel units not yet sent
  int unitesH_ = 0, unitesV_ = 0;   // units not yet a whole click
};

// One decoded event; none when it is not a JSON object of events.
std::optional<Entree> Decoder(std::string_view brut);

// The queue and its one task.
class Entrees {
 public:
  using Montre = std::chrono::steady_clock;
  explicit Entrees(std::unique_ptr<Injecteur> injecteur);
  ~Entrees();
  Entrees(const Entrees&) = delete;
  Entrees& operator=(const Entrees&) = delete;
  // Never waits for the desktop; a malformed event is dropped.
  void Appliquer(std::string_view brut);
  // Called after each event is injected, with when it was received (set before the first event).
  std::function<void(Montre::time_point recu)> Injecte;
  std::size_t Perdus() const;  // dropped because the queue was full

 private:
  struct Attente {
    Entree e;
    Montre::time_point recu;
  };
  void boucle(std::stop_token arret);
  std::unique_ptr<Injecteur> injecteur_;
  Traducteur traducteur_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Attente> file_;
  std::size_t perdus_ = 0;
  std::jthread fil_;
};

// XTest on the display named by DISPLAY, opened at first use and again
// after it is lost.
std::unique_ptr<Injecteur> InjecteurX11();

}  // namespace tovani::entrees
