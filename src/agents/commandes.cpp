// The phone's commands to agents: keys and texts typed into the agent's
// terminal, in background tasks, each answered to the phone. The agent itself
// saves, pauses or stops when told; the host only waits for its screen.
#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "agents/interne.h"
#include "agents/lancement.h"
#include "agents/texte.h"
#include "sessions/sessions.h"

namespace tovani::agents {

namespace fs = std::filesystem;

namespace detail {

namespace {

using Repondre = std::function<void(const MessageHote&)>;
using Action = std::function<bool(const std::string& agent, std::stop_token arret)>;

constexpr std::string_view consignePause =
    "Mets-toi en pause : enregistre ton travail en cours, puis attends que je te dise « Reprends ».";
constexpr std::string_view consigneReprise = "Reprends.";
constexpr std::string_view consigneArret =
    "Enregistre tout ton travail et note dans le chat ce qui reste à faire, puis arrête-toi.";
constexpr std::string_view suiteInterruption =
    "\n\nQuand c'est fait, reprends exactement ce que tu faisais avant cette demande.";

// Ctrl+U deletes the input back to the start of its line, or one line break:
// pressed again until the input is empty, a bounded number of times. (Esc
// twice depends on timing, Ctrl+C twice quits.)
constexpr std::string_view effacerLigne = "\x15";
constexpr int effacementsMax = 64;
constexpr std::chrono::milliseconds regardEffacement{25};  // between two looks for a key's effect

constexpr std::string_view texteIntrouvable = "Agent introuvable (session fermée ?)";
constexpr std::string_view texteRefus = "La console a refusé l'action";
constexpr std::string_view texteOccupe = "Trop de demandes en cours";

// The keys a phone may press.
constexpr std::array touchesPermises{std::string_view{"Escape"}, std::string_view{"Enter"}, std::string_view{"C-c"},
                                     std::string_view{"Up"},     std::string_view{"Down"},  std::string_view{"Tab"},
                                     std::string_view{"BSpace"}, std::string_view{"Left"},  std::string_view{"Right"}};

// Answers to a permission dialog: the key each choice presses.
struct Choix {
  std::string_view valeur, touche;
};
constexpr std::array choixPermission{Choix{"oui", "1"}, Choix{"toujours", "2"}, Choix{"non", "Escape"}};

// A failure after an action ran carries the request id, empty or not.
MessageHote erreurDemande(std::string_view message, const std::string& demande) {
  auto m = MsgErreur(std::string(message));
  m["demande"] = EnBrut(demande);
  return m;
}

bool travaille(const EtatAgent& etat) { return etat == etats::Travaille; }
bool nePasTravailler(const EtatAgent& etat) { return !travaille(etat); }

// Phone commands run where the host puts peers' work (a bounded pool), or on
// a thread of their own when it gave none; one that cannot start says so.
void lancer(Etat& e, const std::string& demande, const Repondre& repondre, taches::Tache t) {
  const bool pris = e.gestion.Travail ? e.gestion.Travail(std::move(t)) : e.taches.Lancer(std::move(t));
  if (!pris) repondre(erreurDemande(texteOccupe, demande));
}

void executer(Etat& e, const std::string& demande, const std::string& agent, const Repondre& repondre, Action action) {
  // The place in the terminal's line is taken as the command arrives, so
  // commands type in the order they came, each as one unit.
  auto tour = std::make_shared<sessions::Tour>(e.sessions.PrendreTour(agent));
  lancer(e, demande, repondre, [&e, demande, agent, repondre, tour, action = std::move(action)](std::stop_token arret) {
    if (!e.sessions.Existe(agent)) {
      repondre(erreurDemande(texteIntrouvable, demande));
      return;
    }
    const bool fait = e.sessions.AttendreTour(*tour, arret) && action(agent, arret);
    *tour = sessions::Tour{};
    repondre(fait ? MsgOK(demande) : erreurDemande(texteRefus, demande));
    rafraichir(e, false);
  });
}

std::optional<std::string> saisieDe(Etat& e, const std::string& agent) {
  const auto ecran = e.sessions.Ecran(agent);
  return ecran ? Saisie(*ecran) : std::nullopt;
}

// Empties the input box, re-reading it after each key; a key that changes
// nothing there ends the attempt.
void viderSaisie(Etat& e, const std::string& agent, std::stop_token arret) {
  auto saisie = saisieDe(e, agent);
  for (int i = 0; i < effacementsMax && saisie && !saisie->empty(); ++i) {
    if (!e.sessions.Touches(agent, {std::string(effacerLigne)})) return;
    const auto fin = std::chrono::steady_clock::now() + e.attentes.effacement;
    auto apres = saisieDe(e, agent);
    while (apres == saisie && std::chrono::steady_clock::now() < fin) {
      if (!taches::Dormir(arret, std::min(e.attentes.controle, regardEffacement))) return;
      apres = saisieDe(e, agent);
    }
    if (apres == saisie) return;
    saisie = std::move(apres);
  }
}

// Escape, then the time Claude Code takes to end its turn. A turn withdrawn
// before its first token puts its prompt back into the input, where what is
// pasted next would be appended to it: the input is cleared first.
void interrompre(Etat& e, const std::string& agent, std::stop_token arret) {
  (void)e.sessions.Touches(agent, {"Escape"}, arret);
  attendre(e, agent, e.attentes.interruption, nePasTravailler, arret);
  viderSaisie(e, agent, arret);
}

// The agent saves its work and writes what is left; its session closes once
// it stops working, or when it never does.
// One wait per agent, however often the stop is asked for.
void fermerApresArret(Etat& e, const std::string& agent) {
  {
    std::lock_guard v(e.mu);
    if (!e.arrets.insert(agent).second) return;
  }
  auto oublier = [&e, agent] {
    std::lock_guard v(e.mu);
    e.arrets.erase(agent);
  };
  const bool lance = e.taches.Lancer([&e, agent, oublier](std::stop_token arret) {
    bool attendu = taches::Dormir(arret, e.attentes.avantArret);
    if (attendu) {
      attendre(e, agent, e.attentes.arret, nePasTravailler, arret);
      attendu = !arret.stop_requested();
    }
    oublier();
    if (!attendu) return;
    e.sessions.Fermer(agent);
    rafraichir(e, false);
  });
  if (!lance) oublier();
}

bool repondreDialogue(Etat& e, const std::string& agent, const std::optional<std::string>& choix,
                      const std::string& texte) {
  if (!choix) return e.sessions.Coller(agent, texte, true);
  for (const auto& c : choixPermission) {
    if (*choix == c.valeur) return e.sessions.Touches(agent, {std::string(c.touche)});
  }
  // Another option of the dialog is its digit: one printable character,
  // nothing longer, never a control key.
  if (choix->empty() || Lire(*choix, 0).taille != choix->size()) return false;
  if (const auto c = Lire(*choix, 0).valeur; c < 0x20 || (c >= 0x7f && c < 0xa0)) return false;
  return e.sessions.Touches(agent, {*choix});
}

struct Contexte {
  Etat& e;
  const Repondre& repondre;
  const MessageTelephone& m;
};

void ecrire(const Contexte& c) {
  const bool entree = c.m.Entree.value_or(true);
  if (entree) c.e.hote.ConsigneEnvoyee(c.m.A());
  executer(c.e, c.m.D(), c.m.A(), c.repondre, [&e = c.e, texte = c.m.Texte.value_or(""), entree](const std::string& a, std::stop_token arret) {
    return e.sessions.Coller(a, texte, entree, arret);
  });
}

void touche(const Contexte& c) {
  if (std::find(touchesPermises.begin(), touchesPermises.end(), c.m.Touche) == touchesPermises.end()) {
    c.repondre(MsgErreur(fmt::format("Touche inconnue : {}", c.m.Touche), c.m.D()));
    return;
  }
  executer(c.e, c.m.D(), c.m.A(), c.repondre, [&e = c.e, t = c.m.Touche](const std::string& a, std::stop_token arret) {
    return e.sessions.Touches(a, {t}, arret);
  });
}

void pause(const Contexte& c) {
  executer(c.e, c.m.D(), c.m.A(), c.repondre, [&e = c.e](const std::string& a, std::stop_token arret) {
    interrompre(e, a, arret);
    e.gestion.MajInfos(a, [](Infos& i) { i.Pause = true; });
    return e.sessions.Coller(a, consignePause, true);
  });
}

void reprendre(const Contexte& c) {
  executer(c.e, c.m.D(), c.m.A(), c.repondre, [&e = c.e](const std::string& a, std::stop_token) {
    e.gestion.MajInfos(a, [](Infos& i) { i.Pause = false; });
    return e.sessions.Coller(a, consigneReprise, true);
  });
}

void arreter(const Contexte& c) {
  executer(c.e, c.m.D(), c.m.A(), c.repondre, [&e = c.e](const std::string& a, std::stop_token) {
    const bool colle = e.sessions.Coller(a, consigneArret, true);
    fermerApresArret(e, a);
    return colle;
  });
}

void interrompreTour(const Contexte& c) {
  c.e.hote.ConsigneEnvoyee(c.m.A());
  std::string texte = c.m.Texte.value_or("");
  texte += suiteInterruption;
  executer(c.e, c.m.D(), c.m.A(), c.repondre, [&e = c.e, texte](const std::string& a, std::stop_token arret) {
    interrompre(e, a, arret);
    return e.sessions.Coller(a, texte, true);
  });
}

void repondre(const Contexte& c) {
  std::string reponse = c.m.Texte.value_or("");
  reponse += c.m.Choix.value_or("");
  // A question of the companion command takes the answer itself.
  if (c.e.gestion.RepondreDemande(c.m.A(), c.m.Question, reponse)) {
    c.repondre(MsgOK(c.m.D()));
    return;
  }
  executer(c.e, c.m.D(), c.m.A(), c.repondre,
           [&e = c.e, choix = c.m.Choix, texte = c.m.Texte.value_or("")](const std::string& a, std::stop_token) {
             const bool fait = repondreDialogue(e, a, choix, texte);
             // Answered either way: the next pass shows no question.
             e.gestion.MajInfos(a, [](Infos& i) {
               i.EtatHook.reset();
               i.Question.reset();
             });
             return fait;
           });
}

void nouvelAgent(const Contexte& c) {
  lancer(c.e, c.m.D(), c.repondre, [&e = c.e, repondre = c.repondre, m = c.m](std::stop_token arret) {
    auto r = nouveau(e, m.Compte, m.Dossier, m.Texte.value_or(""), {}, false, arret);
    repondre(r ? MsgOK(m.D()) : MsgErreur(r.error().Message, m.D()));
  });
}

struct Commande {
  std::string_view type;
  void (*traiter)(const Contexte&);
};
constexpr std::array commandes{
    Commande{"agent.ecrire", ecrire},           Commande{"agent.touche", touche},
    Commande{"agent.pause", pause},             Commande{"agent.reprendre", reprendre},
    Commande{"agent.arreter", arreter},         Commande{"agent.interrompre", interrompreTour},
    Commande{"agent.repondre", repondre},       Commande{"agent.nouveau", nouvelAgent},
};

}  // namespace

}  // namespace detail

bool Gestion::Traiter(const std::function<void(const MessageHote&)>& repondre, const MessageTelephone& message) {
  for (const auto& c : detail::commandes) {
    if (c.type == message.T) {
      c.traiter(detail::Contexte{*etat_, repondre, message});
      return true;
    }
  }
  return false;
}

}  // namespace tovani::agents
