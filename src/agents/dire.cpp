// Messages from one agent to another, and the agents that can take work.
#include <algorithm>

#include <fmt/format.h>

#include "agents/interne.h"
#include "agents/texte.h"
#include "sessions/sessions.h"

namespace tovani::agents {

namespace {

constexpr std::string_view usageDire = "tovani dire <agent|compte> \"message\"";
constexpr std::string_view expediteurInconnu = "un terminal";

bool ici(const Agent& a) { return !a.Session.empty(); }

}  // namespace

// Finds the recipient by id or name, then by account, and pastes the message into its session with
// the sender and the command for replying. Each refusal comes back as a false reply with its
// reason.
ReponseLocale Gestion::Dire(const std::string& de, const std::string& vers, const std::string& message) {
  const std::string texte(detail::RognerBlancs(message));
  if (vers.empty() || texte.empty()) return {false, std::string(usageDire)};

  // destinataire will point into this list, so nothing may be added or removed once the search
  // starts.
  auto candidats = Liste();
  std::erase_if(candidats, [](const Agent& a) { return !ici(a) || a.Etat == etats::Arrete; });
  const Agent* destinataire = nullptr;
  // An id or a name wins over an account of the same spelling, even when that account's agent
  // comes earlier in the list.
  for (const auto& a : candidats) {
    if (a.ID == vers || a.Nom == vers) {
      destinataire = &a;
      break;
    }
  }
  // An account name reaches its newest agent.
  if (!destinataire) {
    for (const auto& a : candidats) {
      // The comparison is strict: of two agents with the same Depuis, the first listed stays.
      if (a.Compte == vers && (!destinataire || a.Depuis > destinataire->Depuis)) destinataire = &a;
    }
  }
  if (!destinataire) {
    std::string ids;
    for (const auto& a : candidats) {
      if (!ids.empty()) ids += ", ";
      ids += a.ID;
    }
    std::string r = "Agent introuvable : ";
    r += vers;
    r += ". Agents Tovani ouverts : ";
    r += ids.empty() ? std::string("aucun") : ids;
    return {false, std::move(r)};
  }
  // This also refuses an account name whose newest agent is the sender, even if the account has
  // older agents.
  if (destinataire->ID == de) return {false, "C'est toi : choisis un autre agent."};

  const std::string expediteur = de.empty() ? std::string(expediteurInconnu) : de;
  const auto colle = fmt::format("[Message de l'agent {}, via Tovani] {}\n(Pour lui répondre : tovani dire {} \"…\")",
                                 expediteur, texte, expediteur);
  if (!Sessions.Coller(destinataire->Session, colle, true)) {
    return {false, fmt::format("La console a refusé d'écrire dans {}.", destinataire->ID)};
  }
  detail::rafraichirPlusTard(*etat_, true);
  // The state dates from the list read before the paste.
  return {true, fmt::format("Envoyé à {} ({}{}).", destinataire->ID, destinataire->Etat.Libelle(),
                            destinataire->Etat == etats::Travaille ? ", il le lira à la fin de son tour" : "")};
}

// Waiting agents are always kept; inclureOccupes adds those working or asking a question. An agent
// in another state, such as Permission or SansJetons, is left out whatever the flag.
std::vector<Agent> Gestion::Destinataires(bool inclureOccupes) const {
  auto liste = Liste();
  std::erase_if(liste, [&](const Agent& a) {
    if (!ici(a)) return true;
    if (a.Etat == etats::Attend) return false;
    return !(inclureOccupes && (a.Etat == etats::Travaille || a.Etat == etats::Question));
  });
  return liste;
}

}  // namespace tovani::agents
