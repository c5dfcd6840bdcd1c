// What the host does with each message a phone or a page sends.
#include <algorithm>
#include <array>
#include <atomic>

#include <fmt/format.h>

#include "hote/interne.h"
#include "systeme/journal.h"

namespace tovani::hote {

namespace {

using Gestionnaire = void (*)(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre& repondre,
                              const MessageTelephone& m);

// Sends a newly connected client the whole state it needs, all of it between CommencerAccueil and
// FinirAccueil. c is used without a test because the table accepts this message only on the
// WebSocket.
void bonjour(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre&, const MessageTelephone&) {
  c->CommencerAccueil();
  c->Envoyer(MsgHote(h.MessageHote()));
  c->Envoyer(MsgEcrans(Ecrans()));
  c->Envoyer(MsgAgents(i.listeAgents()));
  c->Envoyer(MsgEnergie(i.energie()));
  c->Envoyer(MsgFichiers(i.fichiers()));
  c->Envoyer(MsgAutomatisations({}, {}));
  // Copied under the lock and sent after it is released, so i.mu is not held while sending. With
  // no installation step, no message goes out.
  std::vector<EtapeInstallation> etapes;
  {
    std::lock_guard verrou(i.mu);
    etapes = i.installation;
  }
  if (!etapes.empty()) c->Envoyer(MsgInstallation(etapes));
  c->FinirAccueil();
}

void suivreTerminal(Hote&, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre&,
                    const MessageTelephone& m) {
  {
    // The scope ends the lock before reinitialiserSuivi gets the same client.
    std::lock_guard verrou(c->mu);
    c->suivi = m.A();
  }
  i.reinitialiserSuivi(c);
}

// An empty agent ends the following: the empty id is recorded and no conversation is sent.
// Otherwise i.suivreConversation supplies the history through the callback.
void suivreConversation(Hote&, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre&,
                        const MessageTelephone& m) {
  const std::string agent = m.A();
  // Captures the locals by reference, so it may only be called while this function is still
  // running.
  const auto suivre = [&](const std::vector<MessageChat>& historique) {
    {
      // The followed agent is recorded before its history is sent, and the lock is dropped in
      // between.
      std::lock_guard verrou(c->mu);
      c->suiviConversation = agent;
    }
    if (!agent.empty()) c->Envoyer(MsgConversation(agent, historique, true));
  };
  if (agent.empty()) suivre({});
  else i.suivreConversation(agent, suivre);
}

// Gets no reply. A message without text pastes an empty string.
void pressePapiers(Hote& h, Hote::Impl&, const std::shared_ptr<Client>&, const Repondre&, const MessageTelephone& m) {
  if (h.Coller) h.Coller(m.TexteOu(""));
}

// h.Entree takes precedence over i.appliquerEntree; with neither set the input is dropped without
// a reply.
void entree(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>&, const Repondre&, const MessageTelephone& m) {
  if (h.Entree) h.Entree(m.E.texte);
  else if (i.appliquerEntree) i.appliquerEntree(m.E.texte);
}

// Work of one request on the pool, its replies through repondre; a client
// has a bounded number waiting.
void enFond(Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre& repondre, const MessageTelephone& m,
            std::function<void(std::stop_token, const Repondre&)> travail) {
  // fetch_add returns the count before the addition, so a request passes while fewer than
  // limiteEnCours are already counted; a refused one takes its own addition back. Without a client
  // nothing is counted.
  if (c && c->enCours.fetch_add(1) >= limiteEnCours) {
    --c->enCours;
    return repondre(MsgErreur(std::string(tropDeDemandes), m.D()));
  }
  // Shared by the copies of liberer, so that the slot is given back once even if more than one of
  // them runs.
  auto une = std::make_shared<std::atomic<bool>>(false);
  auto liberer = [c, une] {
    if (c && !une->exchange(true)) --c->enCours;
  };
  // The job outlives this call: travail must own what it uses and send its own replies through the
  // Repondre it is given. The slot stays taken until travail returns.
  const bool pris = i.travail.Soumettre([travail = std::move(travail), repondre, liberer](std::stop_token arret) {
    travail(arret, repondre);
    liberer();
  });
  // The pool did not take the job, so its release will not run and the client would get no answer:
  // both are done here.
  if (!pris) {
    liberer();
    repondre(MsgErreur(std::string(tropDeDemandes), m.D()));
  }
}

struct Repartition {
  std::string Texte;
  bool Tous = false;
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("texte", &Repartition::Texte, oe), champ("tous", &Repartition::Tous, oe)};
  }
};

constexpr std::int64_t seuilLancement = 85;  // accounts at or above this share of their usage are skipped

// "annuler" cancels, "maintenant" shuts down at once, and anything else asks for the orderly
// shutdown that lets agents save first.
void eteindre(Hote& h, const Repondre& repondre, const MessageTelephone& m) {
  const std::string valeur = Val(m.Valeur);
  if (valeur == "annuler") {
    if (h.AnnulerExtinction) {
      if (auto r = h.AnnulerExtinction(); !r) journal::Log("annulation de l'extinction : {}", r.error().message);
    }
    return repondre(MsgListe(m.D(), "eteindre", {"Extinction annulée."}));
  }
  if (valeur == "maintenant") {
    if (!h.Eteindre) return repondre(MsgErreur("Windows a refusé l'extinction.", m.D()));
    if (auto r = h.Eteindre(); !r) {
      journal::Log("extinction impossible : {}", r.error().message);
      return repondre(MsgErreur("Windows a refusé l'extinction.", m.D()));
    }
    return repondre(MsgListe(m.D(), "eteindre", {"L'ordinateur s'éteint."}));
  }
  // The number of agents asked to save their work: 3 gives "3 agents enregistrent", while 0
  // announces a shutdown within seconds.
  const int n = h.EteindreProprement();
  const std::string ligne =
      n > 0 ? fmt::format("{} agent{} enregistre{} leur travail. L'ordinateur s'éteindra quand ils auront fini (30 min "
                          "au plus) ; tu seras prévenu.",
                          n, n > 1 ? "s" : "", n > 1 ? "nt" : "")
            : std::string("Aucun agent ouvert : l'ordinateur s'éteint dans quelques secondes.");
  repondre(MsgListe(m.D(), "eteindre", {ligne}));
}

void repartir(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre& repondre,
              const MessageTelephone& m) {
  // A missing value is turned into a failed result, so the next test covers missing, undecodable
  // and empty text alike.
  auto r = m.Valeur ? json::Decoder<Repartition>(*m.Valeur) : Resultat<Repartition>(echec("absente"));
  if (!r || r->Texte.empty()) return repondre(MsgErreur("Demande illisible", m.D()));
  // The recipients are fixed here, before queueing, so that having none is answered at once and
  // the job works on this same list.
  auto destinataires = h.Agents->Destinataires(r->Tous);
  if (destinataires.empty()) {
    return repondre(MsgErreur(r->Tous ? "Aucun agent ouvert dans Tovani." : "Aucun agent libre pour l'instant.", m.D()));
  }
  // The request is copied because m may be gone when the job runs; h is held by reference and must
  // outlive the pool's jobs.
  enFond(i, c, repondre, m, [&h, demande = *r, destinataires, d = m.D()](std::stop_token arret, const Repondre& rep) {
    std::map<std::string, std::string> consignes;
    // h.Repartir may give each agent its own instruction, keyed by ID; without it they all receive
    // the same text.
    if (h.Repartir) {
      consignes = h.Repartir(taches::Contexte::Dans(h.delais.suggestion, arret), demande.Texte, destinataires, demande.Tous);
    } else {
      for (const auto& a : destinataires) consignes[a.ID] = demande.Texte;
    }
    std::vector<std::string> lignes;
    for (const auto& a : destinataires) {
      const auto consigne = consignes.find(a.ID);
      // An agent given no instruction is passed over and absent from the reply: with two
      // recipients and one instruction, the list has one line.
      if (consigne == consignes.end()) continue;
      const bool colle = h.Sessions->Coller(a.ID, consigne->second, true, arret);
      lignes.push_back(fmt::format("{}{} : {}", a.Nom, colle ? "" : " (échec)", consigne->second));
    }
    rep(MsgListe(d, "repartition", lignes));
  });
}

void suggestion(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre& repondre,
                const MessageTelephone& m) {
  // The scan does not stop at a match, so the last agent with this ID would win. The agent is
  // moved out of the list, then into the job.
  std::optional<Agent> agent;
  for (auto& a : i.listeAgents()) {
    if (a.ID == Val(m.Valeur)) agent = std::move(a);
  }
  if (!agent || !h.Suggerer) return repondre(MsgErreur("Agent introuvable ou pas d'IA", m.D()));
  // A pending question comes before the agent's task; with neither, the question is empty. It is
  // read now because the agent is moved away below.
  std::string question = agent->Question ? agent->Question->Texte : agent->Tache.value_or("");
  std::vector<std::string> choix;
  if (agent->Question && agent->Question->Options) {
    for (const auto& o : *agent->Question->Options) choix.push_back(o.Libelle);
  }
  enFond(i, c, repondre, m,
         [&h, a = std::move(*agent), question, choix, d = m.D()](std::stop_token arret, const Repondre& rep) {
           // Read when the job runs, so the suggestion sees the screen as it is then and not as it
           // was when the request was queued.
           const std::string ecran = h.Agents->EcranTexte(a.ID);
           auto s = h.Suggerer(taches::Contexte::Dans(h.delais.suggestion, arret), question, choix, ecran, a.Dossier);
           if (!s) return rep(MsgErreur("Pas d'IA disponible (clé Groq ou Ollama).", d));
           rep(MsgListe(d, "ia.suggestion", {*s}));
         });
}

// The names handled here are tried first; any other goes to h.Action, if it is set.
void action(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre& repondre,
            const MessageTelephone& m) {
  if (m.Nom == "eteindre") return eteindre(h, repondre, m);
  if (m.Nom == "repartir") return repartir(h, i, c, repondre, m);
  if (m.Nom == "ia.suggestion") return suggestion(h, i, c, repondre, m);
  if (m.Nom == "reprendre") {
    const std::string valeur = Val(m.Valeur);
    const auto barre = valeur.find('|');
    // Exactly one bar is accepted: "a1|b2" gives agent "a1" and account "b2", while "a1" and
    // "a1|b2|c3" are refused.
    if (barre == std::string::npos || valeur.find('|', barre + 1) != std::string::npos) {
      return repondre(MsgErreur("Demande incomplète", m.D()));
    }
    return enFond(i, c, repondre, m,
                  [&h, agent = valeur.substr(0, barre), compte = valeur.substr(barre + 1), d = m.D()](
                      std::stop_token, const Repondre& rep) {
                    auto r = h.Agents->Reprendre(agent, compte);
                    rep(r ? MsgOK(d) : MsgErreur(r.error().Message, d));
                  });
  }
  if (m.Nom == "agents.lancer") {
    // Runs before the job is queued, hence before any agent is launched.
    if (h.OuvrirTerminal) h.OuvrirTerminal("");
    return enFond(i, c, repondre, m, [&h, d = m.D()](std::stop_token, const Repondre& rep) {
      rep(MsgListe(d, "lancement", {h.Agents->LancerAgents(seuilLancement)}));
    });
  }
  if (!h.Action) {
    repondre(MsgErreur(std::string(pasDisponible), m.D()));
    return;
  }
  // m is copied whole for the job. h.Action may return several replies, and each is sent in order.
  enFond(i, c, repondre, m, [&h, m](std::stop_token, const Repondre& rep) {
    for (auto& r : h.Action(m.Nom, Val(m.Valeur), m.Demande)) rep(r);
  });
}

// The registration is filed under the client's device, so without a client there is nothing to
// attach it to. No reply is sent.
void pushJeton(Hote& h, Hote::Impl&, const std::shared_ptr<Client>& c, const Repondre&, const MessageTelephone& m) {
  if (c) h.Push->Enregistrer(c->Appareil, m.Jeton, m.Bac);
}

void pushTypes(Hote& h, Hote::Impl&, const std::shared_ptr<Client>& c, const Repondre&, const MessageTelephone& m) {
  if (c) h.Push->Regler(c->Appareil, m.Coupes);
}

void pushActivite(Hote& h, Hote::Impl&, const std::shared_ptr<Client>& c, const Repondre&,
                  const MessageTelephone& m) {
  if (c) h.Push->Activite(c->Appareil, m.Jeton);
}

// Counts its slot itself instead of using enFond, because a full pool is answered here with the
// user's text and not with an error.
void reformuler(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre& repondre,
                const MessageTelephone& m) {
  if (c && c->enCours.fetch_add(1) >= limiteEnCours) {
    --c->enCours;
    return repondre(MsgErreur(std::string(tropDeDemandes), m.D()));
  }
  // Gives the slot back, then replies. Nothing guards against a second call, so each path must
  // call it exactly once.
  auto finir = [c, repondre, demande = m.D()](const std::string& prompt) {
    if (c) --c->enCours;
    repondre(MsgIAPrompt(demande, prompt));
  };
  // Rewording may take seconds: it runs on the pool, and ends at its deadline.
  const bool pris = i.travail.Soumettre([&h, &i, m, finir](std::stop_token arret) {
    // Stays empty when no listed agent has the requested ID; the rewording still goes ahead.
    std::string nom;
    for (const auto& a : i.listeAgents()) {
      if (a.ID == m.A()) nom = a.Nom;
    }
    const std::string texte = m.TexteOu("");
    if (!h.Reformuler) return finir(texte);
    finir(h.Reformuler(taches::Contexte::Dans(h.delais.reformuler, arret), texte, m.Mode, nom));
  });
  // The text comes back unchanged, as it does when h.Reformuler is not set.
  if (!pris) finir(m.TexteOu(""));
}

void reglerEnergie(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>&, const Repondre& repondre,
                   const MessageTelephone& m) {
  if (!i.reglerEnergie) {
    repondre(MsgErreur(std::string(pasDisponible), m.D()));
    return;
  }
  auto e = i.reglerEnergie(m);
  if (!e) {
    repondre(MsgErreur(e.error().message, m.D()));
    return;
  }
  repondre(MsgOK(m.D()));
  // Broadcast after the sender has its confirmation, and only when the setting was accepted.
  h.Diffuser(MsgEnergie(*e));
}

void supprimerFichier(Hote&, Hote::Impl& i, const std::shared_ptr<Client>&, const Repondre& repondre,
                      const MessageTelephone& m) {
  if (!i.supprimerFichier) {
    repondre(MsgErreur(std::string(pasDisponible), m.D()));
    return;
  }
  if (i.supprimerFichier(m.ID)) repondre(MsgOK(m.D()));
  else repondre(MsgErreur("Fichier introuvable", m.D()));
}

// With both flags false, the message is accepted with or without a WebSocket client.
struct Entree {
  std::string_view type;
  Gestionnaire f;
  bool seulementWS = false;
  bool ignoreSansWS = false;  // silently ignored over HTTPS
};

// The handlers marked seulementWS dereference c untested and rely on that flag. The size must
// match the rows: a larger one would leave entries with an empty type and a null handler, which a
// message with an empty type would reach.
constexpr std::array<Entree, 12> table{{
    {"bonjour", bonjour, true, false},
    {"terminal.suivre", suivreTerminal, true, false},
    {"conversation.suivre", suivreConversation, true, false},
    {"pp", pressePapiers},
    {"entree", entree},
    {"mac.action", action},
    {"push.jeton", pushJeton, false, true},
    {"push.types", pushTypes, false, true},
    {"push.activite", pushActivite, false, true},
    {"ia.reformuler", reformuler},
    {"energie.regler", reglerEnergie},
    {"fichier.supprimer", supprimerFichier},
}};

}  // namespace

// What is typed or pasted into a terminal at once: more than any prompt
// uses is refused whole, with a reason.
constexpr std::array<std::string_view, 2> textesAgent{"agent.ecrire", "agent.interrompre"};

// c is null when the message did not come over a WebSocket. The size limit is checked first, then
// the table, then the agent commands; what is left gets an error.
void Hote::Recu(const std::shared_ptr<Client>& c, const Repondre& repondre, const MessageTelephone& m) {
  if (std::find(textesAgent.begin(), textesAgent.end(), m.T) != textesAgent.end() && m.Texte &&
      m.Texte->size() > limiteTexteAgent) {
    return repondre(MsgErreur(std::string(texteTropLong), m.D()));
  }
  for (const auto& e : table) {
    if (e.type != m.T) continue;
    // Tested before seulementWS, so such a message gets silence and not an error.
    if (!c && e.ignoreSansWS) return;
    if (!c && e.seulementWS) {
      repondre(MsgErreur(m.T + " : seulement sur le WebSocket"));
      return;
    }
    e.f(*this, *impl_, c, repondre, m);
    return;
  }
  if (c && m.T.starts_with("agent.")) {
    // An agent's command answers once its work is done: a client has a
    // bounded number waiting.
    if (c->enCours.fetch_add(1) >= limiteEnCours) {
      --c->enCours;
      return repondre(MsgErreur(std::string(tropDeDemandes), m.D()));
    }
    // A command may reply more than once, but its slot must be given back only once.
    auto une = std::make_shared<std::atomic<bool>>(false);
    auto liberer = [c, une] {
      if (!une->exchange(true)) --c->enCours;
    };
    // The slot is freed before the reply leaves, so a client that sends its next command on
    // receiving it is not refused because of this one.
    const Repondre puis = [repondre, liberer](const tovani::MessageHote& r) {
      liberer();
      repondre(r);
    };
    // True means the command was taken on, and its first reply will free the slot; a command that
    // never replied would keep it. False means nobody will, so it is freed below.
    if (impl_->traiterAgents(c, puis, m)) return;
    liberer();
  } else if (impl_->traiterAgents(c, repondre, m)) {
    return;
  }
  // A dotted type or a request id marks a known form of message: "agent.xyz" is answered as
  // unavailable, a bare "xyz" as unknown.
  if (m.T.find('.') != std::string::npos || m.Demande) {
    repondre(MsgErreur(std::string(pasDisponible), m.D()));
  } else {
    repondre(MsgErreur("Message inconnu : " + m.T));
  }
}

}  // namespace tovani::hote
