// The tray's menu, tooltip and notifications wired to the host.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "icone/icone.h"

namespace tovani::hote {
class Hote;
}

namespace tovani::hote_cmd {

// What the menu shows, read each time it opens.
struct EtatMenu {
  std::size_t telephones = 0;
  std::size_t agents = 0;
  std::string code;        // six digits
  std::string jusqua;      // the code's end, "HH:MM"
  bool eveilPossible = false;  // a power manager is there
  bool eveille = false;
  bool demarrage = false;  // starts with the session
};

// What each entry does.
struct ActionsMenu {
  std::function<void()> ouvrir, jumeler, renouveler, eveil, demarrage, dossier, quitter;
};

// The thirteen entries, separators included.
std::vector<icone::Element> MenuPlateau(const EtatMenu& e, const ActionsMenu& a);
std::string LigneTelephones(std::size_t n);
std::string LigneCode(const std::string& code, const std::string& jusqua);
std::string TexteBulle(std::size_t telephones);

// What the tray needs beyond the host, filled by the start-up; an unset
// power manager greys "Rester éveillé".
struct Bureau {
  std::function<bool()> AntiVeille;
  std::function<void(bool)> Regler;
  std::function<bool()> Demarrage;
  std::function<void(bool)> DefinirDemarrage;
  std::function<void()> OuvrirDossier;
};

// Sets the icon's click and menu and the host's SurClients and Notifier.
void BrancherIcone(hote::Hote& h, icone::Icone& i, Bureau bureau);

}  // namespace tovani::hote_cmd
