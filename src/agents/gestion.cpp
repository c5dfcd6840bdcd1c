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

// One background pass serves every request made before it starts, and one
// more follows when requests came during it: a burst of hooks or commands
// costs one thread, not one each.
void rafraichirPlusTard(Etat& e, bool force) {
  {
    std::lock_guard v(e.plusTard.mu);
    e.plusTard.force = e.plusTard.force || force;
    e.plusTard.encore = true;
    if (e.plusTard.actif) return;
    e.plusTard.actif = true;
  }
  const bool lance = e.taches.Lancer([&e](std::stop_token arret) {
    for (;;) {
      bool f;
      {
        std::lock_guard v(e.plusTard.mu);
        if (!e.plusTard.encore || arret.stop_requested()) {
          e.plusTard.actif = false;
          return;
        }
        f = std::exchange(e.plusTard.force, false);
        e.plusTard.encore = false;
      }
      rafraichir(e, f);
    }
  });
  if (!lance) {
    std::lock_guard v(e.plusTard.mu);
    e.plusTard.actif = false;
  }
}

// Two cadences on one thread: the feeds, and the pass. The feeds run at
// most every tic, and only after a screen changed, a client started or
// stopped following one, or while a conversation is followed: an idle host
// sleeps until the next pass, which then polls the transcripts itself.
void boucle(Etat& e, std::stop_token arret) {
  using Montre = std::chrono::steady_clock;
  auto periode = Montre::now() + e.options.periode;
  Montre::time_point tic{};  // the earliest next feed
  std::uint64_t vu = ~std::uint64_t{0};  // the screen-change count the last feed saw
  for (;;) {
    auto t = Montre::now();
    // A followed conversation's transcript is polled at the feeds' rate even
    // while every screen stays still.
    const bool suivie = e.hote.ConversationSuivie();
    bool nourri = false;
    if (const std::uint64_t n = sessions::ChangementsEcrans(); (n != vu || suivie) && t >= tic) {
      vu = n;
      envoyerEcrans(e);
      suivreConversations(e);
      tic = t + e.options.tic;
      nourri = true;
    }
    t = Montre::now();
    if (t >= periode) {
      if (!nourri) suivreConversations(e);
      rafraichirPeriodique(e);
      periode = std::max(periode + e.options.periode, t);
      t = Montre::now();
    }
    if (sessions::ChangementsEcrans() != vu || suivie) {
      if (!taches::Dormir(arret, std::min(tic, periode) - t)) return;
    } else if (!sessions::AttendreChangement(vu, std::chrono::ceil<std::chrono::milliseconds>(periode - t), arret)) {
      return;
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

void Gestion::DefinirCommandeClaude(std::vector<std::string> commande) {
  std::lock_guard verrou(muCommande_);
  CommandeClaude = std::move(commande);
}

std::vector<std::string> Gestion::LireCommandeClaude() const {
  std::lock_guard verrou(muCommande_);
  return CommandeClaude;
}

void Gestion::Demarrer() {
  etat_->taches.Lancer([e = etat_.get()](std::stop_token arret) { detail::boucle(*e, arret); });
}

void Gestion::Arreter() {
  etat_->echeances.Arreter();  // questions still waiting get their "no answer"
  etat_->taches.Arreter();
}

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
    etat_->Modifie();
  }
  detail::enregistrer(*etat_);
}

bool Gestion::Donner(const std::string& id, std::string_view texte) { return Sessions.Coller(id, texte, true); }

void Gestion::ReinitialiserSuivi(const Suiveur& client) {
  {
    std::lock_guard v(etat_->mu);
    etat_->envoyes.erase(&client);
  }
  // The feeds sleep until a screen changes: a new follower wakes them too.
  sessions::SignalerChangement();
}

std::optional<std::vector<MessageChat>> Gestion::Conversation(const std::string& id, const Suivre& suivre) {
  std::lock_guard chats(etat_->chats);
  const auto absente = [&]() -> std::optional<std::vector<MessageChat>> {
    if (suivre) suivre({});
    return std::nullopt;
  };
  std::optional<std::string> session;
  {
    std::lock_guard v(etat_->mu);
    for (const auto& a : etat_->derniers) {
      if (a.ID == id) session = a.Conversation;
    }
  }
  if (!session) return absente();
  // A new follower of a conversation has its transcript polled from now on.
  sessions::SignalerChangement();
  const auto lecteur = detail::lecteurPour(*etat_, *session, etat_->maintenant());
  if (!lecteur) return absente();
  const bool dejaLu = lecteur->DejaLu();
  auto nouveaux = lecteur->Lire();
  auto historique = lecteur->Messages(detail::messagesConversation);
  // The poll of followed conversations will not see these again: those who
  // already follow this agent get them now, even when the earlier reads
  // found nothing. A reader read for the first time gave them nothing yet
  // (its transcript was missing when they began to follow): they get the
  // whole history, as a new follower does.
  if (!nouveaux.empty()) {
    const auto message = dejaLu ? MsgConversation(id, nouveaux, false) : MsgConversation(id, historique, true);
    for (const auto& client : etat_->hote.Clients()) {
      if (client && client->SuiviConversation() == id) client->Envoyer(message);
    }
  }
  if (suivre) suivre(historique);
  return historique;
}

}  // namespace tovani::agents
