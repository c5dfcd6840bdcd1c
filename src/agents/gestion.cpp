#include "agents/gestion.h"

#include "agents/interne.h"
#include "conversations/conversations.h"
#include "sessions/sessions.h"
#include "systeme/systeme.h"

namespace tovani::agents {

namespace detail {

Etat::Etat(Gestion& g, Hote& h, sessions::Gestion& s, fs::path d, Options o)
    : gestion(g), hote(h), sessions(s), options(std::move(o)), dossier(std::move(d)),
      fichier(dossier / std::string(nomAgents)) {}

Etat& Interne(Gestion& g) { return *g.etat_; }

void rafraichirPlusTard(Etat& e, bool force) {
  {
    std::lock_guard v(e.muPlusTard);
    e.forcePlusTard = e.forcePlusTard || force;
    if (e.plusTard) return;  // the pass not yet begun will see this change too
    e.plusTard = true;
  }
  e.taches.Lancer([&e](std::stop_token) {
    // The next deferred pass waits here, alone, while this one runs.
    std::lock_guard passe(e.passeDifferee);
    bool force;
    {
      std::lock_guard v(e.muPlusTard);
      force = std::exchange(e.forcePlusTard, false);
      e.plusTard = false;
    }
    rafraichir(e, force);
  });
}

// Two cadences on one thread: the feeds, and the pass.
void boucle(Etat& e, std::stop_token arret) {
  using Montre = std::chrono::steady_clock;
  auto tic = Montre::now() + e.options.tic;
  auto periode = Montre::now() + e.options.periode;
  for (;;) {
    if (!taches::Dormir(arret, std::min(tic, periode) - Montre::now())) return;
    const auto t = Montre::now();
    if (t >= tic) {
      envoyerEcrans(e);
      suivreConversations(e);
      tic = std::max(tic + e.options.tic, t);  // a slow tick is not caught up in a burst
    }
    if (t >= periode) {
      rafraichir(e, false);
      periode = std::max(periode + e.options.periode, t);
    }
  }
}

}  // namespace detail

Gestion::Gestion(sessions::Gestion& sessions, std::shared_ptr<detail::Etat> etat)
    : Sessions(sessions), etat_(std::move(etat)) {}

std::unique_ptr<Gestion> Gestion::Nouvelle(Hote& hote, sessions::Gestion& sessions, const std::filesystem::path& dossier,
                                           Options options) {
  std::unique_ptr<Gestion> g(new Gestion(sessions, nullptr));
  g->etat_ = std::make_shared<detail::Etat>(*g, hote, sessions, dossier, std::move(options));
  auto& e = *g->etat_;
  g->Maison = systeme::Maison();
  if (g->Maison.empty()) g->Maison = ".";
  g->CommandeClaude = TrouverClaude();
  e.dernierTic = e.maintenant();
  detail::charger(e);
  e.releve = detail::NouvelleReleve(dossier, g->Maison);
  // A conversation's transcript: the newest copy among the profiles.
  e.journal = [maison = g->Maison](const std::string& session) { return conversations::Journal(session, maison); };
  // The session manager may outlive this manager: an ending session then
  // finds nothing to refresh.
  std::weak_ptr<detail::Etat> faible = g->etat_;
  sessions.SurFin = [faible](const std::string&) {
    if (auto etat = faible.lock()) detail::rafraichirPlusTard(*etat, false);
  };
  return g;
}

Gestion::~Gestion() { Arreter(); }

void Gestion::Demarrer() {
  etat_->taches.Lancer([e = etat_.get()](std::stop_token arret) { detail::boucle(*e, arret); });
}

void Gestion::Arreter() { etat_->taches.Arreter(); }

void Gestion::SignalerArret() { etat_->taches.DemanderArret(); }

void Gestion::Rafraichir() { detail::rafraichir(*etat_, false); }
void Gestion::RafraichirForce() { detail::rafraichir(*etat_, true); }

std::vector<Agent> Gestion::Liste() const {
  std::lock_guard v(etat_->mu);
  return etat_->derniers;
}

std::string Gestion::EcranTexte(const std::string& id) const {
  std::lock_guard v(etat_->mu);
  const auto it = etat_->ecrans.find(id);
  return it == etat_->ecrans.end() || !it->second ? std::string() : *it->second;
}

void Gestion::MajInfos(const std::string& id, const std::function<void(Infos&)>& change) {
  {
    std::lock_guard v(etat_->mu);
    // A report that comes after its session ended (a last hook, a pause
    // finishing) would make a record the next agent of that name inherits.
    if (!etat_->infos.contains(id) && !Sessions.Existe(id)) return;
    change(etat_->infos[id]);
  }
  detail::enregistrer(*etat_);
}

bool Gestion::Donner(const std::string& id, std::string_view texte) { return Sessions.Coller(id, texte, true); }

void Gestion::ReinitialiserSuivi(const Suiveur& client) {
  std::lock_guard v(etat_->mu);
  etat_->envoyes.erase(&client);
}

std::optional<std::vector<MessageChat>> Gestion::Conversation(const std::string& id) {
  std::optional<std::string> session;
  {
    std::lock_guard v(etat_->mu);
    for (const auto& a : etat_->derniers) {
      if (a.ID == id) session = a.Conversation;
    }
  }
  if (!session) return std::nullopt;
  const auto lecteur = detail::lecteurPour(*etat_, *session, etat_->maintenant());
  if (!lecteur) return std::nullopt;
  const bool dejaLu = !lecteur->Messages(1).empty();
  auto nouveaux = lecteur->Lire();
  // The poll of followed conversations will not see these again: those who
  // already follow this agent get them now (a reader read for the first
  // time has no such followers).
  if (dejaLu && !nouveaux.empty()) {
    const auto message = MsgConversation(id, nouveaux, false);
    for (const auto& client : etat_->hote.Clients()) {
      if (client && client->SuiviConversation() == id) client->Envoyer(message);
    }
  }
  return lecteur->Messages(detail::messagesConversation);
}

}  // namespace tovani::agents
