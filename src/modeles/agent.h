// An agent as clients see it, with its state, to-do list, question and limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modeles/json.h"

namespace tovani {

// The state of an agent: one of the eight texts below, kept as text so that an
// unknown value read from a file survives (and reads as stopped).
struct EtatAgent {
  // Public and unchecked: any text may stand here, and a default-built state holds the empty text,
  // which is none of the eight.
  std::string valeur;

  std::string Libelle() const;
  bool DemandeAction() const;  // the user must act
  // Compares the texts exactly, so an unknown state equals only the same unknown text, not
  // etats::Arrete.
  bool operator==(const EtatAgent&) const = default;
  std::string TexteJSON() const { return valeur; }
  // Accepts every string, so the Resultat returned here is never a failure. With TexteJSON this
  // makes the round trip exact: a text such as "futur" is read, kept and written back unchanged.
  static Resultat<EtatAgent> DepuisTexteJSON(std::string s) { return EtatAgent{std::move(s)}; }
};
namespace etats {
// These eight texts are what gets stored and sent, so changing one would turn values already
// written into unknown states.
inline const EtatAgent Travaille{"travaille"};
inline const EtatAgent Attend{"attend"};
inline const EtatAgent Permission{"permission"};
inline const EtatAgent Question{"question"};
inline const EtatAgent Pause{"pause"};
inline const EtatAgent SansJetons{"sansJetons"};
inline const EtatAgent Termine{"termine"};
inline const EtatAgent Arrete{"arrete"};
}  // namespace etats

struct Todo {
  std::string ID, Texte;
  bool Fait = false;
  bool operator==(const Todo&) const = default;
  // Pairs each member with its JSON key. It is static and constexpr, so the list is available
  // without an object.
  static constexpr auto champs() {
    using json::champ;
    return std::tuple{champ("id", &Todo::ID), champ("texte", &Todo::Texte), champ("fait", &Todo::Fait)};
  }
};

struct OptionQuestion {
  std::string Valeur, Libelle;
  bool operator==(const OptionQuestion&) const = default;
  static constexpr auto champs() {
    using json::champ;
    return std::tuple{champ("valeur", &OptionQuestion::Valeur), champ("libelle", &OptionQuestion::Libelle)};
  }
};

struct Question {
  std::string ID, Type, Texte;
  // Optional, so a question without a list of choices stays distinct from one whose list is empty.
  // Its entry in champs() carries no oe, unlike the optional members of Jetons.
  std::optional<std::vector<OptionQuestion>> Options;
  bool operator==(const Question&) const = default;
  static constexpr auto champs() {
    using json::champ;
    return std::tuple{champ("id", &Question::ID), champ("type", &Question::Type), champ("texte", &Question::Texte),
                      champ("options", &Question::Options)};
  }
};

// Only UtilisePct has a plain value, starting at 0. The other members are optional, so a
// percentage or date that was not supplied is not mistaken for a real 0 or a real moment.
struct Jetons {
  std::int64_t UtilisePct = 0;
  std::optional<Date> Reprise;
  std::optional<std::int64_t> CinqHeuresPct, SemainePct;
  std::optional<Date> RepriseCinq, RepriseSemaine, Lu;
  bool operator==(const Jetons&) const = default;
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("utilisePct", &Jetons::UtilisePct),       champ("reprise", &Jetons::Reprise, oe),
                      champ("cinqHeuresPct", &Jetons::CinqHeuresPct, oe), champ("semainePct", &Jetons::SemainePct, oe),
                      champ("repriseCinq", &Jetons::RepriseCinq, oe),   champ("repriseSemaine", &Jetons::RepriseSemaine, oe),
                      champ("lu", &Jetons::Lu, oe)};
  }
};

// The limits as they stand at `maintenant` (windows that have reset count as 0).
std::optional<Jetons> Actuelles(const std::optional<Jetons>& j, const Date& maintenant);

struct Agent {
  std::string ID, Nom, Compte, Dossier;
  // Empty until set; a default-built Agent is not in any of the states named in etats.
  EtatAgent Etat;
  std::optional<std::string> Tache;
  std::optional<std::int64_t> Avancement;
  std::optional<std::vector<tovani::Todo>> Todo;
  Date Depuis;
  std::int64_t TravailAujourdhuiS = 0;
  std::optional<tovani::Jetons> Jetons;
  std::optional<tovani::Question> Question;
  std::optional<std::string> Conversation;
  std::string Session;
  // Covers every member, Depuis and TravailAujourdhuiS included, so two snapshots of one agent
  // differ as soon as its work time moves.
  bool operator==(const Agent&) const = default;
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("id", &Agent::ID),
                      champ("nom", &Agent::Nom),
                      champ("compte", &Agent::Compte),
                      champ("dossier", &Agent::Dossier),
                      champ("etat", &Agent::Etat),
                      champ("tache", &Agent::Tache, oe),
                      champ("avancement", &Agent::Avancement, oe),
                      champ("todo", &Agent::Todo),
                      champ("depuis", &Agent::Depuis),
                      champ("travailAujourdhuiS", &Agent::TravailAujourdhuiS),
                      champ("jetons", &Agent::Jetons, oe),
                      champ("question", &Agent::Question, oe),
                      champ("conversation", &Agent::Conversation, oe),
                      champ("session", &Agent::Session)};
  }
};

}  // namespace tovani
