// The agent manager: turns the host's terminal sessions (and the agents that
// report through hooks) into the list of agents the clients see, refreshed
// every second, and feeds each client the terminal and chat it follows.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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
  std::vector<std::string> CommandeClaude;
  std::chrono::milliseconds AttentePret = 25s;
  std::vector<std::string> EnvSup;
  bool Tests = false;  // no handover, no desktop terminal

  void Demarrer();
  void Arreter();  // safe twice

  void Rafraichir();       // publishes only a changed list
  void RafraichirForce();  // publishes anyway

  std::vector<Agent> Liste() const;
  std::string EcranTexte(const std::string& id) const;
  void MajInfos(const std::string& id, const std::function<void(Infos&)>& change);
  bool Donner(const std::string& id, std::string_view texte);
  void ReinitialiserSuivi(const Suiveur& client);
  std::optional<std::vector<MessageChat>> Conversation(const std::string& id);
  // Phone commands to agents; true when the message was one of them.
  bool Traiter(const std::function<void(const MessageHote&)>& repondre, const MessageTelephone& message);

 private:
  Gestion(sessions::Gestion& sessions, std::shared_ptr<detail::Etat> etat);
  friend detail::Etat& detail::Interne(Gestion& g);
  std::shared_ptr<detail::Etat> etat_;
};

}  // namespace tovani::agents
