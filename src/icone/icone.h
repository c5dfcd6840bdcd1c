// The host's presence on the desktop: one icon in the panel's tray with its
// tooltip, a left-click action and a menu built when it opens; desktop
// notifications; and message boxes for start-up errors and notices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::icone {

// One menu entry; an empty title makes a separator.
struct Element {
  std::string Titre;
  bool Grise = false;
  bool Coche = false;
  std::function<void()> Action;  // may be empty
};

// What the tray shows at most, in code points.
inline constexpr std::size_t longueurBulle = 127;
inline constexpr std::size_t longueurTitre = 63;
inline constexpr std::size_t longueurTexte = 255;

// text cut to at most n code points.
std::string Couper(std::string_view texte, std::size_t n);

class Icone {
 public:
  Icone();
  ~Icone();  // waits for the actions still running
  Icone(const Icone&) = delete;
  Icone& operator=(const Icone&) = delete;

  // Set before Lancer.
  std::function<std::vector<Element>()> Menu;  // called each time the menu opens
  std::function<void()> Clic;                  // left click
  std::vector<std::uint8_t> PNG;               // the icon's image

  // Shows the icon and serves it on the calling thread until Quitter; an
  // error at once when there is no session bus. Without a panel that shows
  // icons it still runs (notifications, Quitter) and shows the icon when
  // one appears.
  Resultat<> Lancer(const std::string& bulle);
  // From any thread.
  void Bulle(const std::string& texte);
  void Notifier(const std::string& titre, const std::string& texte);  // not shown before Lancer
  void Quitter();                                                   // nothing before Lancer
  // Whether a panel took the icon (for the log).
  bool Affichee() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A message for the user, on standard error and in a modal dialog until
// closed when a display opens, else as an urgent notification when the
// desktop has a notification service. Called from one thread (the start-up's).
void Message(const std::string& titre, const std::string& texte);

}  // namespace tovani::icone
