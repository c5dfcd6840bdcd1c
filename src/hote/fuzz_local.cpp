// The loopback channel: the companion tool's requests, the desktop page's
// messages, and the page state read back from terminal.json.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "hote/fuzz_banc.h"

namespace {

// Just enough of a page message to leave the long commands out.
struct Tete {
  std::string T;
  std::optional<tovani::RequeteLocale> Requete;
  static constexpr auto champs() {
    using tovani::json::champ;
    return std::tuple{champ("t", &Tete::T), champ("requete", &Tete::Requete)};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani::hote;
  Hote& h = fuzz::HoteDeFuzz();
  static const auto page = std::make_shared<Client>("", true, std::make_shared<fuzz::FausseConnexion>());
  const std::string texte(reinterpret_cast<const char*>(donnees), taille);

  if (auto r = tovani::json::Decoder<tovani::RequeteLocale>(texte); r && !fuzz::Longue(r->Commande)) {
    (void)h.Local(*r);
  }
  auto tete = tovani::json::Decoder<Tete>(texte);
  if (!tete || !tete->Requete || !fuzz::Longue(tete->Requete->Commande)) (void)Interne(h).recuPage(page, texte);

  std::ofstream(h.Config.Dossier / nomFichierTerminal, std::ios::binary | std::ios::trunc) << texte;
  (void)h.EtatTerminal();
  return 0;
}
