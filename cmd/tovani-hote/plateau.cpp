/*
 * Turns counts, a pairing code and a few flags into the tray's French texts and menu, and connects
 * the icon and the host through callbacks. When the menu is asked for, BrancherIcone's handler
 * opens pairing, takes a snapshot of the state into EtatMenu, pairs it with the actions and hands
 * both to MenuPlateau. In the other direction, the host's client count and notifications flow to
 * the icon. The text and menu builders keep no state, so they can be tested without a host or an
 * icon.
 */
#include "plateau.h"

#include <fmt/format.h>

#include "hote/hote.h"

namespace tovani::hote_cmd {

namespace {

constexpr std::string_view blancs = " \t\r\n";

// Trims both ends and keeps inner blanks: " a b\n" gives "a b". Text made only of blanks gives an
// empty string, and past that test the last non-blank is sure to exist.
std::string sansBlancs(const std::string& s) {
  const auto debut = s.find_first_not_of(blancs);
  if (debut == std::string::npos) return {};
  return s.substr(debut, s.find_last_not_of(blancs) - debut + 1);
}

}  // namespace

std::string LigneTelephones(std::size_t n) {
  if (n == 1) return "1 téléphone connecté";
  if (n > 1) return fmt::format("{} téléphones connectés", n);
  return "Aucun téléphone connecté";
}

std::string LigneCode(const std::string& code, const std::string& jusqua) {
  // Capped at the code's length, because substr throws when it starts past the end. "123456" is
  // shown as "123 456".
  const std::size_t moitie = std::min<std::size_t>(3, code.size());
  return "Code de jumelage : " + code.substr(0, moitie) + " " + code.substr(moitie) + " (jusqu'à " + jusqua + ")";
}

std::string TexteBulle(std::size_t telephones) {
  if (telephones == 0) return "Tovani : aucun téléphone connecté";
  return fmt::format("Tovani : {} téléphone(s) connecté(s)", telephones);
}

// Each entry is title, greyed, checked, action, and an empty one is a separator. The tests find
// entries by position, so adding or moving one means updating them.
std::vector<icone::Element> MenuPlateau(const EtatMenu& e, const ActionsMenu& a) {
  using icone::Element;
  return {
      {"Ouvrir Tovani Terminal", false, false, a.ouvrir},
      {},
      {LigneTelephones(e.telephones), true, false, {}},
      {fmt::format("{} agent(s) ouvert(s)", e.agents), true, false, {}},
      {LigneCode(e.code, e.jusqua), true, false, {}},
      {"Relier un iPhone (QR code)…", false, false, a.jumeler},
      {"Nouveau code de jumelage", false, false, a.renouveler},
      {},
      {"Rester éveillé", !e.eveilPossible, e.eveilPossible && e.eveille, a.eveil},
      // This system's word for what starts the host.
      {"Démarrer avec la session", false, e.demarrage, a.demarrage},
      {"Ouvrir le dossier Tovani", false, false, a.dossier},
      {},
      {"Quitter Tovani (ferme les agents)", false, false, a.quitter},
  };
}

// The callbacks keep references to h and i, so both must outlive any call made through them. The
// bureau is captured by value, so the caller's own may go away.
void BrancherIcone(hote::Hote& h, icone::Icone& i, Bureau bureau) {
  const auto ouvrir = [&h](const std::string& agent) {
    // Tested at each call, so OuvrirTerminal may be set after the wiring.
    if (h.OuvrirTerminal) h.OuvrirTerminal(agent);
  };
  i.Clic = [ouvrir] { ouvrir(""); };
  i.Menu = [&h, &i, ouvrir, bureau] {
    // The code shown must be accepted for a while: the menu opens the window.
    h.Jumelage->Ouvrir();
    const auto code = h.Jumelage->Code();
    EtatMenu e;
    e.telephones = h.NombreClients();
    e.agents = h.Agents->Liste().size();
    e.code = code.Code;
    e.jusqua = code.Fin.HeureLocale();
    // The entry needs both the reading and the setting function; without either it is greyed and
    // gets no action.
    e.eveilPossible = bureau.AntiVeille && bureau.Regler;
    e.eveille = e.eveilPossible && bureau.AntiVeille();
    // Calling an empty std::function throws, hence the test before the call.
    e.demarrage = bureau.Demarrage && bureau.Demarrage();
    ActionsMenu a;
    a.ouvrir = [ouvrir] { ouvrir(""); };
    a.jumeler = [ouvrir] { ouvrir(":jumeler"); };
    a.renouveler = [&h] { h.Jumelage->Renouveler(); };
    // The click asks for the opposite of what the menu showed: if it was checked, Regler receives
    // false, even if the state changed while the menu was open.
    if (e.eveilPossible) a.eveil = [bureau, actif = e.eveille] { bureau.Regler(!actif); };
    if (bureau.DefinirDemarrage) a.demarrage = [bureau, actif = e.demarrage] { bureau.DefinirDemarrage(!actif); };
    a.dossier = bureau.OuvrirDossier;
    a.quitter = [&i] { i.Quitter(); };
    return MenuPlateau(e, a);
  };
  h.SurClients = [&i](std::size_t n) { i.Bulle(TexteBulle(n)); };
  h.Notifier = [&i](const std::string& titre, const std::string& texte) {
    i.Notifier(sansBlancs(titre), sansBlancs(texte));
  };
}

}  // namespace tovani::hote_cmd
