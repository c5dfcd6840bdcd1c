// What the phones are told while the user is away: alerts for agent events
// and the host's announcements, the background refresh and the Live
// Activity content, each spaced as the phone can take them.
#include <fmt/format.h>

#include "push/interne.h"
#include "push/push.h"

namespace tovani::push {

namespace {

// In APNs, 10 asks for immediate delivery and 5 lets the phone weigh its battery; background
// pushes must not use 10.
constexpr int prioriteAlerte = 10, prioriteEtat = 5, prioriteActivite = 10;
// "More than 14.999999999 s": at 15 s exactly the refresh is due.
constexpr auto resolution = std::chrono::nanoseconds(1);

// Time since t; forever when t was never set.
std::chrono::nanoseconds depuis(const Date& maintenant, const Date& t) {
  // The maximum makes a "less than" test fail and a "more than" test pass, so something never sent
  // is due at once.
  if (t.EstZero()) return std::chrono::nanoseconds::max();
  return maintenant - t;
}

std::map<std::string, std::string> donneesAgent(const std::string& id) { return {{"type", "agent"}, {"agent", id}}; }

// Compared along with the state, so a second question asked while the agent stays in the same
// state still counts as a change.
std::optional<std::string> idQuestion(const Agent& a) {
  if (!a.Question) return std::nullopt;
  return a.Question->ID;
}

// Both states mean the agent's turn is over; the transitions and the delayed check in confirmerFin
// treat them alike.
bool pause(const Agent& a) { return a.Etat == etats::Attend || a.Etat == etats::Termine; }

}  // namespace

// Returns a copy, so that sending happens without the lock. Jumeles runs while mu_ is held and
// must therefore not call back into methods that take it.
std::map<std::string, Appareil> Push::destinataires() {
  std::lock_guard l(mu_);
  if (!Jumeles) return appareils_;
  const auto jumeles = Jumeles();
  std::map<std::string, Appareil> choisis;
  for (const auto& [id, a] : appareils_) {
    if (jumeles.contains(id)) choisis.emplace(id, a);
  }
  return choisis;
}

void Push::alerte(const Alerte& a) {
  const std::string charge = detail::ChargeAlerte(a);
  const auto appareils = destinataires();
  // An empty set makes the connection test below pass for all devices, which is how an alert
  // reaches phones that are already connected.
  const auto connectes = a.aussiConnectes ? std::set<std::string>{} : Connectes();
  for (const auto& [id, app] : appareils) {
    if (connectes.contains(id) || (a.pour && *a.pour != id) || !app.Jeton) continue;
    // The user's muted kinds are matched on genre, so alerts sharing a genre are silenced
    // together.
    if (std::find(app.Coupes.begin(), app.Coupes.end(), a.genre) != app.Coupes.end()) continue;
    envoyer(id, *app.Jeton, app.Bac, "alert", prioriteAlerte, "", charge);
  }
}

void Push::AgentsChanges(const std::vector<Agent>& agents) {
  std::map<std::string, Agent> avant;
  bool premier = false;
  {
    std::lock_guard l(mu_);
    // Swaps in the new list under the lock and compares outside it. The clear() is needed because
    // a moved-from map has unspecified content.
    avant = std::move(precedents_);
    precedents_.clear();
    for (const auto& a : agents) precedents_[a.ID] = a;
    premier = std::exchange(premier_, false);
  }
  // With nothing to compare against, the first list after a start would announce old states as
  // news; it is only remembered.
  if (premier) return;
  verifierSeuils(agents);
  bool urgent = false;
  const Date maintenant = horloge_->Maintenant();
  for (const auto& a : agents) {
    const auto it = avant.find(a.ID);
    const Agent* ancien = it == avant.end() ? nullptr : &it->second;
    if (ancien && ancien->Etat == a.Etat && idQuestion(*ancien) == idQuestion(a)) continue;
    const std::string& s = a.Etat.valeur;
    if (pause(a)) {
      // An agent first seen at rest has finished nothing the user was waiting for.
      if (!ancien) continue;
      if (ancien->Etat == etats::SansJetons) {
        alerte({"retourJetons", a.Nom + " a de nouveau des jetons", "Il peut reprendre le travail.", "AGENT", a.ID,
                false, false, donneesAgent(a.ID), std::nullopt});
        urgent = true;
      } else if (ancien->Etat == etats::Travaille) {
        // Not announced yet: agents often rest briefly between two steps, so the alert waits for
        // DelaiFin. The refresh below does not wait.
        confirmerFin(a);
        urgent = true;
      }
    } else if (s == etats::Question.valeur) {
      alerte({"question", a.Nom + " te pose une question", a.Question ? a.Question->Texte : "Réponds-lui depuis Tovani.",
              "QUESTION", a.ID, true, false,
              {{"type", "question"}, {"agent", a.ID}, {"question", a.Question ? a.Question->ID : ""}}, std::nullopt});
      urgent = true;
    } else if (s == etats::Permission.valeur) {
      // Without a question there is no identifier to answer to, so no alert goes out, but the
      // state change still refreshes the phones urgently.
      if (a.Question) {
        const auto& options = a.Question->Options;
        // The "yes" button sends back the first option's value, or "oui" when there are no
        // options; refusal is the fixed "non".
        const std::string oui = options && !options->empty() ? options->front().Valeur : "oui";
        alerte({"question", a.Nom + " demande une permission", a.Question->Texte, "PERMISSION", a.ID, true, false,
                {{"type", "permission"}, {"agent", a.ID}, {"question", a.Question->ID}, {"oui", oui}, {"non", "non"}},
                std::nullopt});
      }
      urgent = true;
    } else if (s == etats::SansJetons.valeur) {
      std::string corps = a.Tache ? *a.Tache + " " : "";
      corps += a.Jetons && a.Jetons->Reprise ? "Jetons de retour à " + Heure(*a.Jetons->Reprise, maintenant) + "."
                                             : "Il reprendra quand la limite sera levée.";
      alerte({"sansJetons", a.Nom + " n'a plus de jetons", corps, "AGENT", a.ID, false, false, donneesAgent(a.ID),
              std::nullopt});
      urgent = true;
    } else if (s == etats::Travaille.valeur) {
      bool recente = false;
      {
        std::lock_guard l(mu_);
        if (auto c = consignes_.find(a.ID); c != consignes_.end()) {
          recente = depuis(maintenant, c->second) < fenetreConsigne;
          // Erased whether recent or not, so one instruction gives at most one alert: started 100
          // s after it, the agent is announced; after 200 s it is not. The lock ends before
          // alerte, which takes it again.
          consignes_.erase(c);
        }
      }
      if (recente) {
        alerte({"tachePrise", a.Nom + " s'y met", a.Tache.value_or("Ta demande a été prise en compte."), "AGENT", a.ID,
                false, false, donneesAgent(a.ID), std::nullopt});
      }
    }
  }
  // Reached even without a transition, since other displayed details may have changed; urgent only
  // lifts the spacing.
  etat(agents, urgent);
}

void Push::ConsigneEnvoyee(const std::string& agent) {
  const Date maintenant = horloge_->Maintenant();
  std::lock_guard l(mu_);
  consignes_[agent] = maintenant;
}

void Push::confirmerFin(const Agent& a) {
  horloge_->Programmer(DelaiFin, [this, a] {
    Agent actuel = a;
    // Looks again when the timer fires: an agent that is gone, back at work or interrupted by the
    // user gives no alert. Without the callback, the record captured at scheduling is used.
    if (EtatActuel) {
      auto [record, interrompu] = EtatActuel(a.ID);
      if (!record || !pause(*record) || interrompu) return;
      actuel = std::move(*record);
    }
    std::size_t restantes = 0;
    std::string premiere;
    for (const auto& t : actuel.Todo ? *actuel.Todo : std::vector<Todo>{}) {
      if (t.Fait) continue;
      // The post-increment is zero only for the first unfinished step, the one quoted. With three
      // steps and one done, the text reads "2 étapes restantes : " and that step.
      if (restantes++ == 0) premiere = t.Texte;
    }
    if (restantes == 0) {
      alerte({"fin", actuel.Nom + " a fini", actuel.Tache.value_or("Il attend la suite."), "FIN", actuel.ID, false,
              false, donneesAgent(actuel.ID), std::nullopt});
      return;
    }
    const char* s = restantes > 1 ? "s" : "";
    alerte({"fin", actuel.Nom + " s'est arrêté", fmt::format("{} étape{} restante{} : {}", restantes, s, s, premiere),
            "AGENT", actuel.ID, false, false, donneesAgent(actuel.ID), std::nullopt});
  });
}

void Push::verifierSeuils(const std::vector<Agent>& agents) {
  std::map<std::string, const Agent*> parCompte;
  for (const auto& a : agents) {
    // The limit belongs to the account, so agents sharing one give a single check, using the last
    // in the list. The pointers are valid only while agents lives.
    if (a.Jetons) parCompte[a.Compte] = &a;
  }
  const Date maintenant = horloge_->Maintenant();
  for (const auto& [compte, a] : parCompte) {
    const std::int64_t pct = a->Jetons->UtilisePct;
    // 89 gives 0, 90 to 96 give 90, and 97 or more gives 97.
    const std::int64_t niveau = pct > seuilPlus ? niveauPlus : pct >= seuilPeu ? seuilPeu : 0;
    {
      std::lock_guard l(mu_);
      auto& garde = seuils_[compte];
      // Rearms only under 80, so hovering around a threshold does not repeat the alert: 91 alerts,
      // 85 and 92 stay silent, 79 rearms, 90 alerts again. A jump from 50 to 98 gives just the
      // higher alert.
      if (pct < seuilRemise) garde = 0;
      if (niveau <= garde) continue;
      garde = niveau;
    }
    std::string corps = fmt::format("{} % de la limite utilisés.", pct);
    if (a->Jetons->Reprise) corps += " Retour des jetons à " + Heure(*a->Jetons->Reprise, maintenant) + ".";
    const bool plus = niveau == niveauPlus;
    alerte({plus ? "sansJetons" : "peuJetons", compte + (plus ? " : plus de jetons" : " : bientôt plus de jetons"), corps,
            "AGENT", a->ID, false, false, donneesAgent(a->ID), std::nullopt});
  }
}

void Push::Message(const std::string& texte, const std::optional<Agent>& agent) {
  std::map<std::string, std::string> donnees{{"type", "agent"}};
  // Without an agent the key is left out altogether, and the title and thread fall back on the
  // application's name.
  if (agent) donnees["agent"] = agent->ID;
  alerte({"message", agent ? agent->Nom : "Tovani", texte, "AGENT", agent ? agent->ID : "tovani", false, true,
          std::move(donnees), std::nullopt});
}

void Push::Annoncer(const std::string& titre, const std::string& texte, const std::string& agent) {
  alerte({"message", titre, texte, "AGENT", agent, false, true, donneesAgent(agent), std::nullopt});
}

void Push::Energie(const std::string& texte) {
  alerte({"energie", "Énergie du " + NomOrdinateur, texte, "ENERGIE", "energie", true, true, {{"type", "energie"}},
          std::nullopt});
}

// The type needs its namespace here because inside the class the method's own name hides it.
void Push::Fichier(const tovani::Fichier& f) {
  alerte({"fichier", "Fichier du " + NomOrdinateur, f.Nom + " t'attend dans Tovani.", "AGENT", "fichiers", false, false,
          {{"type", "fichiers"}}, f.Pour});
}

void Push::etat(std::vector<Agent> agents, bool urgent) {
  const Date maintenant = horloge_->Maintenant();
  {
    std::lock_guard l(mu_);
    enAttente_ = std::move(agents);
    const auto ecoule = depuis(maintenant, dernierActivite_);
    if (!urgent && ecoule < espacementActivite) {
      // Example: content sent at 0 s, lists at 0.5 s and 1.2 s. The first sets a timer for 2 s,
      // the second merely replaces enAttente_, and the timer sends the second.
      if (prevu_) return;  // the scheduled one takes the newest list
      prevu_ = true;
      horloge_->Programmer(espacementActivite - ecoule, [this] {
        {
          std::lock_guard l2(mu_);
          // Cleared before pousser, so a list arriving during the send can schedule its own turn.
          // The inner scope frees mu_, which pousser locks.
          prevu_ = false;
        }
        pousser(false);
      });
      return;
    }
  }
  pousser(urgent);
}

void Push::pousser(bool urgent) {
  std::vector<Agent> agents;
  {
    std::lock_guard l(mu_);
    agents = enAttente_;
  }
  const std::string contenu = ContenuActivite(agents);
  const std::string compact = ListeCompacte(agents);
  const Date maintenant = horloge_->Maintenant();
  bool contenuChange = false, etatDu = false;
  {
    std::lock_guard l(mu_);
    contenuChange = contenu != dernierContenu_;
    const bool listeChange = compact != dernierCompact_;
    // Subtracting one nanosecond makes the strict comparison accept exactly 15 s, when the
    // catch-up timer fires.
    etatDu = listeChange && (urgent || depuis(maintenant, dernierEtat_) > espacementEtat - resolution);
    if (contenuChange) {
      // Recorded before sending and whoever is connected, so unchanged content is not sent again
      // later.
      dernierContenu_ = contenu;
      dernierActivite_ = maintenant;
    }
    if (etatDu) {
      dernierCompact_ = compact;
      dernierEtat_ = maintenant;
    }
    // A list change held back by the spacing gets one catch-up timer; further changes rely on it,
    // as it reads the newest list.
    if (listeChange && !etatDu && !rattrapage_) {
      rattrapage_ = true;
      horloge_->Programmer(rattrapageEtat, [this] {
        {
          std::lock_guard l2(mu_);
          rattrapage_ = false;
          // Forgets the last refresh so that the catch-up is due even if an urgent one went out
          // meanwhile; if that one already carried the same list, nothing is sent.
          dernierEtat_ = Date();
        }
        pousser(false);
      });
    }
  }
  if (!contenuChange && !etatDu) return;
  const auto appareils = destinataires();
  const auto connectes = Connectes();
  const std::string chargeEtat = etatDu ? detail::ChargeEtat(compact) : "";
  const std::string chargeActivite = contenuChange ? detail::ChargeActivite(contenu, maintenant) : "";
  for (const auto& [id, app] : appareils) {
    if (connectes.contains(id)) continue;
    // The background refresh uses the device token and the Live Activity its own, so a phone may
    // receive either, both or neither. Muted kinds are not consulted here.
    if (etatDu && app.Jeton) envoyer(id, *app.Jeton, app.Bac, "background", prioriteEtat, "", chargeEtat);
    if (contenuChange && app.Activite) {
      envoyer(id, *app.Activite, app.Bac, "liveactivity", prioriteActivite, std::string(suffixeActivite), chargeActivite);
    }
  }
}

}  // namespace tovani::push
