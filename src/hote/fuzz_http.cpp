// Request heads as the transport hands them over (method, target, headers,
// body), through both servers' routing, query decoding and handlers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hote/fuzz_banc.h"

namespace {

using tovani::hote::detail::RequeteHTTP;

// "METHOD TARGET\nName: value\n…\n\nbody", cut the way the parser would.
RequeteHTTP lire(std::string_view texte) {
  RequeteHTTP r;
  // Takes the next line and moves `texte` past it. Without a newline the rest is the line, and
  // `texte` ends up empty.
  auto ligne = [&] {
    auto fin = texte.find('\n');
    auto l = texte.substr(0, fin);
    texte = fin == std::string_view::npos ? std::string_view() : texte.substr(fin + 1);
    return l;
  };
  auto premiere = ligne();
  auto espace = premiere.find(' ');
  r.methode = std::string(premiere.substr(0, espace));
  // "GET /a?b=c" gives the method "GET", the path "/a" and the query "b=c". Without a space, the
  // whole line is the method and the path is empty.
  auto cible = espace == std::string_view::npos ? std::string_view() : premiere.substr(espace + 1);
  auto q = cible.find('?');
  r.chemin = std::string(cible.substr(0, q));
  r.cheminBrut = r.chemin;
  if (q != std::string_view::npos) r.requete = std::string(cible.substr(q + 1));
  while (!texte.empty()) {
    auto l = ligne();
    // The blank line ends the headers, and what is left becomes the body.
    if (l.empty()) break;
    auto deux = l.find(':');
    r.entetes.emplace_back(std::string(l.substr(0, deux)),
                           deux == std::string_view::npos ? std::string() : std::string(l.substr(deux + 1)));
  }
  r.corps = std::string(texte);
  r.adresse = "127.0.0.1";
  return r;
}

// A body that would run a long command is routed, not handled.
bool longue(const RequeteHTTP& r) {
  // The body is tried as a phone's message and as a local request, since either router may receive
  // it.
  if (auto m = tovani::LireMessageTelephone(r.corps); m && tovani::hote::fuzz::Longue(m->T)) return true;
  if (auto l = tovani::json::Decoder<tovani::RequeteLocale>(r.corps); l && tovani::hote::fuzz::Longue(l->Commande))
    return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  using namespace tovani::hote;
  // Built on the first input and kept, so what one input changes is still there for the next.
  Hote& h = fuzz::HoteDeFuzz();
  auto& i = Interne(h);
  RequeteHTTP r = lire(std::string_view(reinterpret_cast<const char*>(donnees), taille));
  for (const char* cle : {"jeton", "agent", "nom", "t", ""}) (void)r.Valeur(cle);
  (void)r.Entete("Authorization");
  const bool sauter = longue(r);
  for (auto routeur : {&Hote::Impl::routerTLS, &Hote::Impl::routerLocal}) {
    auto a = (i.*routeur)(r);
    // Routing has already run, even for a long command; just the handler is left out.
    if (sauter || !a.traiter || a.ouvrir) continue;
    // Each route has its own body limit, so the flag and the emptied body go on a copy, and the
    // next router still gets the full request.
    RequeteHTTP copie = r;
    copie.corpsTropGros = copie.corps.size() > a.limiteCorps;
    if (copie.corpsTropGros) copie.corps.clear();
    (void)a.traiter(copie, {});
  }
  return 0;
}
