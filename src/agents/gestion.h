// The agent manager: turns the host's terminal sessions (and the agents that
// report through hooks) into the list of agents the clients see, refreshed
// every second, and feeds each client the terminal and chat it follows.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/vues.h"
#include "modeles/modeles.h"

namespace tovani::sessions {
class Gestion;
}

namespace tovani::agents {

using namespace std::chrono_literals;

// What the manager keeps of each agent it started (agents.json).
struct Infos {
  std::optional<std::string> Tache;
  std::optional<std::int64_t> Avancement;
  std::vector<tovani::Todo> Todo;
  bool Pause = false;
  std::int64_t TravailS = 0;
  std::string Jour;
  std::optional<EtatAgent> EtatHook;
  std::optional<tovani::Question> Question;
  std::optional<std::string> SessionClaude;
  bool operator==(const Infos&) const = default;
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("tache", &Infos::Tache, oe),       champ("avancement", &Infos::Avancement, oe),
                      champ("todo", &Infos::Todo),             champ("pause", &Infos::Pause),
                      champ("travailS", &Infos::TravailS),     champ("jour", &Infos::Jour),
                      champ("etatHook", &Infos::EtatHook, oe), champ("question", &Infos::Question, oe),
                      champ("sessionClaude", &Infos::SessionClaude, oe)};
  }
};

// Every error the package gives a user: a French message.
struct Erreur {
  std::string Message;
  operator tovani::Erreur() const { return {Message}; }
};

// Cadences and clock; tests shorten and drive them.
struct Options {
  std::function<std::chrono::system_clock::time_point()> horloge;  // empty: the system clock
  std::chrono::milliseconds tic = 250ms;      // screen and chat feeds
  std::chrono::milliseconds periode = 1s;     // refresh pass
  std::chrono::milliseconds secondeDemande = 1s;  // one second of a question's wait
  std::function<void()> avantEcriture = {};  // between agents.json's snapshot and its write (tests: a slow disk)
};

// The answer to a local command: the host replies 200 with the text when
// ok, 422 with it otherwise.
struct ReponseLocale {
  bool Ok = false;
  std::string Texte;
  bool operator==(const ReponseLocale&) const = default;
};

// The program and fixed arguments that start Claude Code.
std::vector<std::string> TrouverClaude();

class Gestion;
namespace detail {
struct Etat;
Etat& Interne(Gestion& g);  // for the package's own files and tests
}  // namespace detail

class Gestion {
 public:
  // Reads agents.json and limites.json from dossier; missing or broken files start empty.
  static std::unique_ptr<Gestion> Nouvelle(Hote& hote, sessions::Gestion& sessions,
                                           const std::filesystem::path& dossier, Options options = {});
  ~Gestion();  // stops and joins every task of the manager
  Gestion(const Gestion&) = delete;
  Gestion& operator=(const Gestion&) = delete;

  // Set before Demarrer.
  sessions::Gestion& Sessions;
  std::filesystem::path Maison;
  std::vector<std::string> CommandeClaude;  // later changes through DefinirCommandeClaude
  std::chrono::milliseconds AttentePret = 25s;
  std::vector<std::string> EnvSup;
  bool Tests = false;  // no handover, no desktop terminal

  // The command line of Claude Code, as found once it was installed while
  // agents may be starting.
  void DefinirCommandeClaude(std::vector<std::string> commande);
  std::vector<std::string> LireCommandeClaude() const;

  void Demarrer();
  void Arreter();  // safe twice
  // Tells every task to stop without waiting: the host closes the terminals
  // they may be writing to before it joins them with Arreter.
  void SignalerArret();

  void Rafraichir();       // publishes only a changed list
  void RafraichirForce();  // publishes anyway

  std::vector<Agent> Liste() const;
  std::string EcranTexte(const std::string& id) const;
  void MajInfos(const std::string& id, const std::function<void(Infos&)>& change);
  bool Donner(const std::string& id, std::string_view texte);
  void ReinitialiserSuivi(const Suiveur& client);
  // A conversation's history. suivre, when given, is called with it (empty
  // when there is none) before any message read later reaches followers:
  // the place for a new follower to register and receive it.
  using Suivre = std::function<void(const std::vector<MessageChat>&)>;
  std::optional<std::vector<MessageChat>> Conversation(const std::string& id, const Suivre& suivre = {});
  // Where phone commands' work runs (the host's bounded pool); false when
  // it takes no more. Unset: a thread each. Set before the first command.
  std::function<bool(std::function<void(std::stop_token)>)> Travail;
  // Phone commands to agents; true when the message was one of them.
  bool Traiter(const std::function<void(const MessageHote&)>& repondre, const MessageTelephone& message);

  // Launching, resuming and accounts. Nouveau waits up to AttentePret for
  // Claude Code to take input: callers run it off their own thread.
  std::expected<std::string, Erreur> Nouveau(const std::string& compte, const std::string& dossier,
                                             const std::string& consigne, const std::string& reprise = {},
                                             bool continuer = false);
  // One agent per free account under seuil percent; a summary for the user.
  std::string LancerAgents(std::int64_t seuil);
  // The agent's conversation continued by a new agent of compte.
  std::expected<std::string, Erreur> Reprendre(const std::string& agent, const std::string& compte);
  std::vector<std::string> Comptes() const;  // "mivo" first
  // The account's configuration folder, "" for "mivo"; none when unknown.
  std::optional<std::string> Configuration(std::string_view compte) const;
  // The account commands of the local channel; none for any other command.
  std::optional<ReponseLocale> LocalComptes(const RequeteLocale& requete);

  // Commands of agents, hooks, the status line and the desktop page that
  // the host does not answer itself. "demander" blocks until answered.
  ReponseLocale Local(const RequeteLocale& requete);
  // The same, answered through fin; "demander" holds no thread while it
  // waits: fin comes with the answer or at the deadline, on another thread.
  void LocalPuis(const RequeteLocale& requete, std::function<void(ReponseLocale)> fin);
  void Hook(const RequeteLocale& requete);
  ReponseLocale Dire(const std::string& de, const std::string& vers, const std::string& message);
  // Waits delai seconds at most, clamped to 5–1800.
  ReponseLocale Demander(const std::string& agent, const std::string& question, const std::string& choix,
                         std::int64_t delai);
  void DemanderPuis(const std::string& agent, const std::string& question, const std::string& choix,
                    std::int64_t delai, std::function<void(ReponseLocale)> fin);
  // Answers the question agent waits on ("" for questionId: whichever);
  // false when it has none or another one.
  bool RepondreDemande(const std::string& agent, const std::string& questionId, const std::string& reponse);
  // Agents here that can take work: idle ones, and busy ones when asked.
  std::vector<Agent> Destinataires(bool inclureOccupes) const;
  std::string Contexte(const std::string& agent, bool json);

 private:
  mutable std::mutex muCommande_;
  Gestion(sessions::Gestion& sessions, std::shared_ptr<detail::Etat> etat);
  friend detail::Etat& detail::Interne(Gestion& g);
  std::shared_ptr<detail::Etat> etat_;
};

}  // namespace tovani::agents
