// What the host does with each message a phone or a page sends.
#include <algorithm>
#include <array>
#include <atomic>

#include "hote/interne.h"

namespace tovani::hote {

namespace {

using Gestionnaire = void (*)(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre& repondre,
                              const MessageTelephone& m);

void bonjour(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre&, const MessageTelephone&) {
  c->CommencerAccueil();
  c->Envoyer(MsgHote(h.MessageHote()));
  c->Envoyer(MsgEcrans(Ecrans()));
  c->Envoyer(MsgAgents(i.listeAgents()));
  c->Envoyer(MsgEnergie(i.energie()));
  c->Envoyer(MsgFichiers(i.fichiers()));
  c->Envoyer(MsgAutomatisations({}, {}));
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
    std::lock_guard verrou(c->mu);
    c->suivi = m.A();
  }
  i.reinitialiserSuivi(c);
}

void suivreConversation(Hote&, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre&,
                        const MessageTelephone& m) {
  const std::string agent = m.A();
  {
    std::lock_guard verrou(c->mu);
    c->suiviConversation = agent;
  }
  if (!agent.empty()) c->Envoyer(MsgConversation(agent, i.conversation(agent), true));
}

void pressePapiers(Hote& h, Hote::Impl&, const std::shared_ptr<Client>&, const Repondre&, const MessageTelephone& m) {
  if (h.Coller) h.Coller(m.TexteOu(""));
}

void entree(Hote&, Hote::Impl& i, const std::shared_ptr<Client>&, const Repondre&, const MessageTelephone& m) {
  if (i.appliquerEntree) i.appliquerEntree(m.E.texte);
}

void action(Hote& h, Hote::Impl&, const std::shared_ptr<Client>&, const Repondre& repondre,
            const MessageTelephone& m) {
  if (!h.Action) {
    repondre(MsgErreur(std::string(pasDisponible), m.D()));
    return;
  }
  for (auto& r : h.Action(m.Nom, Val(m.Valeur), m.Demande)) repondre(r);
}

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

void reformuler(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre& repondre,
                const MessageTelephone& m) {
  if (c && c->enCours.fetch_add(1) >= limiteEnCours) {
    --c->enCours;
    return repondre(MsgErreur(std::string(tropDeDemandes), m.D()));
  }
  auto finir = [c, repondre, demande = m.D()](const std::string& prompt) {
    if (c) --c->enCours;
    repondre(MsgIAPrompt(demande, prompt));
  };
  // Rewording may take seconds: it runs on the pool, and ends at its deadline.
  const bool pris = i.travail.Soumettre([&h, &i, m, finir](std::stop_token arret) {
    std::string nom;
    for (const auto& a : i.listeAgents()) {
      if (a.ID == m.A()) nom = a.Nom;
    }
    const std::string texte = m.TexteOu("");
    if (!h.Reformuler) return finir(texte);
    finir(h.Reformuler(taches::Contexte::Dans(h.delais.reformuler, arret), texte, m.Mode, nom));
  });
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

struct Entree {
  std::string_view type;
  Gestionnaire f;
  bool seulementWS = false;
  bool ignoreSansWS = false;  // silently ignored over HTTPS
};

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

void Hote::Recu(const std::shared_ptr<Client>& c, const Repondre& repondre, const MessageTelephone& m) {
  if (std::find(textesAgent.begin(), textesAgent.end(), m.T) != textesAgent.end() && m.Texte &&
      m.Texte->size() > limiteTexteAgent) {
    return repondre(MsgErreur(std::string(texteTropLong), m.D()));
  }
  for (const auto& e : table) {
    if (e.type != m.T) continue;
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
    auto une = std::make_shared<std::atomic<bool>>(false);
    auto liberer = [c, une] {
      if (!une->exchange(true)) --c->enCours;
    };
    const Repondre puis = [repondre, liberer](const tovani::MessageHote& r) {
      liberer();
      repondre(r);
    };
    if (impl_->traiterAgents(c, puis, m)) return;
    liberer();
  } else if (impl_->traiterAgents(c, repondre, m)) {
    return;
  }
  if (m.T.find('.') != std::string::npos || m.Demande) {
    repondre(MsgErreur(std::string(pasDisponible), m.D()));
  } else {
    repondre(MsgErreur("Message inconnu : " + m.T));
  }
}

}  // namespace tovani::hote
