// What Claude Code writes in a user's turn when the user ran a slash command
// or a shell line ("!ls"): tags around the command and its output.
#include <array>
#include <optional>
#include <string>

#include "conversations/interne.h"

namespace tovani::conversations::detail {

namespace {

// A tag's opening and closing forms, written once.
struct Balise {
  std::string_view ouvre, ferme;
};
constexpr Balise nomCommande{"<command-name>", "</command-name>"};
constexpr Balise argumentsCommande{"<command-args>", "</command-args>"};
constexpr Balise sortieCommande{"<local-command-stdout>", "</local-command-stdout>"};
constexpr Balise erreurCommande{"<local-command-stderr>", "</local-command-stderr>"};
constexpr Balise entreeShell{"<bash-input>", "</bash-input>"};
constexpr Balise sortieDuShell{"<bash-stdout>", "</bash-stdout>"};
constexpr Balise erreurShell{"<bash-stderr>", "</bash-stderr>"};

// The trimmed text between the first opening tag and the first closing one
// after it; none unless both are there.
std::optional<std::string_view> balise(std::string_view texte, Balise b) {
  const auto& [ouvre, ferme] = b;
  const auto debut = texte.find(ouvre);
  if (debut == std::string_view::npos) return std::nullopt;
  const auto contenu = debut + ouvre.size();
  const auto fin = texte.find(ferme, contenu);
  if (fin == std::string_view::npos) return std::nullopt;
  return rogner(texte.substr(contenu, fin - contenu));
}

constexpr std::string_view utilisateur = "utilisateur";
constexpr std::string_view resultat = "resultat";

std::optional<Commande> nomDeCommande(std::string_view texte) {
  auto nom = balise(texte, nomCommande);
  if (!nom) return std::nullopt;
  std::string t(*nom);
  if (auto args = balise(texte, argumentsCommande); args && !args->empty()) t.append(" ").append(*args);
  return Commande{std::string(utilisateur), std::move(t), std::nullopt};
}

std::optional<Commande> sortieLocale(std::string_view texte, Balise nom) {
  auto sortie = balise(texte, nom);
  if (!sortie || sortie->empty()) return std::nullopt;
  return Commande{std::string(resultat), couper(*sortie, longueurSortie), "Commande"};
}

std::optional<Commande> sortieStandard(std::string_view texte) {
  return sortieLocale(texte, sortieCommande);
}
std::optional<Commande> erreurStandard(std::string_view texte) {
  return sortieLocale(texte, erreurCommande);
}

std::optional<Commande> ligneShell(std::string_view texte) {
  auto ligne = balise(texte, entreeShell);
  if (!ligne) return std::nullopt;
  return Commande{std::string(utilisateur), std::string("!").append(*ligne), std::nullopt};
}

std::optional<Commande> sortieShell(std::string_view texte) {
  auto sortie = balise(texte, sortieDuShell);
  if (!sortie) return std::nullopt;
  std::string t(*sortie);
  if (auto erreur = balise(texte, erreurShell); erreur && !erreur->empty()) {
    if (!t.empty()) t += '\n';
    t += *erreur;
  }
  // A silent shell line leaves only its empty tags: nothing worth showing.
  if (t.empty()) return Commande{};
  return Commande{std::string(resultat), couper(std::move(t), longueurSortie), "Bash"};
}

// Tried in this order; the first that matches wins.
constexpr std::array regles{nomDeCommande, sortieStandard, erreurStandard, ligneShell, sortieShell};

constexpr std::array<std::string_view, 3> ajoutsDuProgramme{"<command-name>", "<local-command", "Caveat:"};
constexpr std::string_view rappelOuvre = "<system-reminder>";
constexpr std::string_view rappelFerme = "</system-reminder>";

}  // namespace

std::optional<Commande> commande(std::string_view texte) {
  for (auto regle : regles) {
    if (auto c = regle(texte)) return c;
  }
  return std::nullopt;
}

std::string nettoyer(std::string_view texte) {
  for (auto debut : ajoutsDuProgramme) {
    if (texte.starts_with(debut)) return {};
  }
  if (texte.find(rappelOuvre) == std::string_view::npos) return std::string(rogner(texte));
  std::string t(texte);
  // From the start each time: a removal may join two halves into a new marker.
  for (auto i = t.find(rappelOuvre); i != std::string::npos; i = t.find(rappelOuvre)) {
    const auto fin = t.find(rappelFerme, i + rappelOuvre.size());
    if (fin == std::string::npos) break;
    t.erase(i, fin + rappelFerme.size() - i);
  }
  return std::string(rogner(t));
}

}  // namespace tovani::conversations::detail
