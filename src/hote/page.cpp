// The desktop page's WebSocket: who may open it, and the messages only a
// page sends (the rest go through the phone protocol).
#include <algorithm>
#include <array>

#include "hote/interne.h"

namespace tovani::hote {

using detail::Aiguillage;
using detail::ReponseHTTP;
using detail::RequeteHTTP;

namespace {

constexpr std::string_view sousProtocolePage = "tovani";
constexpr std::string_view appareilPage = "terminal";
// A page message as first read: what the five page-only types carry.
struct MessageLocal {
  std::string T, Demande;
  std::optional<RequeteLocale> Requete;
  std::vector<std::string> Agents;
  std::string Agent, Data;
  int Colonnes = 0, Lignes = 0;
  json::Brut Valeur;
  static constexpr auto champs() {
    using M = MessageLocal;
    using json::champ;
    return std::tuple{champ("t", &M::T),           champ("demande", &M::Demande), champ("requete", &M::Requete),
                      champ("agents", &M::Agents), champ("agent", &M::Agent),     champ("data", &M::Data),
                      champ("colonnes", &M::Colonnes), champ("lignes", &M::Lignes), champ("valeur", &M::Valeur)};
  }
};

using Traitement = void (*)(Hote::Impl& i, const std::shared_ptr<Client>& c, const MessageLocal& m);

void local(Hote::Impl& i, const std::shared_ptr<Client>& c, const MessageLocal& m) {
  if (!m.Requete) return;
  auto repondre = [faible = std::weak_ptr<Client>(c), demande = m.Demande](const agents::ReponseLocale& r) {
    if (auto page = faible.lock()) page->Envoyer(NouveauMessage("local", "demande", demande, "ok", r.Ok, "texte", r.Texte));
  };
  // A command may wait long ("demander"): the page's messages go on
  // meanwhile, and a page has a bounded number of them in flight.
  if (c->enCours.fetch_add(1) >= limiteEnCours) {
    --c->enCours;
    return repondre({false, std::string(tropDeDemandes)});
  }
  auto fini = [c, repondre](agents::ReponseLocale r) {
    --c->enCours;
    repondre(r);
  };
  const bool pris = i.travail.Soumettre([&i, requete = *m.Requete, fini](std::stop_token) { i.h.LocalPuis(requete, fini); });
  if (!pris) fini({false, std::string(tropDeDemandes)});
}

void frappe(Hote::Impl& i, const std::shared_ptr<Client>& c, const MessageLocal& m) {
  if (m.Data.size() > limiteTexteAgent) return;  // no reply exists for keystrokes: dropped whole
  {
    // What the user types must show at once, not at the next tick.
    std::lock_guard verrou(c->mu);
    c->frappeAgent = m.Agent;
    c->frappeJusqua = std::chrono::steady_clock::now() + dureeFrappe;
  }
  i.h.Sessions->Ecrire(m.Agent, m.Data);
}

void taille(Hote::Impl& i, const std::shared_ptr<Client>&, const MessageLocal& m) {
  i.h.Sessions->Redimensionner(m.Agent, m.Colonnes, m.Lignes);
}

void ecrireEtat(Hote::Impl& i, const std::shared_ptr<Client>& c, const MessageLocal& m) {
  i.ecrireEtatTerminal(m.Valeur.texte, c.get());
}

void suivreEcrans(Hote::Impl&, const std::shared_ptr<Client>& c, const MessageLocal& m) {
  // Forgetting what was sent makes the next tick send each grid afresh.
  {
    std::lock_guard verrou(c->mu);
    c->suivis = m.Agents;
    c->grilles.clear();
  }
  sessions::SignalerChangement();  // the sender may be asleep on an idle host
}

constexpr std::array<std::pair<std::string_view, Traitement>, 5> messagesPage{{
    {"local", local},
    {"frappe", frappe},
    {"taille", taille},
    {"etat.ecrire", ecrireEtat},
    {"ecrans.suivre", suivreEcrans},
}};

}  // namespace

Aiguillage Hote::Impl::routePage(const RequeteHTTP& tete) {
  Aiguillage a;
  if (!jetonPage(tete, h.JetonLocal)) {
    a.immediate = ecrireTexte(401, "jeton");
    return a;
  }
  a.authentifie = true;
  if (!origineBoucle(tete.Entete("Origin"))) {
    a.immediate = ecrireTexte(403, "origine");
    return a;
  }
  // Naming a subprotocol the browser did not offer would fail its handshake.
  const auto offerts = sousProtocoles(tete);
  if (std::find(offerts.begin(), offerts.end(), sousProtocolePage) != offerts.end()) {
    a.sousProtocole = sousProtocolePage;
  }
  a.websocket = [this](const RequeteHTTP&, std::shared_ptr<detail::ConnexionWS> lien) {
    auto c = std::make_shared<Client>(std::string(appareilPage), true, std::move(lien));
    // Queued before the client joins the set: nothing can come ahead of it,
    // and no change of the state can fall between the two.
    return servir(c, [this, c] {
      std::lock_guard e(muEtatTerminal);
      tovani::MessageHote etat = NouveauMessage("terminal.etat");
      etat["valeur"] = json::Brut{h.EtatTerminal()};
      c->Envoyer(etat);
      std::lock_guard v(mu);
      clients.insert(c);
    });
  };
  a.immediate = ecrireTexte(400, "Bad Request");
  return a;
}

bool Hote::Impl::recuPage(const std::shared_ptr<Client>& c, const std::string& brut) {
  auto m = json::Decoder<MessageLocal>(brut);
  if (!m) return false;
  for (const auto& [type, traiter] : messagesPage) {
    if (type != m->T) continue;
    traiter(*this, c, *m);
    return true;
  }
  return false;
}

}  // namespace tovani::hote
