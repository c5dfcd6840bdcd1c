// faux-claude: a stand-in for Claude Code in the agents tests. It plays what
// the host observes of the real program in a terminal, scripted by the text
// of each prompt:
//
//   (any text)   thinks, streams a first line, then replies "● Bien reçu." and
//                "✻ Brewed for 1s · done 11:01 PM"
//   permission   asks "Do you want to proceed?" for a Bash command, options 1-4
//                (a digit answers at once, Esc refuses)
//   creer, créer asks "Do you want to create hello.txt?", options 1-3
//   todo         writes a TodoWrite tool call into the transcript
//   limite       ends on "You've hit your session limit" (StopFailure rate_limit)
//   erreur       shows API retry lines, then fails the turn (StopFailure, no Stop)
//   lent         works five times longer
//   quitter      exits, as ctrl-D on an empty input does
//
// At start a folder not yet trusted gets the trust prompt ("Trust this
// repository?" inside a git repository): Down then Enter accepts (recorded in
// the profile's .claude.json), Esc or Enter on "No, exit" exits. Esc while
// working before the first token withdraws the turn (the prompt goes back
// into the input, no Stop hook); after it, the turn is interrupted and what
// was replied stays. Enter typed while working or starting is lost. On the
// input, Ctrl+U deletes back to the start of the line (or one line break),
// one Esc only arms "esc again to clear", Ctrl+C clears and arms "ctrl+c
// again to exit". Shift+Tab cycles the five mode footers. Hooks run with
// their timeout; sessions/<pid>.json holds the live status.
//
// Options: --resume <uuid>, --continue, --dangerously-skip-permissions.
// Environment: CLAUDE_CONFIG_DIR (the profile, else ~/.claude);
// FAUX_CLAUDE_DELAI, milliseconds per working phase (default 200);
// FAUX_CLAUDE_REFLEXION, milliseconds before the first token (default half a
// phase); FAUX_CLAUDE_DEMARRAGE, milliseconds of blank screen at start during
// which Enter is lost (default 0); FAUX_CLAUDE_INACTIF, milliseconds before the
// idle Notification (default 60000); FAUX_CLAUDE_LIMITES, "cinq,semaine"
// percentages given to the status line as rate_limits after the first reply;
// FAUX_CLAUDE_MODE, the mode at start (auto, manual, edits, plan, bypass);
// FAUX_CLAUDE_TOUCHES, a folder where each agent (TOVANI_AGENT, else the pid)
// writes one line per key received and per prompt submitted: a key's name
// ("Enter", "Escape", "C-u"...), a typed character as a JSON string, a paste as
// colle "…", a submitted prompt as soumis "…".
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "profil.h"
#include "systeme/systeme.h"

namespace faux {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Horloge = steady_clock;

constexpr std::string_view version = "2.1.353";
constexpr std::string_view nbsp = "\u00A0";
constexpr int colonnesParDefaut = 160, lignesParDefaut = 48;
constexpr auto tic = 100ms;
constexpr auto attenteEchap = 30ms;  // a lone ESC is the Escape key
constexpr int facteurLent = 5;
constexpr std::string_view titreRepos = "✳ Claude Code";
constexpr std::array titresOccupe{std::string_view{"◐ Claude Code"}, std::string_view{"◑ Claude Code"}};
constexpr std::array glyphes{std::string_view{"✽"}, std::string_view{"✻"}, std::string_view{"✶"},
                             std::string_view{"✢"}};
// The five modes Shift+Tab goes through, by the name FAUX_CLAUDE_MODE gives.
struct ModePied {
  std::string_view nom, pied;
};
constexpr std::array modes{ModePied{"auto", "  ⏵⏵ auto mode on (shift+tab to cycle)"},
                           ModePied{"manual", "  ⏸ manual mode on"},
                           ModePied{"edits", "  ⏵⏵ accept edits on (shift+tab to cycle)"},
                           ModePied{"plan", "  ⏸ plan mode on (shift+tab to cycle)"},
                           ModePied{"bypass", "  ⏵⏵ bypass permissions on (shift+tab to cycle)"}};
constexpr std::size_t modeManuel = 1, modeSansPermission = 4;
constexpr std::string_view raccourcis = " · ? for shortcuts";  // manual mode without a status line
constexpr auto delaiEchapEncore = 300ms;  // a second Esc within this clears the input
constexpr auto delaiCtrlCEncore = 1s;     // a second Ctrl+C within this exits
constexpr std::string_view avisEchap = "esc again to clear";
constexpr std::string_view avisCtrlC = "ctrl+c again to exit";
constexpr std::string_view avisCtrlU = "ctrl+y to paste deleted text";
constexpr std::string_view debutReponse = "Je m'y mets.";  // the first tokens of every reply

volatile std::sig_atomic_t signalRecu = 0;
volatile std::sig_atomic_t tailleChangee = 0;

milliseconds duree(const char* variable, milliseconds defaut) {
  const auto v = tovani::systeme::Variable(variable);
  if (v.empty()) return defaut;
  return milliseconds(std::atoll(v.c_str()));
}

bool contient(std::string_view texte, std::string_view mot) { return texte.find(mot) != std::string_view::npos; }

enum class Mode { Demarrage, Confiance, Invite, Travail, Dialogue };

// One permission dialog: the tool asked for, the lines drawn, its options.
struct Dialogue {
  std::string outil, appel, id;
  std::vector<std::string> lignes;
  int options;
  std::string refus;
};

Dialogue dialogueBash(const std::string& dossier) {
  return {"Bash",
          "ls -la " + dossier,
          "",
          {" Bash command", "", "   ls -la " + dossier, "   List files in the project folder", "",
           " Do you want to proceed?", " ❯ 1. Yes", "   2. Yes, and always allow access to " + dossier +
           " from this project", "   3. Yes, and switch to auto mode · auto mode handles these prompts for you",
           "   4. No", "", " Esc to cancel · Tab to amend · ctrl+e to explain"},
          4,
          "  ⎿  Rejected command"};
}

Dialogue dialogueCreation() {
  return {"Write",
          "hello.txt",
          "",
          {" Create file", " hello.txt", "", "  1 bonjour", "", " Do you want to create hello.txt?", " ❯ 1. Yes",
           "   2. Yes, and switch to accept edits (shift+tab)",
           "   3. No, and tell Claude what to do differently (esc)", "", " Esc to cancel · Tab to amend"},
          3,
          "  ⎿  Rejected write to hello.txt"};
}

std::size_t modeDeDepart(bool sansPermission) {
  if (sansPermission) return modeSansPermission;
  const auto nom = tovani::systeme::Variable("FAUX_CLAUDE_MODE");
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].nom == nom) return i;
  }
  return 0;
}

// Where the keys and prompts of this agent are written down, none unless asked.
std::string fichierTouches() {
  const auto dossier = tovani::systeme::Variable("FAUX_CLAUDE_TOUCHES");
  if (dossier.empty()) return {};
  auto agent = tovani::systeme::Variable("TOVANI_AGENT");
  if (agent.empty()) agent = std::to_string(getpid());
  return (std::filesystem::path(dossier) / (agent + ".touches")).string();
}

// "11:01 PM", as the real program ends a turn.
std::string heure() {
  const auto t = system_clock::to_time_t(system_clock::now());
  std::tm local{};
  localtime_r(&t, &local);
  const int h = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{}:{:02} {}", h, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

class Faux {
 public:
  Faux(Profil profil, bool reprise, bool sansPermission)
      : profil_(std::move(profil)),
        reprise_(reprise),
        delai_(duree("FAUX_CLAUDE_DELAI", 200ms)),
        inactif_(duree("FAUX_CLAUDE_INACTIF", 60s)),
        modePied_(modeDeDepart(sansPermission)) {
    if (!tovani::systeme::Variable("FAUX_CLAUDE_REFLEXION").empty()) reflexion_ = duree("FAUX_CLAUDE_REFLEXION", 0ms);
    if (const auto f = fichierTouches(); !f.empty()) touchesRecues_.open(f, std::ios::app | std::ios::binary);
  }

  int Executer();

 private:
  // Screen.
  void dessiner();
  void titre(std::string_view t);
  std::vector<std::string> lignes() const;
  void ecrire(std::string_view s) const;

  // Keys.
  void touches(Horloge::time_point maintenant);
  void noter(std::string_view evenement);
  void caractere(std::string_view c);
  void entree();
  void echap(Horloge::time_point maintenant);
  void ctrlC(Horloge::time_point maintenant);
  void effacerLigne();
  void avis(std::string_view texte, std::optional<Horloge::time_point> jusqua = std::nullopt);
  void bas();
  void haut();
  void statutSession();

  // The conversation.
  void commencer();
  void tour(const std::string& invite);
  void travailler(milliseconds d);
  void finTravail();
  void repondre(const std::string& texte);
  void echouer(std::string_view erreur, const std::string& ligne, const std::string& message);
  void repondreDialogue(int choix);
  void interrompre();
  void statut();
  void quitter(std::string_view raison, bool message);

  std::string ligneUtilisateur(const std::string& contenu);
  std::string ligneAssistant(const std::string& contenu, bool erreurApi = false);

  Profil profil_;
  bool reprise_;
  milliseconds delai_, inactif_;
  std::optional<milliseconds> reflexion_;
  Mode mode_ = Mode::Demarrage;
  int choixConfiance_ = 0;
  std::size_t modePied_;
  std::vector<std::string> journal_;
  std::string saisie_, invite_, titre_, statut_;
  std::string supprime_;  // what Ctrl+U deleted, for Ctrl+Y
  std::string avis_;      // a hint drawn after the footer
  std::optional<Horloge::time_point> avisJusqua_;
  std::string statutEcrit_;
  std::ofstream touchesRecues_;
  std::string tampon_;  // keys not yet complete
  std::optional<Horloge::time_point> echapDepuis_;
  Horloge::time_point finTravail_{}, debutTour_{}, reposDepuis_{}, premierJeton_{};
  std::optional<Horloge::time_point> notificationPermission_;
  bool inactifSignale_ = false;
  int phase_ = 0;
  int nombreTours_ = 0;
  std::optional<Dialogue> dialogue_;
  std::string dernierUuid_;
  bool fin_ = false;
  int code_ = 0;
};

void Faux::ecrire(std::string_view s) const {
  while (!s.empty()) {
    const auto n = ::write(1, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Faux::titre(std::string_view t) {
  if (t == titre_) return;
  titre_ = t;
  ecrire(fmt::format("\x1b]0;{}\x07", t));
}

std::vector<std::string> Faux::lignes() const {
  winsize ws{};
  int colonnes = colonnesParDefaut;
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) colonnes = ws.ws_col;
  std::string regle;
  for (int i = 0; i < colonnes; ++i) regle += "─";

  std::vector<std::string> l;
  if (mode_ == Mode::Demarrage) return l;
  if (mode_ == Mode::Confiance) {
    const bool depot = profil_.DansUnDepot();
    l = {regle,
         depot ? " Trust this repository?" : " Trust this folder?",
         "",
         " " + profil_.Dossier().string(),
         "",
         " Claude Code may read, write, or execute files contained in this directory. This can pose security risks, "
         "so only use files from trusted sources.",
         "",
         choixConfiance_ == 0 ? " ❯ No, exit" : "   No, exit",
         std::string(choixConfiance_ == 1 ? " ❯ " : "   ") + (depot ? "Yes, I trust this repository" : "Yes, I trust this folder"),
         "",
         " enter to confirm · esc to cancel"};
    return l;
  }
  // The banner, with a cursor move where the real program skips cells.
  l = {" ▐▛███▜▌   Claude Code\x1b[24Gv" + std::string(version), "▝▜█████▛▘  Opus 4.5 · Claude Max",
       "  ▘▘ ▝▝    " + profil_.Dossier().string(), ""};
  l.insert(l.end(), journal_.begin(), journal_.end());
  if (mode_ == Mode::Dialogue && dialogue_) {
    l.push_back(regle);
    l.insert(l.end(), dialogue_->lignes.begin(), dialogue_->lignes.end());
    return l;
  }
  std::string pied(modes[modePied_].pied);
  if (mode_ == Mode::Travail) {
    const auto ecoule = duration_cast<seconds>(Horloge::now() - debutTour_).count();
    if (contient(invite_, "erreur")) {
      l.push_back(fmt::format("✻ Can't reach the API server — connect ECONNREFUSED 127.0.0.1:443 · retrying in 1s · "
                              "attempt {}/10",
                              phase_ + 2));
    } else {
      if (phase_ == 0 && Horloge::now() >= premierJeton_) {
        l.push_back("● " + std::string(debutReponse));
        l.push_back("");
      }
      l.push_back(fmt::format("{} Stewing… ({}s)", glyphes[static_cast<std::size_t>(ecoule) % glyphes.size()], ecoule));
    }
    l.push_back("");
    pied += " · esc to interrupt";
  } else if (modePied_ == modeManuel && statut_.empty()) {
    pied += raccourcis;
  }
  if (!avis_.empty()) pied += " · " + avis_;
  l.push_back(regle);
  // One row per line of the input, the first after the prompt mark.
  std::size_t debut = 0;
  for (bool premiere = true;; premiere = false) {
    const auto fin = saisie_.find('\n', debut);
    const auto ligne = saisie_.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    l.push_back((premiere ? "❯" + std::string(nbsp) : std::string("  ")) + ligne);
    if (fin == std::string::npos) break;
    debut = fin + 1;
  }
  l.push_back(regle);
  if (!statut_.empty()) l.push_back("  " + statut_);
  l.push_back(pied);
  return l;
}

void Faux::dessiner() {
  winsize ws{};
  std::size_t rangees = lignesParDefaut;
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) rangees = ws.ws_row;
  auto l = lignes();
  // Like a terminal scrolling: the last rows stay.
  if (l.size() > rangees) l.erase(l.begin(), l.end() - static_cast<std::ptrdiff_t>(rangees));
  std::string s = "\x1b[H\x1b[2J";
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i > 0) s += "\r\n";
    s += l[i];
  }
  // The title goes first: whoever sees a screen sees the title that goes with it.
  const bool occupe = mode_ == Mode::Travail;
  if (mode_ != Mode::Demarrage) {
    titre(occupe ? titresOccupe[static_cast<std::size_t>(duration_cast<milliseconds>(Horloge::now() - debutTour_) /
                                                         tic) %
                                titresOccupe.size()]
                 : titreRepos);
  }
  ecrire(s);
}

std::string Faux::ligneUtilisateur(const std::string& contenu) {
  const auto uuid = tovani::systeme::UUID();
  auto l = Objet()
               .brut("parentUuid", dernierUuid_.empty() ? "null" : Texte(dernierUuid_))
               .booleen("isSidechain", false)
               .texte("type", "user")
               .brut("message", Objet().texte("role", "user").brut("content", contenu).Json())
               .texte("uuid", uuid)
               .texte("timestamp", Maintenant())
               .texte("cwd", profil_.Dossier().string())
               .texte("sessionId", profil_.Session())
               .texte("version", version)
               .Json();
  dernierUuid_ = uuid;
  return l;
}

std::string Faux::ligneAssistant(const std::string& contenu, bool erreurApi) {
  const auto uuid = tovani::systeme::UUID();
  Objet message;
  message.texte("id", "msg_" + tovani::systeme::Hex(12))
      .texte("type", "message")
      .texte("role", "assistant")
      .texte("model", erreurApi ? "<synthetic>" : "claude-opus-4-5")
      .brut("content", contenu)
      .texte("stop_reason", "end_turn")
      .brut("usage", R"({"input_tokens":12,"output_tokens":8})");
  Objet l;
  l.brut("parentUuid", dernierUuid_.empty() ? "null" : Texte(dernierUuid_))
      .booleen("isSidechain", false)
      .texte("type", "assistant")
      .brut("message", message.Json())
      .texte("uuid", uuid)
      .texte("timestamp", Maintenant())
      .texte("cwd", profil_.Dossier().string())
      .texte("sessionId", profil_.Session());
  if (erreurApi) l.booleen("isApiErrorMessage", true);
  dernierUuid_ = uuid;
  return l.Json();
}

std::string blocTexte(const std::string& texte) {
  return "[" + Objet().texte("type", "text").texte("text", texte).Json() + "]";
}

void Faux::commencer() {
  mode_ = Mode::Invite;
  reposDepuis_ = Horloge::now();
  profil_.Crochet("SessionStart", Objet().texte("source", reprise_ ? "resume" : "startup"));
  statut();
}

void Faux::statut() {
  const auto dossier = profil_.Dossier().string();
  Objet json;
  json.texte("session_id", profil_.Session())
      .texte("transcript_path", profil_.Transcription().string())
      .texte("cwd", dossier)
      .brut("model", R"({"id":"claude-opus-4-5","display_name":"Opus 4.5"})")
      .brut("workspace", Objet().texte("current_dir", dossier).texte("project_dir", dossier).brut("added_dirs", "[]").Json())
      .texte("version", version)
      .brut("cost", R"({"total_cost_usd":0,"total_duration_ms":0})")
      .brut("context_window", fmt::format(R"({{"used_percentage":{}}})", nombreTours_));
  const auto limites = tovani::systeme::Variable("FAUX_CLAUDE_LIMITES");
  if (const auto virgule = limites.find(','); virgule != std::string::npos && nombreTours_ > 0) {
    const auto maintenant = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    json.brut("rate_limits",
              fmt::format(R"({{"five_hour":{{"used_percentage":{},"resets_at":{}}},)"
                          R"("seven_day":{{"used_percentage":{},"resets_at":{}}}}})",
                          limites.substr(0, virgule), maintenant + 2 * 3600, limites.substr(virgule + 1),
                          maintenant + 3 * 86400));
  }
  statut_ = profil_.LigneStatut(json.Json()).value_or("");
}

void Faux::tour(const std::string& invite) {
  if (contient(invite, "quitter")) {
    quitter("prompt_input_exit", true);
    return;
  }
  invite_ = invite;
  journal_.push_back("❯ " + invite);
  journal_.push_back("");
  profil_.Historique(invite);
  profil_.Noter(ligneUtilisateur(Texte(invite)));
  profil_.Crochet("UserPromptSubmit", Objet().texte("prompt", invite));
  debutTour_ = Horloge::now();
  phase_ = 0;
  const auto d = contient(invite, "lent") ? delai_ * facteurLent : delai_;
  premierJeton_ = debutTour_ + reflexion_.value_or(d / 2);
  travailler(std::max(d, reflexion_.value_or(0ms)));
}

void Faux::travailler(milliseconds d) {
  mode_ = Mode::Travail;
  finTravail_ = Horloge::now() + d;
}

// The working phase is over: what comes next depends on the prompt.
void Faux::finTravail() {
  const bool creation = contient(invite_, "creer") || contient(invite_, "créer");
  const bool demande = creation || contient(invite_, "permission");
  if (demande && phase_ == 0) {
    dialogue_ = creation ? dialogueCreation() : dialogueBash(profil_.Dossier().string());
    journal_.push_back("● " + dialogue_->outil + "(" + dialogue_->appel + ")");
    const auto id = dialogue_->id = "toolu_" + tovani::systeme::Hex(12);
    const auto entree = dialogue_->outil == "Bash" ? Objet().texte("command", dialogue_->appel).Json()
                                                   : Objet().texte("file_path", dialogue_->appel).texte("content", "bonjour").Json();
    profil_.Noter(ligneAssistant("[" + Objet().texte("type", "tool_use").texte("id", id).texte("name", dialogue_->outil)
                                           .brut("input", entree).Json() + "]"));
    const auto extra = Objet().texte("tool_name", dialogue_->outil).brut("tool_input", entree).texte("tool_use_id", id);
    profil_.Crochet("PreToolUse", extra, dialogue_->outil);
    profil_.Crochet("PermissionRequest", extra, dialogue_->outil);
    mode_ = Mode::Dialogue;
    notificationPermission_ = Horloge::now() + delai_;
    return;
  }
  if (contient(invite_, "erreur") && phase_ < 2) {
    ++phase_;
    travailler(delai_);
    return;
  }
  if (contient(invite_, "erreur")) {
    echouer("server_error", "∷ API Error: Connection error.", "API Error: Connection error.");
    return;
  }
  if (contient(invite_, "limite")) {
    echouer("rate_limit", "  ⎿  You've hit your session limit · resets 11pm (Europe/Paris)",
            "You've hit your session limit · resets 11pm (Europe/Paris)");
    return;
  }
  if (contient(invite_, "todo")) {
    const auto id = "toolu_" + tovani::systeme::Hex(12);
    const std::string todos =
        R"({"todos":[{"content":"Lire le code","status":"completed","activeForm":"Lecture du code"},)"
        R"({"content":"Écrire les tests","status":"in_progress","activeForm":"Écriture des tests"},)"
        R"({"content":"Relire","status":"pending","activeForm":"Relecture"}]})";
    profil_.Noter(ligneAssistant(
        "[" + Objet().texte("type", "tool_use").texte("id", id).texte("name", "TodoWrite").brut("input", todos).Json() +
        "]"));
    profil_.Noter(ligneUtilisateur(
        "[" + Objet().texte("type", "tool_result").texte("tool_use_id", id).texte("content", "Todos have been modified successfully.").Json() + "]"));
    journal_.push_back("● Update Todos");
    journal_.push_back("  ⎿  ☒ Lire le code");
    journal_.push_back("     ☐ Écrire les tests");
    journal_.push_back("     ☐ Relire");
    journal_.push_back("");
  }
  repondre(phase_ > 0 ? "Fait." : "Bien reçu.");
}

void Faux::repondre(const std::string& texte) {
  // Words drawn apart by a cursor move, as the real program does.
  const auto espace = texte.find(' ');
  journal_.push_back(espace == std::string::npos
                         ? "● " + texte
                         : fmt::format("● {}\x1b[{}G{}", texte.substr(0, espace), espace + 4, texte.substr(espace + 1)));
  journal_.push_back("");
  const auto secondes = std::max<long long>(1, duration_cast<seconds>(Horloge::now() - debutTour_).count());
  journal_.push_back(fmt::format("✻ Brewed for {}s · done {}", secondes, heure()));
  journal_.push_back("");
  profil_.Noter(ligneAssistant(blocTexte(texte)));
  profil_.Noter(Objet()
                    .texte("type", "system")
                    .texte("subtype", "turn_duration")
                    .entier("durationMs", duration_cast<milliseconds>(Horloge::now() - debutTour_).count())
                    .booleen("isMeta", false)
                    .texte("timestamp", Maintenant())
                    .texte("sessionId", profil_.Session())
                    .Json());
  mode_ = Mode::Invite;
  ++nombreTours_;
  reposDepuis_ = Horloge::now();
  inactifSignale_ = false;
  profil_.Crochet("Stop", Objet().booleen("stop_hook_active", false));
  statut();
}

void Faux::echouer(std::string_view erreur, const std::string& ligne, const std::string& message) {
  journal_.push_back(ligne);
  journal_.push_back("");
  profil_.Noter(ligneAssistant(blocTexte(message), true));
  mode_ = Mode::Invite;
  reposDepuis_ = Horloge::now();
  inactifSignale_ = false;
  profil_.Crochet("StopFailure", Objet().texte("error", erreur));
  statut();
}

void Faux::repondreDialogue(int choix) {
  const auto d = *dialogue_;
  dialogue_.reset();
  notificationPermission_.reset();
  auto resultat = [&](std::string_view contenu, bool erreur) {
    Objet r;
    r.texte("type", "tool_result").texte("tool_use_id", d.id).texte("content", contenu);
    if (erreur) r.booleen("is_error", true);
    profil_.Noter(ligneUtilisateur("[" + r.Json() + "]"));
  };
  if (choix == d.options) {
    journal_.push_back(d.refus);
    journal_.push_back("");
    resultat("The user doesn't want to proceed with this tool use. The tool use was rejected.", true);
    profil_.Noter(ligneUtilisateur(blocTexte("[Request interrupted by user for tool use]")));
    mode_ = Mode::Invite;
    reposDepuis_ = Horloge::now();
    return;
  }
  journal_.push_back("  ⎿  Done");
  journal_.push_back("");
  resultat(d.outil == "Bash" ? "total 0" : "File created successfully at: hello.txt", false);
  phase_ = 1;
  travailler(delai_);
}

void Faux::interrompre() {
  if (phase_ == 0 && Horloge::now() < premierJeton_) {
    // Before the first token the turn is withdrawn: the prompt goes back to the input.
    journal_.resize(journal_.size() - 2);
    saisie_ = invite_ + saisie_;
    mode_ = Mode::Invite;
    reposDepuis_ = Horloge::now();
    return;
  }
  // After it, what was replied stays.
  if (phase_ == 0) {
    journal_.push_back("● " + std::string(debutReponse));
    journal_.push_back("");
    profil_.Noter(ligneAssistant(blocTexte(std::string(debutReponse))));
  }
  journal_.push_back("  ⎿  Interrupted · What should Claude do instead?");
  journal_.push_back("");
  profil_.Noter(ligneUtilisateur(blocTexte("[Request interrupted by user]")));
  mode_ = Mode::Invite;
  reposDepuis_ = Horloge::now();
}

void Faux::quitter(std::string_view raison, bool message) {
  profil_.Crochet("SessionEnd", Objet().texte("reason", raison));
  profil_.OublierStatut();
  ecrire("\x1b[?2004l\x1b[?1004l\x1b[?25h\r\n");
  if (message) ecrire(fmt::format("Resume this session with:\r\nclaude --resume {}\r\n", profil_.Session()));
  fin_ = true;
}

void Faux::entree() {
  switch (mode_) {
    case Mode::Demarrage:
    case Mode::Travail:
      return;  // lost, as the real program loses it
    case Mode::Confiance:
      if (choixConfiance_ == 1) {
        profil_.Approuver();
        commencer();
      } else {
        fin_ = true;
        code_ = 1;
      }
      return;
    case Mode::Dialogue:
      repondreDialogue(1);
      return;
    case Mode::Invite:
      if (saisie_.empty()) return;
      noter("soumis " + Texte(saisie_));
      tour(std::exchange(saisie_, {}));
      return;
  }
}

void Faux::echap(Horloge::time_point maintenant) {
  switch (mode_) {
    case Mode::Confiance:
      fin_ = true;
      code_ = 1;
      return;
    case Mode::Dialogue:
      repondreDialogue(dialogue_->options);
      return;
    case Mode::Travail:
      interrompre();
      return;
    case Mode::Invite:
      // One Esc on a typed input only warns; a second one soon after clears it.
      if (saisie_.empty()) return;
      if (avis_ == avisEchap) {
        saisie_.clear();
        avis("");
      } else {
        avis(avisEchap, maintenant + delaiEchapEncore);
      }
      return;
    default:
      return;
  }
}

void Faux::ctrlC(Horloge::time_point maintenant) {
  if (mode_ == Mode::Travail) {
    interrompre();
  } else if (avis_ == avisCtrlC || (saisie_.empty() && mode_ != Mode::Dialogue)) {
    quitter("prompt_input_exit", mode_ != Mode::Confiance);
  } else {
    saisie_.clear();
    avis(avisCtrlC, maintenant + delaiCtrlCEncore);
  }
}

// Back to the start of the line, or one line break when the line is empty.
void Faux::effacerLigne() {
  if (mode_ != Mode::Invite && mode_ != Mode::Travail) return;
  if (saisie_.empty()) return;
  if (saisie_.back() == '\n') {
    saisie_.pop_back();
    supprime_ = "\n";
  } else {
    const auto debut = saisie_.rfind('\n');
    const auto depuis = debut == std::string::npos ? 0 : debut + 1;
    supprime_ = saisie_.substr(depuis);
    saisie_.resize(depuis);
  }
  avis(avisCtrlU);
}

void Faux::avis(std::string_view texte, std::optional<Horloge::time_point> jusqua) {
  avis_ = texte;
  avisJusqua_ = jusqua;
}

void Faux::noter(std::string_view evenement) {
  if (touchesRecues_.is_open()) touchesRecues_ << evenement << "\n" << std::flush;
}

// sessions/<pid>.json follows what the screen shows.
void Faux::statutSession() {
  std::string statut, attente;
  switch (mode_) {
    case Mode::Demarrage:
    case Mode::Confiance:
      return;
    case Mode::Travail:
      statut = "busy";
      break;
    case Mode::Dialogue:
      statut = "waiting";
      attente = "permission prompt";
      break;
    case Mode::Invite:
      statut = "idle";
      break;
  }
  if (statut + attente == statutEcrit_) return;
  statutEcrit_ = statut + attente;
  profil_.Statut(statut, attente);
}

void Faux::bas() {
  if (mode_ == Mode::Confiance) choixConfiance_ = 1;
}
void Faux::haut() {
  if (mode_ == Mode::Confiance) choixConfiance_ = 0;
}

void Faux::caractere(std::string_view c) {
  noter(Texte(c));
  if (mode_ == Mode::Confiance) return;  // digits do nothing there
  if (mode_ == Mode::Dialogue) {
    if (c.size() == 1 && c[0] >= '1' && c[0] < '1' + dialogue_->options) repondreDialogue(c[0] - '0');
    return;
  }
  saisie_ += c;
}

// Sequences the terminal sends back (device attributes, colours) are read
// and dropped like the keys nobody handles; only keys are written down.
void Faux::touches(Horloge::time_point maintenant) {
  std::size_t i = 0;
  auto reste = [&] { return std::string_view(tampon_).substr(i); };
  while (i < tampon_.size() && !fin_) {
    const auto s = reste();
    const unsigned char c = static_cast<unsigned char>(s[0]);
    // Any key but a second Esc or Ctrl+C ends the hint of the first.
    if (!avis_.empty() && c != 0x1b && c != 0x03) avis("");
    if (c == 0x1b) {
      if (s.size() == 1) {
        if (!echapDepuis_) echapDepuis_ = maintenant;
        if (maintenant - *echapDepuis_ < attenteEchap) break;
        echapDepuis_.reset();
        noter("Escape");
        echap(maintenant);
        ++i;
        continue;
      }
      echapDepuis_.reset();
      if (s.starts_with("\x1b[200~")) {
        const auto fin = s.find("\x1b[201~");
        if (fin == std::string_view::npos) break;
        std::string colle(s.substr(6, fin - 6));
        for (auto& x : colle) {
          if (x == '\r') x = '\n';
        }
        noter("colle " + Texte(colle));
        if (mode_ == Mode::Invite || mode_ == Mode::Travail || mode_ == Mode::Demarrage) saisie_ += colle;
        i += fin + 6;
        continue;
      }
      if (s[1] == '[' || s[1] == 'O') {
        std::size_t j = 2;
        while (j < s.size() && (static_cast<unsigned char>(s[j]) < 0x40 || static_cast<unsigned char>(s[j]) > 0x7e)) ++j;
        if (j >= s.size()) break;
        const auto seq = s.substr(0, j + 1);
        if (seq == "\x1b[B" || seq == "\x1bOB") {
          noter("Down");
          bas();
        } else if (seq == "\x1b[A" || seq == "\x1bOA") {
          noter("Up");
          haut();
        } else if (seq == "\x1b[Z") {
          noter("BTab");
          if (mode_ == Mode::Invite) modePied_ = (modePied_ + 1) % modes.size();
        }
        i += j + 1;
        continue;
      }
      if (s[1] == ']' || s[1] == '_' || s[1] == 'P' || s[1] == '^' || s[1] == 'X') {
        std::size_t j = 2;
        while (j < s.size() && s[j] != '\x07' && !(s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\')) ++j;
        if (j >= s.size()) break;
        i += j + (s[j] == '\x07' ? 1 : 2);
        continue;
      }
      noter("Escape");
      echap(maintenant);
      ++i;
      continue;
    }
    if (c == '\r') {
      noter("Enter");
      entree();
    } else if (c == 0x7f || c == 0x08) {
      noter("BSpace");
      while (!saisie_.empty() && (static_cast<unsigned char>(saisie_.back()) & 0xC0) == 0x80) saisie_.pop_back();
      if (!saisie_.empty()) saisie_.pop_back();
    } else if (c == 0x04) {
      noter("C-d");
      if (saisie_.empty() && mode_ != Mode::Confiance) quitter("prompt_input_exit", true);
    } else if (c == 0x03) {
      noter("C-c");
      ctrlC(maintenant);
    } else if (c == 0x15) {
      noter("C-u");
      effacerLigne();
    } else if (c == 0x19) {
      noter("C-y");
      if (mode_ == Mode::Invite) saisie_ += supprime_;
    } else if (c == '\t') {
      noter("Tab");
    } else if (c >= 0x20) {
      const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (s.size() < n) break;
      caractere(s.substr(0, n));
      i += n;
      continue;
    }
    ++i;
  }
  tampon_.erase(0, i);
}

int Faux::Executer() {
  // What today's program sends at start: title, graphics query (APC), colour
  // and attribute queries, bracketed paste, focus reports, hidden cursor.
  ecrire("\x1b]0;Claude Code\x07\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b]11;?\x1b\\\x1b[c\x1b[>0q\x1b[?u"
         "\x1b[?2004h\x1b[?1004h\x1b[?25l");
  const auto pret = Horloge::now() + duree("FAUX_CLAUDE_DEMARRAGE", 0ms);
  bool aDessiner = true;
  while (!fin_) {
    auto maintenant = Horloge::now();
    if (mode_ == Mode::Demarrage && maintenant >= pret) {
      if (profil_.Confiance()) {
        commencer();
      } else {
        mode_ = Mode::Confiance;
      }
      aDessiner = true;
    }
    if (avisJusqua_ && maintenant >= *avisJusqua_) {
      avis("");
      aDessiner = true;
    }
    if (aDessiner || tailleChangee) {
      tailleChangee = 0;
      dessiner();
      statutSession();
      aDessiner = false;
    }
    milliseconds attente = 1000ms;
    auto auPlusTard = [&](Horloge::time_point t) {
      attente = std::min(attente, std::max(0ms, duration_cast<milliseconds>(t - maintenant) + 1ms));
    };
    if (mode_ == Mode::Demarrage) auPlusTard(pret);
    if (mode_ == Mode::Travail) {
      auPlusTard(finTravail_);
      attente = std::min(attente, duration_cast<milliseconds>(tic));
    }
    if (notificationPermission_) auPlusTard(*notificationPermission_);
    if (mode_ == Mode::Invite && !inactifSignale_) auPlusTard(reposDepuis_ + inactif_);
    if (echapDepuis_) auPlusTard(*echapDepuis_ + attenteEchap);
    if (avisJusqua_) auPlusTard(*avisJusqua_);
    if (mode_ == Mode::Travail && maintenant < premierJeton_) auPlusTard(premierJeton_);

    pollfd p{0, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(attente.count()));
    if (signalRecu) {
      quitter("other", false);
      break;
    }
    maintenant = Horloge::now();
    if (n > 0) {
      char octets[4096];
      const auto lus = ::read(0, octets, sizeof octets);
      if (lus <= 0) {
        quitter("other", false);
        break;
      }
      tampon_.append(octets, static_cast<std::size_t>(lus));
    }
    if (!tampon_.empty()) {
      touches(maintenant);
      aDessiner = true;
    }
    if (fin_) break;
    if (mode_ == Mode::Travail) {
      aDessiner = true;
      if (maintenant >= finTravail_) finTravail();
    }
    if (notificationPermission_ && maintenant >= *notificationPermission_) {
      notificationPermission_.reset();
      profil_.Crochet("Notification", Objet()
                                          .texte("message", "Claude needs your permission")
                                          .texte("notification_type", "permission_prompt"));
    }
    if (mode_ == Mode::Invite && !inactifSignale_ && maintenant >= reposDepuis_ + inactif_) {
      inactifSignale_ = true;
      profil_.Crochet("Notification", Objet()
                                          .texte("message", "Claude is waiting for your input")
                                          .texte("notification_type", "idle_prompt"));
    }
  }
  profil_.OublierStatut();
  return code_;
}

void surSignal(int) { signalRecu = 1; }
void surTaille(int) { tailleChangee = 1; }

}  // namespace
}  // namespace faux

int main(int argc, char** argv) {
  std::optional<std::string> session;
  bool continuer = false, sansPermission = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--resume" && i + 1 < argc) {
      session = argv[++i];
    } else if (a == "--continue" || a == "-c") {
      continuer = true;
    } else if (a == "--dangerously-skip-permissions") {
      sansPermission = true;
    }
  }
  std::error_code ec;
  const auto dossier = std::filesystem::current_path(ec);
  faux::Profil essai(dossier, "");
  if (continuer && !session) session = essai.DerniereSession();
  const bool reprise = session.has_value();
  faux::Profil profil(dossier, session.value_or(tovani::systeme::UUID()));

  struct sigaction sa{};
  sa.sa_handler = faux::surSignal;
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = faux::surTaille;
  sigaction(SIGWINCH, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  termios avant{};
  const bool terminal = tcgetattr(0, &avant) == 0;
  if (terminal) {
    termios brut = avant;
    cfmakeraw(&brut);
    tcsetattr(0, TCSANOW, &brut);
  }
  const int code = faux::Faux(std::move(profil), reprise, sansPermission).Executer();
  if (terminal) tcsetattr(0, TCSANOW, &avant);
  return code;
}
