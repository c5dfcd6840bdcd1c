// The routes of the TLS server, as plain functions over requests.
#include <condition_variable>
#include <limits>
#include <variant>

#include "boite/transfert.h"
#include "hote/interne.h"
#include "systeme/taches.h"

namespace tovani::hote {

using detail::Aiguillage;
using detail::ReponseHTTP;
using detail::RequeteHTTP;

namespace {

struct Erreur {
  std::string erreur;
  static constexpr auto champs() { return std::tuple{json::champ("erreur", &Erreur::erreur)}; }
};

ReponseHTTP introuvable() { return ecrireJSON(404, Erreur{"introuvable"}); }
ReponseHTTP sansJeton() { return ecrireJSON(401, Erreur{"jeton"}); }

Aiguillage reponse(std::function<ReponseHTTP()> f, std::size_t limite = limiteCorpsOrdinaire) {
  Aiguillage a;
  a.limiteCorps = limite;
  a.traiter = [f = std::move(f)](RequeteHTTP&, std::stop_token) { return f(); };
  return a;
}

// The first "ok" or "erreur" a request produces, waited for on the caller's thread.
struct Collecteur {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<tovani::MessageHote> reponse;

  void Garder(const tovani::MessageHote& m) {
    const std::string t = m.Type();
    if (t != "ok" && t != "erreur") return;
    std::lock_guard verrou(mu);
    if (reponse) return;
    reponse = m;
    cv.notify_all();
  }
};

namespace transfert = boite::transfert;

// A buffered answer of the box (no file bytes in it); the server sets the length.
ReponseHTTP versHTTP(const transfert::Reponse& r) {
  ReponseHTTP h;
  h.statut = r.statut;
  for (const auto& [nom, valeur] : r.entetes) {
    if (nom != "Content-Length") h.entetes.emplace_back(nom, valeur);
  }
  for (const auto& s : r.corps) h.corps += s.texte;
  return h;
}

// The upload's body goes to the partial file as it arrives.
class Televersement final : public detail::PuitsCorps {
 public:
  explicit Televersement(std::unique_ptr<transfert::Televersement> t) : t_(std::move(t)) {}
  bool Ecrire(std::string_view morceau) override { return t_->Ecrire(morceau); }
  ReponseHTTP Finir(Fin) override { return versHTTP(t_->Finir()); }

 private:
  std::unique_ptr<transfert::Televersement> t_;
};

}  // namespace

// Below "/v1/fichiers/", the device already known: the probe, the upload,
// previews and the refused methods. Downloads stream from the server itself.
Aiguillage Hote::Impl::routeFichier(const RequeteHTTP& tete) {
  constexpr std::string_view prefixe = "/v1/fichiers/";
  const std::string reste = tete.chemin.substr(prefixe.size());
  boite::Boite& b = *h.Boite;
  if (tete.methode == "HEAD") {
    return reponse([&b, reste, q = tete.requete] { return versHTTP(transfert::Sonder(b, reste, q)); });
  }
  if (tete.methode == "PUT") {
    Aiguillage a;
    a.limiteCorps = std::numeric_limits<std::size_t>::max();
    a.traiter = [](RequeteHTTP&, std::stop_token) { return versHTTP(transfert::Erreur(400, "requete")); };
    a.ouvrir = [&b, reste](const RequeteHTTP& r, std::stop_token) -> detail::Ouverture {
      auto debut = transfert::Televersement::Commencer(b, reste, r.requete);
      if (auto* refus = std::get_if<transfert::Reponse>(&debut)) return versHTTP(*refus);
      return std::make_shared<Televersement>(std::move(std::get<1>(debut)));
    };
    return a;
  }
  if (tete.methode != "GET") return reponse([] { return versHTTP(transfert::MethodeRefusee()); });
  const auto cible = transfert::LireCible(reste);
  if (cible.apercu) return reponse([&b, id = cible.id] { return versHTTP(transfert::Apercu(b, id)); });
  return reponse(introuvable);
}

ReponseHTTP ecrireJSON(unsigned statut, std::string corps) {
  if (corps.empty()) corps = "{}";
  ReponseHTTP r;
  r.statut = statut;
  r.entetes = {{"Content-Type", "application/json; charset=utf-8"}};
  r.corps = std::move(corps);
  return r;
}

std::optional<jumelage::Appareil> Hote::Impl::appareil(const RequeteHTTP& r) const {
  const std::string entete = r.Entete("Authorization");
  constexpr std::string_view prefixe = "Bearer ";
  if (entete.size() < prefixe.size() || entete.compare(0, prefixe.size(), prefixe) != 0) return std::nullopt;
  std::string_view jeton(entete);
  jeton.remove_prefix(prefixe.size());
  while (!jeton.empty() && std::isspace(static_cast<unsigned char>(jeton.front()))) jeton.remove_prefix(1);
  while (!jeton.empty() && std::isspace(static_cast<unsigned char>(jeton.back()))) jeton.remove_suffix(1);
  if (jeton.empty()) return std::nullopt;
  return h.Jumelage->AppareilPourJeton(jeton);
}

Aiguillage Hote::Impl::routerTLS(const RequeteHTTP& tete) {
  const std::string& m = tete.methode;
  const std::string& p = tete.chemin;

  if (m == "POST" && p == "/v1/jumelage") {
    Aiguillage a;
    a.limiteCorps = jumelage::limiteCorps;
    a.traiter = [this](RequeteHTTP& r, std::stop_token) {
      // An oversized body is answered as one, without reading it.
      std::string corps = r.corpsTropGros ? std::string(jumelage::limiteCorps + 1, ' ') : std::move(r.corps);
      HoteJumele hj{h.Identite.HostID, h.Config.Nom, std::string(systemeHote), h.Identite.Empreinte(), std::nullopt};
      if (h.Tailscale) hj.Tailscale = h.Tailscale();
      auto rep = jumelage::RepondreJumelage(corps, *h.Jumelage, hj);
      return ecrireJSON(static_cast<unsigned>(rep.Statut), rep.Corps);
    };
    return a;
  }

  const bool fichiersSousArbre = p.starts_with("/v1/fichiers/");
  const bool protege = (m == "GET" && (p == "/v1/ws" || p == "/v1/etat" || p == "/v1/fichiers")) ||
                       (m == "POST" && p == "/v1/action") || fichiersSousArbre;
  if (!protege) return reponse(introuvable);

  auto qui = appareil(tete);
  if (!qui) {
    if (m == "POST" && p == "/v1/action") {
      return reponse([] { return ecrireJSON(401, MsgErreur("jeton")); });
    }
    return reponse(sansJeton);
  }

  if (p == "/v1/ws") {
    Aiguillage a;
    a.websocket = [this, id = qui->ID](const RequeteHTTP&, std::shared_ptr<detail::ConnexionWS> lien) {
      return servir(std::make_shared<Client>(id, false, std::move(lien)));
    };
    // Not a WebSocket request: the upgrade is refused.
    a.traiter = [](RequeteHTTP&, std::stop_token) {
      ReponseHTTP r;
      r.statut = 400;
      r.entetes = {{"Content-Type", "text/plain; charset=utf-8"}};
      r.corps = "Bad Request";
      return r;
    };
    return a;
  }
  if (p == "/v1/etat") return reponse([this] { return ecrireJSON(200, h.MessageHote()); });
  if (p == "/v1/fichiers") return reponse([this] { return ecrireJSON(200, fichiers()); });
  if (fichiersSousArbre) return routeFichier(tete);

  // POST /v1/action: one message, its first reply within 15 seconds.
  Aiguillage a;
  a.limiteCorps = limiteAction;
  a.traiter = [this](RequeteHTTP& r, std::stop_token arret) {
    auto message = r.corpsTropGros ? Resultat<MessageTelephone>(echec("trop gros")) : LireMessageTelephone(r.corps);
    if (!message) return ecrireJSON(400, MsgErreur("Message illisible"));
    auto collecteur = std::make_shared<Collecteur>();
    h.Recu(nullptr, [collecteur](const tovani::MessageHote& m) { collecteur->Garder(m); }, *message);
    std::unique_lock verrou(collecteur->mu);
    collecteur->cv.wait_for(verrou, arret, h.delais.action, [&] { return collecteur->reponse.has_value(); });
    if (!collecteur->reponse) return ecrireJSON(200, MsgErreur("Pas de réponse de l'ordinateur", message->D()));
    return ecrireJSON(collecteur->reponse->Type() == "erreur" ? 422 : 200, *collecteur->reponse);
  };
  return a;
}

}  // namespace tovani::hote
