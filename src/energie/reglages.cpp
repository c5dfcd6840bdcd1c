// "reglages.json": the anti-sleep switch and the battery threshold.
#include <fstream>
#include <iterator>

#include "energie/interne.h"
#include "systeme/systeme.h"

namespace tovani::energie::detail {

namespace {

constexpr auto permissionReglages = fs::perms::owner_read | fs::perms::owner_write;

}  // namespace

std::optional<std::string> LireFichier(const fs::path& fichier) {
  auto texte = systeme::LireFichier(fichier);
  if (!texte) return std::nullopt;
  return std::move(*texte);
}

// A missing file and one that cannot be decoded both give a default Reglages. One wrong type is
// enough: "oui" for antiVeille discards a seuilArret of 20 as well.
Reglages LireReglages(const fs::path& fichier) {
  auto texte = LireFichier(fichier);
  if (!texte) return {};
  auto r = json::Decoder<Reglages>(*texte);
  if (!r) return {};
  // Zero counts as unset. Other values pass unbounded, so a saved 80 stays 80.
  if (r->SeuilArret == 0) r->SeuilArret = seuilParDefaut;
  return *r;
}

Resultat<> EcrireReglages(const fs::path& fichier, const Reglages& r) {
  return systeme::EcrireAtomique(fichier, json::Encoder(r), permissionReglages);
}

}  // namespace tovani::energie::detail
