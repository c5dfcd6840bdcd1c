// The refresh pass: sessions, screens, records, hooks and limits turned into
// the agent list, published when it changed.
#include <algorithm>
#include <set>

#include "agents/interne.h"
#include "agents/texte.h"
#include "sessions/sessions.h"
#include "systeme/systeme.h"

namespace tovani::agents::detail {

namespace {

Declare duLecteur(const conversations::Lecteur& l) {
  Declare d{l.Tache(), std::nullopt, l.Todo()};
  if (const auto a = l.Avancement()) d.Avancement = *a;
  return d;
}

std::shared_ptr<conversations::Lecteur> lecteurDe(const Etat& e, const std::optional<std::string>& session) {
  if (!session) return nullptr;
  const auto it = e.lecteurs.find(*session);
  return it == e.lecteurs.end() ? nullptr : it->second;
}

// The screen of one session, read again only when it may have changed.
Lu& lireEcran(Etat& e, const sessions::Info& s) {
  auto& lu = e.lus[s.Nom];
  const auto changements = e.sessions.Changements(s.Nom);
  if (lu.valide && lu.creee == s.Creee && changements && *changements == lu.changements) return lu;
  std::uint64_t n = 0;
  const auto ecran = e.sessions.Ecran(s.Nom, &n);
  lu.valide = ecran.has_value();
  lu.creee = s.Creee;
  lu.changements = n;
  lu.ecran = std::make_shared<const std::string>(ecran.value_or(std::string()));
  lu.etat = agents::Etat(*lu.ecran);
  return lu;
}

const std::string& dossierCourt(Lu& lu, const std::string& dossier) {
  if (lu.dossierCourt.empty() || lu.dossier != dossier) {
    lu.dossier = dossier;
    lu.dossierCourt = systeme::Abreger(dossier);
  }
  return lu.dossierCourt;
}

// A local day begins on a minute boundary (zones are whole quarters of an
// hour away from UTC): the calendar is read once a minute.
const std::string& jourDe(Etat& e, Instant maintenant) {
  const auto minute = std::chrono::floor<std::chrono::minutes>(maintenant);
  if (e.jourVu.texte.empty() || e.jourVu.minute != minute) e.jourVu = {minute, jour(maintenant)};
  return e.jourVu.texte;
}

std::optional<tovani::Jetons> jetonsDu(const Etat& e, const std::string& compte, Instant maintenant) {
  const auto it = e.jetons.find(compte);
  if (it == e.jetons.end()) return std::nullopt;
  return Actuelles(it->second, Date(maintenant));
}

Agent agentDeSession(Etat& e, const sessions::Info& s, Lu& lu, const std::string& jourCourant,
                     Instant maintenant) {
  auto& infos = e.infos[s.Nom];
  if (infos.Jour != jourCourant) {
    infos.Jour = jourCourant;
    infos.TravailS = 0;
  }
  const auto& ecran = lu.etat;
  // A pass that began before the last report says nothing of it.
  if (auto& c = e.calmes[s.Nom]; maintenant >= c.rapport && hookPerime(infos.EtatHook, ecran.Etat, c.depuis, maintenant)) {
    infos.EtatHook.reset();
  }
  const auto etat = etatRetenu(infos.EtatHook, ecran.Etat, infos.Pause);
  if (etat == etats::Travaille) {
    infos.TravailS += std::chrono::round<std::chrono::seconds>(maintenant - e.dernierTic).count();
  }
  if (ecran.Etat == etats::Travaille) infos.EtatHook.reset();
  e.ecrans[s.Nom] = lu.ecran;

  const auto [compte, numero] = CompteEtNumero(s.Nom);
  const auto lecteur = lecteurDe(e, infos.SessionClaude);
  const Titre titre = s.Titre.find(separateurTitre) != std::string::npos ? LireTitre(s.Titre, compte) : Titre{};
  std::optional<Declare> transcript;
  if (lecteur) transcript = duLecteur(*lecteur);
  auto declare = choisir(transcript ? &*transcript : nullptr, infos, titre);

  Agent a;
  a.ID = s.Nom;
  a.Nom = compte + " " + std::to_string(numero);
  a.Compte = compte;
  a.Dossier = dossierCourt(lu, s.Dossier);
  a.Etat = etat;
  a.Tache = std::move(declare.Tache);
  a.Avancement = declare.Avancement;
  a.Todo = std::move(declare.Todo);
  a.Depuis = Date(s.Creee);
  a.TravailAujourdhuiS = infos.TravailS;
  a.Jetons = jetonsDu(e, compte, maintenant);
  a.Session = s.Nom;
  a.Conversation = infos.SessionClaude;
  if (etat == etats::Permission) a.Question = ecran.Question;
  else if (etat == etats::Question) a.Question = infos.Question;
  if (const auto d = e.demandes.find(s.Nom); d != e.demandes.end()) {
    a.Etat = etats::Question;
    a.Question = d->second.question;
  }
  return a;
}

Agent agentExterne(const Etat& e, const Externe& x, Instant maintenant) {
  const auto lecteur = lecteurDe(e, x.sessionClaude);
  const auto titre = TitreOnglet(x.compte, e.gestion.Maison);
  std::optional<Declare> transcript;
  if (lecteur) transcript = duLecteur(*lecteur);
  Agent a;
  a.ID = x.id;
  std::string nom = x.compte;
  nom += " · autre terminal";
  a.Nom = std::move(nom);
  a.Compte = x.compte;
  a.Dossier = systeme::Abreger(x.dossier);
  a.Etat = x.etat;
  a.Tache = transcript && transcript->Tache ? transcript->Tache : titre.Tache;
  a.Avancement = transcript && transcript->Avancement ? transcript->Avancement : titre.Avancement;
  a.Todo = transcript && transcript->Todo ? *transcript->Todo : std::vector<tovani::Todo>{};
  a.Depuis = Date(x.depuis);
  a.Jetons = jetonsDu(e, x.compte, maintenant);
  a.Question = x.question;
  if (!RognerBlancs(x.sessionClaude).empty()) a.Conversation = x.sessionClaude;
  return a;
}

}  // namespace

EtatAgent etatRetenu(const std::optional<EtatAgent>& hook, const EtatAgent& ecran, bool pause) {
  EtatAgent etat = hook ? *hook : ecran;
  // The screen knows best that the agent works, asks or is out of tokens.
  if (ecran == etats::Travaille || ecran == etats::Permission || ecran == etats::SansJetons) etat = ecran;
  if (pause && etat != etats::Travaille) etat = etats::Pause;
  return etat;
}

bool hookPerime(const std::optional<EtatAgent>& hook, const EtatAgent& ecran, std::optional<Instant>& calmeDepuis,
                Instant maintenant) {
  const bool contestable = hook == etats::Travaille || hook == etats::Permission;
  if (!contestable || ecran != etats::Attend) {
    calmeDepuis.reset();
    return false;
  }
  if (!calmeDepuis) {
    calmeDepuis = maintenant;
    return false;
  }
  if (maintenant - *calmeDepuis < confirmationCalme) return false;
  calmeDepuis.reset();
  return true;
}

std::optional<std::int64_t> pctTodo(const std::vector<tovani::Todo>& todo) {
  if (todo.empty()) return std::nullopt;
  const auto faits = std::count_if(todo.begin(), todo.end(), [](const tovani::Todo& t) { return t.Fait; });
  return static_cast<std::int64_t>(faits) * 100 / static_cast<std::int64_t>(todo.size());
}

Declare choisir(const Declare* transcript, const Infos& infos, const Titre& titre) {
  Declare d;
  if (transcript) d = *transcript;
  if (!d.Tache) d.Tache = infos.Tache ? infos.Tache : titre.Tache;
  if (!d.Avancement) {
    if (infos.Avancement) d.Avancement = infos.Avancement;
    else if (auto p = pctTodo(infos.Todo)) d.Avancement = p;
    else d.Avancement = titre.Avancement;
  }
  if (!d.Todo) d.Todo = infos.Todo;
  return d;
}

bool expire(const Externe& x, Instant maintenant) {
  const auto silence = maintenant - x.vu;
  return (x.etat == etats::Arrete && silence > oubliArrete) || silence > oubliExterne;
}

std::string empreinte(const std::vector<Agent>& agents) {
  auto copie = agents;
  for (auto& a : copie) a.TravailAujourdhuiS = 0;
  return json::Encoder(copie);
}

bool memesSaufTravail(const std::vector<Agent>& a, const std::vector<Agent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].TravailAujourdhuiS == b[k].TravailAujourdhuiS) {
      if (!(a[k] == b[k])) return false;
      continue;
    }
    auto copie = b[k];
    copie.TravailAujourdhuiS = a[k].TravailAujourdhuiS;
    if (!(a[k] == copie)) return false;
  }
  return true;
}

bool memesAgents(const std::vector<Agent>& a, const std::vector<Agent>& b) {
  // Equal records encode alike; only records that differ are encoded.
  return a.size() == b.size() && (memesSaufTravail(a, b) || empreinte(a) == empreinte(b));
}

namespace {

// Until when a pass's result holds while nothing it reads moves: the next
// minute (the day may change), the next reset of an account's limits; now
// when an agent works (its work time grows), when a hook's state may be
// contradicted by a calm screen, or while external agents or handovers are
// waiting on the clock.
Instant validite(const Etat& e, const std::vector<Agent>& publiee, Instant maintenant) {
  const bool horloge =
      std::any_of(publiee.begin(), publiee.end(), [](const Agent& a) { return a.Etat == etats::Travaille; }) ||
      std::any_of(e.infos.begin(), e.infos.end(),
                  [](const auto& i) { return i.second.EtatHook == etats::Travaille || i.second.EtatHook == etats::Permission; }) ||
      !e.externes.empty() || !e.releve.enAttente.empty() || !e.releve.occupes.empty();
  if (horloge) return maintenant;
  Instant jusqua = std::chrono::floor<std::chrono::minutes>(maintenant) + std::chrono::minutes(1);
  for (const auto& [compte, j] : e.jetons) {
    for (const auto& reprise : {j.Reprise, j.RepriseCinq, j.RepriseSemaine}) {
      if (reprise && reprise->Point() > maintenant) jusqua = std::min(jusqua, reprise->Point());
    }
  }
  return jusqua;
}

}  // namespace

void rafraichirPeriodique(Etat& e) {
  {
    std::lock_guard tour(e.tour);
    const auto& p = e.passe;
    if (p.valide && e.maintenant() < p.jusqua && e.version.load(std::memory_order_acquire) == p.version &&
        sessions::ChangementsEcrans() == p.ecrans) {
      // Nothing to redo; the work-time counters restart from here.
      e.dernierTic = e.maintenant();
      return;
    }
  }
  rafraichir(e, false);
}

void rafraichir(Etat& e, bool force) {
  // Held to the end, broadcast included, so lists go out in pass order.
  std::lock_guard tour(e.tour);
  // Read before anything else: a change made during the pass makes the next one whole.
  const auto version = e.version.load(std::memory_order_acquire);
  const auto ecrans = sessions::ChangementsEcrans();
  const auto maintenant = e.maintenant();
  const auto& jourCourant = jourDe(e, maintenant);

  const auto sessions = e.sessions.Sessions();
  std::vector<Agent> liste;
  liste.reserve(sessions.size());
  for (const auto& s : sessions) {
    auto& lu = lireEcran(e, s);  // before mu: the session manager comes after it
    std::lock_guard v(e.mu);
    liste.push_back(agentDeSession(e, s, lu, jourCourant, maintenant));
  }
  std::erase_if(e.lus, [&](const auto& p) {
    return std::none_of(sessions.begin(), sessions.end(), [&](const sessions::Info& s) { return s.Nom == p.first; });
  });

  {
    std::lock_guard v(e.mu);
    std::erase_if(e.externes, [&](const auto& p) { return expire(p.second, maintenant); });
    for (const auto& [id, x] : e.externes) liste.push_back(agentExterne(e, x, maintenant));
  }

  // Sessions come oldest first: only external agents may need sorting.
  const auto plusAncien = [](const Agent& a, const Agent& b) { return a.Depuis < b.Depuis; };
  if (!std::is_sorted(liste.begin(), liste.end(), plusAncien)) std::stable_sort(liste.begin(), liste.end(), plusAncien);
  e.dernierTic = maintenant;

  // An idle host's list is the last one but for the work-time counters:
  // it is encoded only when a record differs, or before the first encoding
  // (derniers is written only under tour, held here).
  std::optional<std::string> cle;
  if (e.empreinteDerniers.empty() || !memesSaufTravail(liste, e.derniers)) cle = empreinte(liste);
  bool change;
  {
    std::lock_guard v(e.mu);
    const auto present = [&](const std::string& id) {
      return std::any_of(liste.begin(), liste.end(), [&](const Agent& a) { return a.ID == id; });
    };
    for (const auto& a : e.derniers) {
      if (!present(a.ID)) e.infos.erase(a.ID);
    }
    std::erase_if(e.calmes, [&](const auto& c) { return !present(c.first); });
    // A question of an ended session must not come back on the next agent
    // given its name.
    std::erase_if(e.demandes, [&](const auto& d) { return !e.sessions.Existe(d.first); });
    // A screen of a session gone is no one's screen any more.
    std::erase_if(e.ecrans, [&](const auto& p) { return !present(p.first); });
    // Nor is a conversation no agent holds: its reader and what was sent of
    // it go (a host running for days would otherwise keep them all).
    std::set<std::string> conversations;
    for (const auto& a : liste) {
      if (a.Conversation) conversations.insert(*a.Conversation);
    }
    const auto tenue = [&](const auto& p) { return conversations.contains(p.first); };
    std::erase_if(e.lecteurs, [&](const auto& p) { return !tenue(p); });
    std::erase_if(e.todosVues, [&](const auto& p) { return !tenue(p); });
    std::erase_if(e.versionsTodo, [&](const auto& p) { return !tenue(p); });
    std::erase_if(e.absents, [&](const auto& p) { return !tenue(p); });
    change = force || e.derniers.size() != liste.size() || (cle && *cle != e.empreinteDerniers);
    e.derniers = std::move(liste);
    if (cle) e.empreinteDerniers = std::move(*cle);
  }
  // Read without mu: only a pass writes it, and this one holds tour.
  const auto& publiee = e.derniers;

  if (!e.gestion.Tests) {
    const auto annonces = e.releve.Verifier(publiee, maintenant, [&e](const std::string& texte, const Agent& a) {
      return e.sessions.Coller(a.Session, texte, true);
    });
    for (const auto& a : annonces) e.hote.Annoncer(a.Titre, a.Texte, a.Agent);
  }

  {
    std::lock_guard v(e.mu);
    e.passe = {true, version, ecrans, validite(e, publiee, maintenant)};
  }

  if (change) {
    e.hote.AgentsChanges(publiee);
    enregistrer(e);
    e.hote.Diffuser(MsgAgents(publiee));
  }
}

}  // namespace tovani::agents::detail
