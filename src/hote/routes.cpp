// The routes of the TLS server, as plain functions over requests.
#include <condition_variable>
#include <limits>
#include <utility>
#include <variant>

#include "boite/boite.h"
#include "boite/transfert.h"
#include "hote/interne.h"
#include "systeme/systeme.h"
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
  a.authentifie = true;  // only ever built for a known phone
  a.traiter = [f = std::move(f)](RequeteHTTP&, std::stop_token) { return f(); };
  return a;
}

// Known from the head alone: answered on the spot, without a worker.
Aiguillage aussitot(ReponseHTTP r) {
  Aiguillage a;
  a.immediate = std::move(r);
  return a;
}

// The first "ok" or "erreur" a request produces, or the deadline's answer,
// whichever comes first; the HTTP answer goes out then.
struct Collecteur {
  std::mutex mu;
  detail::Repondre repondre;  // emptied once used
  std::uint64_t echeance = 0;

  // The HTTP answer, once.
  detail::Repondre prendre() {
    std::lock_guard verrou(mu);
    return std::exchange(repondre, {});
  }
};

ReponseHTTP versHTTP(const tovani::MessageHote& m) { return ecrireJSON(m.Type() == "erreur" ? 422 : 200, m); }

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

// A download's body: each segment's text, then its bytes of the file, read
// block by block; the transfer log's end line once the body is let go,
// whether the phone read it all or not.
class EnvoiFichier final : public detail::SourceCorps {
 public:
  EnvoiFichier(boite::Boite& b, std::string id, boite::Lecture lecture, std::vector<transfert::Segment> segments,
               std::chrono::steady_clock::time_point debut)
      : b_(b), id_(std::move(id)), lecture_(std::move(lecture)), segments_(std::move(segments)), debut_(debut) {}
  ~EnvoiFichier() override { b_.Journal(transfert::LigneFin(id_, std::chrono::steady_clock::now() - debut_)); }

  std::int64_t Lire(char* tampon, std::size_t n) override {
    std::size_t plein = 0;
    while (plein < n && k_ < segments_.size()) {
      const auto& s = segments_[k_];
      if (dans_ < s.texte.size()) {
        const std::size_t m = std::min(n - plein, s.texte.size() - static_cast<std::size_t>(dans_));
        std::copy_n(s.texte.data() + dans_, m, tampon + plein);
        plein += m;
        dans_ += m;
        continue;
      }
      const std::uint64_t fait = dans_ - s.texte.size();
      if (fait >= s.longueur) {
        ++k_;
        dans_ = 0;
        continue;
      }
      const auto voulu = static_cast<std::size_t>(std::min<std::uint64_t>(n - plein, s.longueur - fait));
      auto lu = lecture_.Lire(tampon + plein, voulu, s.debut + fait);
      if (!lu) return -1;
      if (*lu == 0) break;  // shorter than when it was opened
      plein += *lu;
      dans_ += *lu;
    }
    return static_cast<std::int64_t>(plein);
  }

 private:
  boite::Boite& b_;
  const std::string id_;
  boite::Lecture lecture_;
  const std::vector<transfert::Segment> segments_;
  const std::chrono::steady_clock::time_point debut_;
  std::size_t k_ = 0;      // segment being sent
  std::uint64_t dans_ = 0;  // bytes of it sent, its text first
};

// GET "/v1/fichiers/<id>": the file, whole, in ranges or not at all (304,
// 412, 416), streamed from disk.
ReponseHTTP telecharger(boite::Boite& b, const std::string& id, const RequeteHTTP& r) {
  auto trouve = b.Chemin(id);
  if (!trouve) return versHTTP(transfert::Erreur(404, "introuvable"));
  auto lecture = boite::Lecture::Ouvrir(trouve->chemin);
  if (!lecture) return versHTTP(transfert::Erreur(404, "introuvable"));
  const auto debut = std::chrono::steady_clock::now();
  const std::string range = r.Entete("Range");
  b.Journal(transfert::LigneDebut(id, range));
  const transfert::DemandeTelechargement d{r.methode, range, r.Entete("If-Modified-Since"),
                                           r.Entete("If-Unmodified-Since"), r.Entete("If-Range")};
  auto rep = transfert::Telecharger(d, lecture->Taille(), lecture->Modifie(), trouve->f.Type, systeme::Hex(12));
  ReponseHTTP h = versHTTP(transfert::Reponse{rep.statut, rep.entetes, {}});
  for (const auto& s : rep.corps) h.longueur += s.texte.size() + s.longueur;
  if (h.longueur == 0) {
    b.Journal(transfert::LigneFin(id, std::chrono::steady_clock::now() - debut));
    return h;
  }
  h.source = std::make_shared<EnvoiFichier>(b, id, std::move(*lecture), std::move(rep.corps), debut);
  return h;
}

// The still-encoded rest of the path after "/v1/fichiers/": past its third
// slash, since an encoded slash is no separator.
std::string resteBrut(const std::string& brut) {
  std::size_t i = 0;
  for (int barres = 0; barres < 3 && i != std::string::npos; ++barres) {
    i = brut.find('/', i);
    if (i != std::string::npos) ++i;
  }
  return i == std::string::npos ? std::string() : brut.substr(i);
}

}  // namespace

// Below "/v1/fichiers/", the device already known: the probe, the upload,
// previews, downloads and the refused methods.
Aiguillage Hote::Impl::routeFichier(const RequeteHTTP& tete) {
  constexpr std::string_view prefixe = "/v1/fichiers/";
  const std::string reste = tete.chemin.substr(prefixe.size());
  boite::Boite& b = *h.Boite;
  // Names are decoded once, by NomRecu: "%252F" stays "%2F", never a slash.
  const std::string nomBrut = resteBrut(tete.cheminBrut);
  if (tete.methode == "HEAD") {
    return reponse([&b, nomBrut, q = tete.requete] { return versHTTP(transfert::Sonder(b, nomBrut, q)); });
  }
  if (tete.methode == "PUT") {
    Aiguillage a;
    a.authentifie = true;  // only ever built for a known phone
    a.limiteCorps = std::numeric_limits<std::size_t>::max();
    a.traiter = [](RequeteHTTP&, std::stop_token) { return versHTTP(transfert::Erreur(400, "requete")); };
    a.ouvrir = [&b, nomBrut](const RequeteHTTP& r, std::stop_token) -> detail::Ouverture {
      auto debut = transfert::Televersement::Commencer(b, nomBrut, r.requete);
      if (auto* refus = std::get_if<transfert::Reponse>(&debut)) return versHTTP(*refus);
      return std::make_shared<Televersement>(std::move(std::get<1>(debut)));
    };
    return a;
  }
  if (tete.methode != "GET") return reponse([] { return versHTTP(transfert::MethodeRefusee()); });
  const auto cible = transfert::LireCible(reste);
  if (cible.apercu) return reponse([&b, id = cible.id] { return versHTTP(transfert::Apercu(b, id)); });
  Aiguillage a;
  a.authentifie = true;  // only ever built for a known phone
  a.limiteCorps = limiteCorpsOrdinaire;
  a.traiter = [&b, id = cible.id](RequeteHTTP& r, std::stop_token) { return telecharger(b, id, r); };
  return a;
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
      auto rep = jumelage::RepondreJumelage(corps, *h.Jumelage, hj, r.adresse);
      // Re-pairing is how a user gets rid of a leaked token: whoever holds
      // the old one is let go, as by a revocation.
      if (!rep.Appareil.empty()) deconnecter(rep.Appareil);
      return ecrireJSON(static_cast<unsigned>(rep.Statut), rep.Corps);
    };
    return a;
  }

  const bool fichiersSousArbre = p.starts_with("/v1/fichiers/");
  const bool protege = (m == "GET" && (p == "/v1/ws" || p == "/v1/etat" || p == "/v1/fichiers")) ||
                       (m == "POST" && p == "/v1/action") || fichiersSousArbre;
  if (!protege) return aussitot(introuvable());

  auto qui = appareil(tete);
  if (!qui) {
    if (m == "POST" && p == "/v1/action") return aussitot(ecrireJSON(401, MsgErreur("jeton")));
    return aussitot(sansJeton());
  }

  if (p == "/v1/ws") {
    Aiguillage a;
    a.authentifie = true;
    a.websocket = [this, id = qui->ID, empreinte = qui->JetonSHA256](const RequeteHTTP&,
                                                                     std::shared_ptr<detail::ConnexionWS> lien) {
      auto c = std::make_shared<Client>(id, false, std::move(lien));
      c->jetonSHA256 = empreinte;
      return servir(c);
    };
    // Not a WebSocket request: the upgrade is refused.
    ReponseHTTP r;
    r.statut = 400;
    r.entetes = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.corps = "Bad Request";
    a.immediate = std::move(r);
    return a;
  }
  if (p == "/v1/etat") return reponse([this] { return ecrireJSON(200, h.MessageHote()); });
  if (p == "/v1/fichiers") return reponse([this] { return ecrireJSON(200, fichiers()); });
  if (fichiersSousArbre) return routeFichier(tete);

  // POST /v1/action: one message, its first reply within 15 seconds. The
  // wait is a registered deadline, not a thread held.
  Aiguillage a;
  a.authentifie = true;
  a.limiteCorps = limiteAction;
  a.commencer = [this, appareil = qui->ID](RequeteHTTP& r, detail::Repondre repondre) {
    auto message = r.corpsTropGros ? Resultat<MessageTelephone>(echec("trop gros")) : LireMessageTelephone(r.corps);
    if (!message) return repondre(ecrireJSON(400, MsgErreur("Message illisible")));
    // A device has a bounded number of requests waiting for their reply.
    {
      std::lock_guard verrou(muActions);
      int& n = actionsEnCours[appareil];
      if (n >= limiteEnCours) return repondre(ecrireJSON(429, MsgErreur(std::string(tropDeDemandes), message->D())));
      ++n;
    }
    auto collecteur = std::make_shared<Collecteur>();
    collecteur->repondre = [this, appareil, repondre = std::move(repondre)](ReponseHTTP rep) {
      {
        std::lock_guard verrou(muActions);
        if (--actionsEnCours[appareil] == 0) actionsEnCours.erase(appareil);
      }
      repondre(std::move(rep));
    };
    auto delai = [collecteur, demande = message->D()] {
      if (auto f = collecteur->prendre()) f(ecrireJSON(200, MsgErreur("Pas de réponse de l'ordinateur", demande)));
    };
    const auto echeance = echeances.Programmer(h.delais.action, delai);
    if (echeance == 0) return delai();  // stopping
    {
      std::lock_guard verrou(collecteur->mu);
      collecteur->echeance = echeance;
    }
    h.Recu(nullptr, [this, collecteur](const tovani::MessageHote& m) {
      const std::string t = m.Type();
      if (t != "ok" && t != "erreur") return;
      auto f = collecteur->prendre();
      if (!f) return;
      std::uint64_t echeance;
      {
        std::lock_guard verrou(collecteur->mu);
        echeance = collecteur->echeance;
      }
      echeances.Annuler(echeance);
      f(versHTTP(m));
    }, *message);
  };
  return a;
}

}  // namespace tovani::hote
