// "appareils.json": the whole list, rewritten atomically at every change.
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "jumelage/interne.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::jumelage::detail {

namespace {

// Mode 0600: the file holds the token hashes, and only its owner may read or write it.
constexpr auto permissionFichier = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

std::optional<std::string> lire(const std::filesystem::path& fichier) {
  auto texte = systeme::LireFichier(fichier);
  if (!texte) return std::nullopt;
  return std::move(*texte);
}

}  // namespace

// An unreadable file and an undecodable one both end as an empty list, with no error reported. The
// next save then replaces the old content, and an empty list also lets the first phone pair
// without an open window.
std::vector<Appareil> Charger(const std::filesystem::path& fichier) {
  auto texte = lire(fichier);
  if (!texte) return {};
  auto liste = json::Decoder<std::vector<Appareil>>(*texte);
  if (!liste) return {};
  return std::move(*liste);
}

std::string TexteAppareils(const std::vector<Appareil>& appareils) {
  json::Ecrivain e(true, 2);
  json::Ecrire(e, appareils);
  return std::string(e.Resultat());
}

// Returns nothing and only logs an error result, so callers cannot tell that a save failed.
void Enregistrer(const std::filesystem::path& fichier, const std::vector<Appareil>& appareils) {
  if (auto r = systeme::EcrireAtomique(fichier, TexteAppareils(appareils), permissionFichier); !r) {
    journal::Log("jumelage : {} non enregistré : {}", fichierAppareils, r.error().message);
  }
}

}  // namespace tovani::jumelage::detail
