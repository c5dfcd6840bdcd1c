// Transcripts are outside input: whatever bytes are appended, in whatever
// pieces, the reader's core must neither crash nor lose its footing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversations/interne.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani::conversations::detail;
  if (taille == 0) return 0;
  // The first byte sets the size of the pieces the rest arrives in.
  const std::size_t morceau = donnees[0] + 1u;
  const std::string_view octets(reinterpret_cast<const char*>(donnees + 1), taille - 1);

  Flux flux;
  std::vector<tovani::MessageChat> sortie;
  for (std::size_t i = 0; i < octets.size(); i += morceau) flux.Ajouter(octets.substr(i, morceau), sortie);
  flux.Recommencer();
  flux.Ajouter(octets, sortie);
  // In place, with the margin a reader's buffer leaves after what it read.
  std::string tampon(octets);
  tampon.append(margeLecture(), '"');
  flux.Recommencer();
  flux.Ajouter(std::string_view(tampon).substr(0, octets.size()), sortie, margeLecture());

  Outils outils;
  EtatTodo todo;
  analyserLigne(octets, outils, todo, sortie);
  (void)commande(octets);
  (void)nettoyer(octets);
  (void)rogner(octets);
  return 0;
}
