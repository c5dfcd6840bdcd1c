// The box opened by the tool itself: the user's root, and a data folder of
// its own in the temporary folder (no previews nor recipients from here).
#include "depot.h"

#include "boite/boite.h"
#include "systeme/systeme.h"

namespace tovani::outil {

namespace {
constexpr std::string_view dossierBoiteOutil = "tovani-boite";
}

Resultat<Depot> Deposer(const std::filesystem::path& fichier) {
  std::error_code ec;
  const auto temporaire = std::filesystem::temp_directory_path(ec);
  auto boite = boite::Boite::Nouvelle(systeme::DossierTovani(), (ec ? std::filesystem::path(".") : temporaire) / dossierBoiteOutil);
  auto f = boite->Deposer(fichier, "");
  if (!f) return std::unexpected(f.error());
  return Depot{f->Nom, f->Taille};
}

}  // namespace tovani::outil
