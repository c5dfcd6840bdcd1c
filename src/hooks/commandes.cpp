// The command lines Claude Code runs through its shell for the hooks and the
// status line.
#include <array>

#include "hooks/interne.h"

namespace tovani::hooks {

namespace {

// Characters a POSIX shell still interprets inside double quotes.
constexpr std::string_view speciauxGuillemets = "\"\\$`";

// How an installed status command looks, whatever the tool's folder: the bare
// name found on the PATH, or a quoted path on Linux or on Windows.
constexpr std::array<std::string_view, 3> marquesStatut = {
    "tovani statut", "tovani\" statut", "tovani.exe\" statut"};

}  // namespace

std::string Prefixe(const fs::path& outil) {
  std::string prefixe = "\"";
  for (char c : outil.generic_string()) {
    if (speciauxGuillemets.find(c) != std::string_view::npos) prefixe += '\\';
    prefixe += c;
  }
  prefixe += '"';
  return prefixe;
}

std::string commandeHook(std::string_view prefixe, std::string_view evenement) {
  std::string commande(prefixe);
  commande += " hook ";
  commande += evenement;
  return commande;
}

std::string CommandeStatut(std::string_view prefixe, std::string_view precedente) {
  std::string commande(prefixe);
  commande += " statut";
  if (precedente.empty()) return commande;
  // The previous command goes back to the shell in single quotes, where only
  // the quote itself needs care: close, escaped quote, reopen.
  commande += " --suite '";
  for (char c : precedente) {
    if (c == '\'') {
      commande += "'\\''";
    } else {
      commande += c;
    }
  }
  commande += '\'';
  return commande;
}

bool statutEnPlace(std::string_view commande) {
  for (auto marque : marquesStatut) {
    if (commande.find(marque) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace tovani::hooks
