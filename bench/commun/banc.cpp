/*
 * Sets up the host that a benchmark measures, connects clients to it and tears it down. The caller
 * starts the host returned by NouvelHote itself, because Jumeler and OuvrirPage then read the
 * ports, fingerprint and tokens from it. Failures come back as an error or a null pointer, and the
 * caller decides whether to end the run.
 */
#include "commun/banc.h"

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "modeles/modeles.h"

namespace tovani::banc {

using hote::essai::Connexion;
using hote::essai::Options;

Resultat<std::unique_ptr<hote::Hote>> NouvelHote(const std::string& nom) {
  hote::Configuration config = hote::ConfigurationApp();
  config.Port = 0;
  config.PortLocal = 0;
  config.Nom = nom;
  auto cree = hote::Hote::Nouveau(config);
  if (!cree) return std::unexpected(cree.error());
  (*cree)->Agents->Tests = true;
  return std::move(*cree);
}

Resultat<std::string> Appairer(hote::Hote& h, const std::string& id, const std::string& nom) {
  const Options epinglee{true, h.Identite.Empreinte(), 0};
  auto r = hote::essai::Requete(h.Port(), epinglee, "POST", "/v1/jumelage", {},
                                fmt::format(R"({{"code":"{}","appareil":{{"id":"{}","nom":"{}","modele":"15"}}}})",
                                            h.Jumelage->Code().Code, id, nom));
  auto rep = json::Decoder<ReponseJumelage>(r.corps);
  // A 200 whose body does not decode counts as a failure too.
  if (r.statut != 200 || !rep) return echec(fmt::format("jumelage de {} : {} {}", id, r.statut, r.corps));
  return rep->Jeton;
}

Resultat<std::unique_ptr<Connexion>> Jumeler(hote::Hote& h, const std::string& id, const std::string& nom) {
  auto jeton = Appairer(h, id, nom);
  if (!jeton) return std::unexpected(jeton.error());
  auto c = Connexion::Ouvrir(h.Port(), Options{true, h.Identite.Empreinte(), 0});
  if (!c || !c->Poignee("/v1/ws", {{"Authorization", "Bearer " + *jeton}})) {
    return echec(id + " ne se connecte pas");
  }
  return c;
}

std::unique_ptr<Connexion> OuvrirPage(hote::Hote& h) {
  auto c = Connexion::Ouvrir(h.PortLocal(), Options{false, {}, 0});
  // The local token travels as a second subprotocol, "j." followed by the token.
  if (!c || !c->Poignee("/terminal/ws", {{"Sec-WebSocket-Protocol", "tovani, j." + h.JetonLocal}})) return nullptr;
  return c;
}

std::size_t Attendre(const std::function<std::size_t()>& compter, std::size_t total, std::chrono::milliseconds pas) {
  const auto limite = std::chrono::steady_clock::now() + attentePret;
  for (;;) {
    const std::size_t n = compter();
    // The count is tested before the clock, so a total reached late still succeeds. Only equality
    // ends the wait early: a count above the total runs to the limit.
    if (n == total || std::chrono::steady_clock::now() > limite) return n;
    std::this_thread::sleep_for(pas);
  }
}

void Terminer(std::unique_ptr<hote::Hote>& h, const Dossiers& d) {
  // The host goes first, so that it no longer uses the folder being removed.
  h->Arreter();
  h.reset();
  std::error_code ec;
  fs::remove_all(d.racine, ec);
}

}  // namespace tovani::banc
