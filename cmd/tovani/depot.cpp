// The file box is not part of the tool yet. Once it is: open it with the root
// systeme::DossierTovani() and, as its data folder, "tovani-boite" in the
// system's temporary folder, then Deposer(fichier) with no recipient.
#include "depot.h"

namespace tovani::outil {

Resultat<Depot> Deposer(const std::filesystem::path&) {
  return echec("Tovani n'est pas lancé et le dépôt direct dans la boîte n'est pas encore disponible");
}

}  // namespace tovani::outil
