// The manager's state and the pieces of its passes (internal to the package).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agents/gestion.h"
#include "agents/lancement.h"
#include "agents/lecture.h"
#include "agents/releve.h"
#include "conversations/conversations.h"
#include "systeme/taches.h"

namespace tovani::agents::detail {

namespace fs = std::filesystem;
using Horloge = std::chrono::system_clock;
using Instant = Horloge::time_point;

inline constexpr auto delaiAbsent = 5s;        // a missing transcript is looked for again after this
// A hook's "travaille" or "permission" no longer holds once two passes this
// far apart saw a screen with neither work nor a dialog (a dialog refused at
// the computer, a turn withdrawn by Esc: neither fires a hook).
inline constexpr auto confirmationCalme = 1s;
inline constexpr auto oubliArrete = 600s;      // an external agent stopped for longer is dropped
inline constexpr auto oubliExterne = 43200s;   // so is one silent for longer
inline constexpr int messagesLecteur = 400;    // messages a transcript reader keeps
inline constexpr std::size_t messagesConversation = 200;  // history given to a new follower
inline constexpr std::string_view separateurTitre = " · ";
inline constexpr std::string_view nomAgents = "agents.json";
inline constexpr std::string_view nomLimites = "limites.json";
inline constexpr fs::perms permissionFichier = fs::perms::owner_read | fs::perms::owner_write;

// An agent running outside the host, known only through its hooks.
struct Externe {
  std::string sessionClaude, id, compte, dossier;
  EtatAgent etat;
  std::optional<tovani::Question> question;
  Instant depuis, vu;
};

// Where one answer goes: settled once, by the answer or by the deadline,
// whichever comes first.
struct Boite {
  std::mutex mu;
  std::function<void(ReponseLocale)> fin;  // emptied when settled
  std::uint64_t echeance = 0;
  // The settling callback, once; empty for whoever comes second.
  std::function<void(ReponseLocale)> prendre() {
    std::lock_guard v(mu);
    return std::exchange(fin, {});
  }
};

// A question an agent waits on.
struct Demande {
  tovani::Question question;
  bool attendue = true;
  std::shared_ptr<Boite> boite{};  // shared with the waiting request
};

// A screen as the last pass read it, reused while the session's change
// count stays the same.
struct Lu {
  bool valide = false;
  Instant creee;  // a session reopened under the same name starts its count again
  std::uint64_t changements = 0;
  std::shared_ptr<const std::string> ecran;
  EtatLu etat;
  // The session's folder and its short form, made again only when it moves.
  std::string dossier, dossierCourt;
};

// The terminal text last sent to one client.
struct Envoye {
  std::weak_ptr<Suiveur> client;
  std::string agent;
  std::uint64_t changements = 0;
  std::string texte;
};

// Task, progress and todo list, from wherever they were found.
struct Declare {
  std::optional<std::string> Tache;
  std::optional<std::int64_t> Avancement;
  std::optional<std::vector<tovani::Todo>> Todo;
};

struct Etat {
  Etat(Gestion& g, Hote& h, sessions::Gestion& s, fs::path dossier, Options o);

  Gestion& gestion;
  Hote& hote;
  sessions::Gestion& sessions;
  const Options options;
  const fs::path dossier, fichier;
  Instant maintenant() const { return options.horloge ? options.horloge() : Horloge::now(); }

  std::mutex tour;  // one refresh pass at a time; taken before mu
  // agents.json's snapshot and write, so that writes land in snapshot order;
  // taken after tour, before mu.
  std::mutex ecriture;
  // Transcripts' new messages are read and sent to their followers one pass
  // at a time, and a new follower's history goes out within one: it gets the
  // whole history, then each later message once. Taken before mu.
  std::mutex chats;
  mutable std::mutex mu;
  std::map<std::string, Infos> infos;
  std::map<std::string, Externe> externes;
  std::map<std::string, tovani::Jetons> jetons;
  std::vector<Agent> derniers;
  std::string empreinteDerniers;  // memesAgents' encoding of derniers
  std::map<std::string, std::shared_ptr<const std::string>> ecrans;
  std::map<std::string, std::shared_ptr<conversations::Lecteur>> lecteurs;
  std::map<std::string, Instant> absents;
  std::map<std::string, std::string> todosVues;
  std::map<std::string, std::uint64_t> versionsTodo;
  std::map<const Suiveur*, Envoye> envoyes;
  std::map<std::string, Demande> demandes;
  // Agent id → the first pass whose calm screen contradicted its hook state,
  // counted only from passes that began after the last report.
  struct Calme {
    std::optional<Instant> depuis;
    Instant rapport{};
  };
  std::map<std::string, Calme> calmes;
  std::set<std::string> arrets;  // agents whose session closes once they stop working
  Instant dernierTic;
  // Where a conversation's transcript lies; empty when unknown. The
  // transcript lookup is wired with the conversations.
  std::function<fs::path(const std::string& session)> journal;
  // Launches between picking their id and opening their session: a second
  // launch of the same account takes the next number.
  std::set<std::string> ouvertures;
  Attentes attentes;  // set before use; tests shorten them

  // Moved by every change of what a pass reads besides the screens, the
  // sessions and the clock: reports, declarations, external agents, limits,
  // questions, transcripts' readers and their to-do lists.
  std::atomic<std::uint64_t> version{0};
  void Modifie() { version.fetch_add(1, std::memory_order_acq_rel); }

  // Under tour only.
  Releve releve;
  // What the last whole pass started from, and until when its result holds
  // if none of it moves: the periodic pass of an idle host is then skipped.
  struct {
    bool valide = false;
    std::uint64_t version = 0, ecrans = 0;
    Instant jusqua{};
  } passe;
  std::map<std::string, Lu> lus;
  struct {
    std::chrono::sys_time<std::chrono::minutes> minute{};
    std::string texte;
  } jourVu;  // the local day of the last pass and the minute it was read in

  // Passes asked for in the background (rafraichirPlusTard).
  struct {
    std::mutex mu;
    bool actif = false, encore = false, force = false;
  } plusTard;
  taches::Echeancier echeances;  // questions' deadlines
  taches::Groupe taches;  // last member: its tasks stop before the rest goes
};

void rafraichir(Etat& e, bool force);
// The once-a-second pass: skipped when nothing it reads moved since the last
// one and the clock alone cannot change its result yet.
void rafraichirPeriodique(Etat& e);
void rafraichirPlusTard(Etat& e, bool force);
void envoyerEcrans(Etat& e);
void suivreConversations(Etat& e);
void boucle(Etat& e, std::stop_token arret);
// The cached reader of a conversation, looked up when missing unless it
// was missing a moment ago; none when there is no transcript.
std::shared_ptr<conversations::Lecteur> lecteurPour(Etat& e, const std::string& session, Instant maintenant);

// agents.json and limites.json.
void charger(Etat& e);
void enregistrer(Etat& e);
std::map<std::string, Infos> LireInfos(std::string_view json);

// The members of a hook's payload that are read; all empty when it is not
// a JSON object.
struct Charge {
  std::string hook_event_name, message, session_id, cwd;
  static constexpr auto champs() {
    using json::champ;
    return std::tuple{champ("hook_event_name", &Charge::hook_event_name), champ("message", &Charge::message),
                      champ("session_id", &Charge::session_id), champ("cwd", &Charge::cwd)};
  }
};
Charge lireCharge(std::string_view texte);
std::map<std::string, tovani::Jetons> LireLimites(std::string_view json);

// Agent-side commands and their pure rules.
std::string todo(Infos& infos, std::string_view action, std::string_view texte, std::optional<std::int64_t> numero);
// State and question a hook reports; none for an event that changes nothing.
struct Rapport {
  EtatAgent etat;
  std::optional<tovani::Question> question;
};
std::optional<Rapport> rapportHook(std::string_view evenement, std::string_view message);
std::chrono::seconds attenteDemande(std::int64_t delai);  // clamped
std::vector<tovani::OptionQuestion> optionsDemande(std::string_view choix);
// The status line's limits for the account of config; true when they changed.
bool noterLimites(Etat& e, std::string_view statut, std::string_view config);
void enregistrerLimites(Etat& e);
std::string limitesTexte(const std::optional<tovani::Jetons>& jetons);
std::string duree(std::int64_t secondes);

// The pure rules of a pass.
EtatAgent etatRetenu(const std::optional<EtatAgent>& hook, const EtatAgent& ecran, bool pause);
// Whether the screen state ecran, seen at maintenant, ends the hook state:
// calmeDepuis keeps the first pass that contradicted it.
bool hookPerime(const std::optional<EtatAgent>& hook, const EtatAgent& ecran, std::optional<Instant>& calmeDepuis,
                Instant maintenant);
std::optional<std::int64_t> pctTodo(const std::vector<tovani::Todo>& todo);
Declare choisir(const Declare* transcript, const Infos& infos, const Titre& titre);
bool expire(const Externe& x, Instant maintenant);
std::string empreinte(const std::vector<Agent>& agents);  // JSON without the work-time counters
bool memesAgents(const std::vector<Agent>& a, const std::vector<Agent>& b);
// Equal records but for the work-time counters (then memesAgents holds).
bool memesSaufTravail(const std::vector<Agent>& a, const std::vector<Agent>& b);

// A local request refused, with what the user reads.
inline ReponseLocale refus(std::string texte) { return {false, std::move(texte)}; }
// A start or resume refused, with what the user reads.
inline std::expected<std::string, Erreur> refusLancement(std::string message) {
  return std::unexpected(Erreur{std::move(message)});
}

}  // namespace tovani::agents::detail
