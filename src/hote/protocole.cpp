// What the host does with each message a phone or a page sends.
#include <array>

#include "hote/interne.h"

namespace tovani::hote {

namespace {

using Gestionnaire = void (*)(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre& repondre,
                              const MessageTelephone& m);

void bonjour(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>& c, const Repondre&, const MessageTelephone&) {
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
  std::lock_guard verrou(c->mu);
  c->pret = true;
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

void reformuler(Hote& h, Hote::Impl& i, const std::shared_ptr<Client>&, const Repondre& repondre,
                const MessageTelephone& m) {
  // Rewording may take seconds: it runs on its own task.
  i.taches.Lancer([&h, &i, repondre, m](std::stop_token arret) {
    std::string nom;
    for (const auto& a : i.listeAgents()) {
      if (a.ID == m.A()) nom = a.Nom;
    }
    std::string prompt = m.TexteOu("");
    if (h.Reformuler) prompt = h.Reformuler(taches::Contexte::Dans(h.delais.reformuler, arret), prompt, m.Mode, nom);
    repondre(MsgIAPrompt(m.D(), prompt));
  });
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

void Hote::Recu(const std::shared_ptr<Client>& c, const Repondre& repondre, const MessageTelephone& m) {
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
  if (impl_->traiterAgents(c, repondre, m)) return;
  if (m.T.find('.') != std::string::npos || m.Demande) {
    repondre(MsgErreur(std::string(pasDisponible), m.D()));
  } else {
    repondre(MsgErreur("Message inconnu : " + m.T));
  }
}

}  // namespace tovani::hote
