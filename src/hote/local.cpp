// The routes of the loopback server: the companion tool's commands and the
// desktop page's files, WebSocket and attachments.
#include <openssl/crypto.h>

#include <array>

#include "hote/interne.h"

namespace tovani::hote {

using detail::Aiguillage;
using detail::ReponseHTTP;
using detail::RequeteHTTP;

namespace {

constexpr std::string_view prefixePorteur = "Bearer ";
constexpr std::string_view prefixeSousProtocole = "j.";

bool egalConstant(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// An exact path, or a folder and everything below it.
struct Route {
  std::string_view methode, chemin;
  bool dessous;
  Aiguillage (Hote::Impl::*aiguiller)(const RequeteHTTP&);
};

constexpr std::array<Route, 4> routes{{
    {"POST", "/local", false, &Hote::Impl::routeCommande},
    {"GET", "/terminal/ws", false, &Hote::Impl::routePage},
    {"POST", "/terminal/piece", false, &Hote::Impl::routePiece},
    {"GET", "/terminal/", true, &Hote::Impl::routeWeb},
}};

}  // namespace

ReponseHTTP ecrireTexte(unsigned statut, std::string texte) {
  ReponseHTTP r;
  r.statut = statut;
  r.entetes = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.corps = std::move(texte);
  return r;
}

bool autoriseLocal(const RequeteHTTP& r, std::string_view jeton) {
  if (jeton.empty()) return false;
  std::string attendu(prefixePorteur);
  attendu += jeton;
  return egalConstant(r.Entete("Authorization"), attendu);
}

std::vector<std::string> sousProtocoles(const RequeteHTTP& r) {
  const std::string offerts = r.Entete("Sec-WebSocket-Protocol");
  std::vector<std::string> l;
  std::size_t debut = 0;
  while (!offerts.empty()) {
    const auto virgule = offerts.find(',', debut);
    std::string_view un = std::string_view(offerts).substr(debut, virgule - debut);
    while (!un.empty() && std::isspace(static_cast<unsigned char>(un.front()))) un.remove_prefix(1);
    while (!un.empty() && std::isspace(static_cast<unsigned char>(un.back()))) un.remove_suffix(1);
    l.emplace_back(un);
    if (virgule == std::string::npos) break;
    debut = virgule + 1;
  }
  return l;
}

bool jetonPage(const RequeteHTTP& r, std::string_view jeton) {
  if (autoriseLocal(r, jeton)) return true;
  if (jeton.empty()) return false;
  // Browsers cannot set headers on a WebSocket: the token rides as a subprotocol.
  std::string attendu(prefixeSousProtocole);
  attendu += jeton;
  bool trouve = false;
  for (const auto& un : sousProtocoles(r)) trouve = egalConstant(un, attendu) || trouve;
  return trouve;
}

Aiguillage Hote::Impl::routerLocal(const RequeteHTTP& tete) {
  for (const auto& r : routes) {
    if (tete.methode != r.methode) continue;
    if (r.dessous ? tete.chemin.starts_with(r.chemin) : tete.chemin == r.chemin) return (this->*r.aiguiller)(tete);
  }
  Aiguillage a;
  a.limiteCorps = limiteCorpsOrdinaire;
  a.traiter = [](RequeteHTTP&, std::stop_token) { return ecrireTexte(404, "404 page not found\n"); };
  return a;
}

// POST /local: one command of the companion tool, a hook or the status line.
Aiguillage Hote::Impl::routeCommande(const RequeteHTTP& tete) {
  Aiguillage a;
  const bool autorise = autoriseLocal(tete, h.JetonLocal);
  a.limiteCorps = autorise ? limiteLocal : 0;
  a.traiter = [this, autorise](RequeteHTTP& r, std::stop_token) {
    if (!autorise) return ecrireTexte(401, "jeton");
    auto requete = r.corpsTropGros ? Resultat<RequeteLocale>(echec("trop gros")) : json::Decoder<RequeteLocale>(r.corps);
    if (!requete) return ecrireTexte(400, "requête illisible");
    auto reponse = h.Local(*requete);
    return ecrireTexte(reponse.Ok ? 200 : 422, std::move(reponse.Texte));
  };
  return a;
}

}  // namespace tovani::hote
