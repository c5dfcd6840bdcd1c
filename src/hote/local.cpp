// The routes of the loopback server: the companion tool's commands and the
// desktop page's files, WebSocket and attachments.
#include <openssl/crypto.h>

#include <algorithm>
#include <array>

#include "hote/interne.h"

namespace tovani::hote {

using detail::Aiguillage;
using detail::ReponseHTTP;
using detail::RequeteHTTP;

namespace {

constexpr std::string_view prefixePorteur = "Bearer ";
constexpr std::string_view prefixeSousProtocole = "j.";
// The names this machine answers to on the loopback listener.
constexpr std::array<std::string_view, 3> nomsBoucle{"127.0.0.1", "localhost", "[::1]"};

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

bool hoteBoucle(std::string_view hote, int port) {
  std::string h(hote);
  for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Built by appending: g++ 12 at -O3 warns falsely on a prefix "+".
  std::string suffixe(1, ':');
  suffixe += std::to_string(port);
  if (port <= 0 || !h.ends_with(suffixe)) return false;
  h.resize(h.size() - suffixe.size());
  return std::find(nomsBoucle.begin(), nomsBoucle.end(), h) != nomsBoucle.end();
}

bool origineBoucle(std::string_view origine) {
  if (origine.empty()) return true;
  std::string o(origine);
  for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto schema = o.find("://");
  if (schema == std::string::npos || (o.substr(0, schema) != "http" && o.substr(0, schema) != "https")) return false;
  o.erase(0, schema + 3);
  const auto deux = o.rfind(':');
  if (deux == std::string::npos || deux + 1 == o.size()) return false;
  const std::string port = o.substr(deux + 1);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  o.resize(deux);
  return std::find(nomsBoucle.begin(), nomsBoucle.end(), o) != nomsBoucle.end();
}

bool Hote::Impl::hoteLocal(const RequeteHTTP& r) const {
  int p;
  {
    std::lock_guard verrou(mu);
    p = portLocal;
  }
  return hoteBoucle(r.Entete("Host"), p);
}

Aiguillage Hote::Impl::routerLocal(const RequeteHTTP& tete) {
  Aiguillage a;
  // A page of another site that had its name point here (DNS rebinding)
  // still names its own site: it reaches nothing.
  if (!hoteLocal(tete)) {
    a.immediate = ecrireTexte(403, "hôte");
    return a;
  }
  for (const auto& r : routes) {
    if (tete.methode != r.methode) continue;
    if (r.dessous ? tete.chemin.starts_with(r.chemin) : tete.chemin == r.chemin) return (this->*r.aiguiller)(tete);
  }
  a.immediate = ecrireTexte(404, "404 page not found\n");
  return a;
}

// POST /local: one command of the companion tool, a hook or the status line.
// A question an agent asks may wait half an hour: it holds no thread.
Aiguillage Hote::Impl::routeCommande(const RequeteHTTP& tete) {
  Aiguillage a;
  if (!autoriseLocal(tete, h.JetonLocal)) {
    a.immediate = ecrireTexte(401, "jeton");
    return a;
  }
  a.authentifie = true;
  a.limiteCorps = limiteLocal;
  a.commencer = [this](RequeteHTTP& r, detail::Repondre repondre) {
    auto requete = r.corpsTropGros ? Resultat<RequeteLocale>(echec("trop gros")) : json::Decoder<RequeteLocale>(r.corps);
    if (!requete) return repondre(ecrireTexte(400, "requête illisible"));
    h.LocalPuis(*requete, [repondre = std::move(repondre)](agents::ReponseLocale reponse) {
      repondre(ecrireTexte(reponse.Ok ? 200 : 422, std::move(reponse.Texte)));
    });
  };
  return a;
}

}  // namespace tovani::hote
