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
constexpr std::array<std::string_view, 2> hotesLocaux{"127.0.0.1", "localhost"};

std::string minuscules(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// A browser names the page's origin: the page itself, or another port of
// this machine. A request without Origin comes from no browser.
bool origineAdmise(const RequeteHTTP& r) {
  const std::string origine = minuscules(r.Entete("Origin"));
  if (origine.empty()) return true;
  const auto schema = origine.find("://");
  if (schema == std::string::npos) return false;
  const std::string hote = origine.substr(schema + 3);
  if (hote == minuscules(r.Entete("Host"))) return true;
  const auto deux = hote.rfind(':');
  if (deux == std::string::npos) return false;
  return std::find(hotesLocaux.begin(), hotesLocaux.end(), hote.substr(0, deux)) != hotesLocaux.end();
}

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
  // A command may wait long ("demander"): the page's reader goes on meanwhile.
  std::weak_ptr<Client> faible = c;
  i.taches.Lancer([&i, faible, demande = m.Demande, requete = *m.Requete](std::stop_token) {
    auto r = i.h.Local(requete);
    if (auto page = faible.lock()) page->Envoyer(NouveauMessage("local", "demande", demande, "ok", r.Ok, "texte", r.Texte));
  });
}

void frappe(Hote::Impl& i, const std::shared_ptr<Client>& c, const MessageLocal& m) {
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
    a.traiter = [](RequeteHTTP&, std::stop_token) { return ecrireTexte(401, "jeton"); };
    return a;
  }
  if (!origineAdmise(tete)) {
    a.traiter = [](RequeteHTTP&, std::stop_token) { return ecrireTexte(403, "origine"); };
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
  a.traiter = [](RequeteHTTP&, std::stop_token) { return ecrireTexte(400, "Bad Request"); };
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
