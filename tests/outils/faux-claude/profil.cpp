/*
 * Reads and writes the files of a Claude Code profile folder and runs the shell commands its
 * settings name. The constructor fixes the profile folder, and other paths derive from it, the
 * working folder and the session id. Settings are read again at each hook or status line request,
 * so edits take effect without a restart. Hooks and the status line share one runner, which feeds
 * JSON to a command and bounds its run time. JSON output is built with the small chained object
 * builder, then appended as a line or written as a whole file.
 */
#include "profil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "modeles/date.h"
#include "modeles/json.h"
#include "systeme/systeme.h"

namespace faux {

using tovani::json::Noeud;

std::string Texte(std::string_view s) {
  tovani::json::Ecrivain e(false);
  e.texte(s);
  return std::string(e.Resultat());
}

Objet& Objet::cle(std::string_view c) {
  // s_ starts as "{", so a size above 1 means a member is already there and a comma is due. Keys
  // are not checked for duplicates. entier("pid", 7) then booleen("ok", true) gives
  // {"pid":7,"ok":true once Json() adds the closing brace to a copy.
  if (s_.size() > 1) s_ += ',';
  s_ += Texte(c) + ':';
  return *this;
}
Objet& Objet::texte(std::string_view c, std::string_view v) {
  cle(c).s_ += Texte(v);
  return *this;
}
Objet& Objet::brut(std::string_view c, std::string_view json) {
  // Inserted verbatim, so json must already be a complete JSON value.
  cle(c).s_ += json;
  return *this;
}
Objet& Objet::entier(std::string_view c, long long v) {
  cle(c).s_ += std::to_string(v);
  return *this;
}
Objet& Objet::booleen(std::string_view c, bool v) {
  cle(c).s_ += v ? "true" : "false";
  return *this;
}

std::string Maintenant() { return tovani::Date::Maintenant().Texte(); }

namespace {

constexpr std::chrono::seconds delaiCrochet{60};  // a hook's timeout when settings.json gives none
constexpr std::chrono::seconds delaiStatut{5};    // the status line's command

std::string lire(const fs::path& p) {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Claude Code names a project's folder after its path, every character
// other than a letter or a digit turned into "-".
std::string nomProjet(const std::string& chemin) {
  std::string r;
  for (std::size_t i = 0; i < chemin.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(chemin[i]);
    // The 0x80 test keeps a locale from counting bytes of a multibyte character as letters.
    if (std::isalnum(c) && c < 0x80) {
      r += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      r += '-';  // one per character, not per byte
    }
  }
  return r;
}

struct Sortie {
  // Stays -1 when the command could not be started, was ended by a signal or overran its deadline,
  // so it can't be confused with an exit status.
  int code = -1;
  std::string texte;
};

// sh -c commande, entree on its standard input; standard error is dropped so
// that nothing reaches the terminal. A command still running at the deadline
// is killed with its children, as Claude Code does past a hook's timeout.
Sortie executer(const std::string& commande, const std::string& entree, const std::vector<std::string>& env,
                bool capturer, std::chrono::milliseconds delai) {
  int in[2], out[2];
  if (pipe(in) != 0) return {};
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The command leads its own process group, so the kill at the deadline reaches its children
    // too.
    setpgid(0, 0);
    const int nul = open("/dev/null", O_WRONLY);
    dup2(in[0], 0);
    dup2(capturer ? out[1] : nul, 1);
    dup2(nul, 2);
    // The child must drop its copy of in[1], or it would hold its own input open and never see the
    // end of it.
    for (int fd : {in[0], in[1], out[0], out[1], nul}) close(fd);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    execl("/bin/sh", "sh", "-c", commande.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit leaves the stdio buffers inherited from the parent
    // unflushed.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  Sortie s;
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return s;
  }
  // Set on both sides of the fork, so the group exists whichever process runs first.
  setpgid(pid, pid);
  const auto fin = std::chrono::steady_clock::now() + delai;
  const auto reste = [&] {
    const auto r = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    // Clamped at zero because poll takes a negative timeout as an endless wait.
    return static_cast<int>(std::max<long long>(0, r.count()));
  };
  // The payload is one short line: it fits in the pipe, never blocks.
  for (std::size_t fait = 0; fait < entree.size();) {
    const auto n = write(in[1], entree.data() + fait, entree.size() - fait);
    if (n <= 0) break;
    fait += static_cast<std::size_t>(n);
  }
  // Gives the command end of file on its input; one that reads to the end would otherwise hang
  // until the deadline.
  close(in[1]);
  char tampon[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    // Without capture no process holds the write end any more, so read returns 0 early and the
    // wait below takes the remaining time.
    if (poll(&p, 1, reste()) <= 0) break;
    const auto n = read(out[0], tampon, sizeof tampon);
    if (n <= 0) break;
    s.texte.append(tampon, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int statut = 0;
  pid_t fini = 0;
  while ((fini = waitpid(pid, &statut, WNOHANG)) == 0 && reste() > 0) usleep(5000);
  // Past the deadline the output gathered so far is dropped as well; the blocking waitpid then
  // reaps the killed shell.
  if (fini == 0) {
    kill(-pid, SIGKILL);
    waitpid(pid, &statut, 0);
    return {};
  }
  if (fini == pid && WIFEXITED(statut)) s.code = WEXITSTATUS(statut);
  return s;
}

bool correspond(const std::string& filtre, std::string_view outil) {
  if (filtre.empty() || filtre == "*") return true;
  try {
    // The whole tool name must match: "Edit|Write" accepts "Write" but not "MultiEdit". A filter
    // that is no valid regex is compared literally.
    return std::regex_match(std::string(outil), std::regex(filtre));
  } catch (const std::regex_error&) {
    return filtre == outil;
  }
}

}  // namespace

Profil::Profil(fs::path dossier, std::string session) : dossier_(std::move(dossier)), session_(std::move(session)) {
  const auto config = tovani::systeme::Variable("CLAUDE_CONFIG_DIR");
  // An empty variable counts as unset. The flag is kept because it also decides where the trust
  // file lives.
  configure_ = !config.empty();
  profil_ = configure_ ? fs::path(config) : tovani::systeme::Maison() / ".claude";
}

fs::path Profil::Transcription() const {
  return profil_ / "projects" / nomProjet(dossier_.string()) / (session_ + ".jsonl");
}

std::optional<std::string> Profil::DerniereSession() const {
  std::error_code ec;
  std::optional<std::string> r;
  fs::file_time_type plusRecent{};
  // With ec given, a project folder that does not exist makes an empty loop, hence no session.
  for (const auto& e : fs::directory_iterator(profil_ / "projects" / nomProjet(dossier_.string()), ec)) {
    if (e.path().extension() != ".jsonl") continue;
    const auto t = e.last_write_time(ec);
    // The first file is taken whatever its time, since the file clock's epoch may lie after it. On
    // equal times the one met first stays.
    if (!r || t > plusRecent) {
      r = e.path().stem().string();
      plusRecent = t;
    }
  }
  return r;
}

fs::path Profil::fichierConfiance() const {
  // By default this file sits beside the .claude folder, not inside it.
  return configure_ ? profil_ / ".claude.json" : tovani::systeme::Maison() / ".claude.json";
}

bool Profil::Confiance() const {
  auto doc = tovani::json::Document::Lire(lire(fichierConfiance()));
  if (!doc) return false;
  // Looks up this exact path only; trust given to a parent folder does not count.
  return doc->Racine().Membre("projects").Membre(dossier_.string()).Membre("hasTrustDialogAccepted").Bool();
}

void Profil::Approuver() const {
  auto doc = tovani::json::Document::Lire(lire(fichierConfiance()));
  // Without a readable document the rebuild starts from an empty node.
  const Noeud racine = doc ? doc->Racine() : Noeud();
  // Every other member is written back as it was.
  Objet projet;
  for (const auto& [cle, valeur] : racine.Membre("projects").Membre(dossier_.string()).Membres()) {
    // The old flag is left out because the builder would otherwise write the key twice; the same
    // goes for the project and "projects" below. Replaced members end up last.
    if (cle != "hasTrustDialogAccepted") projet.brut(cle, valeur.Brut());
  }
  projet.booleen("hasTrustDialogAccepted", true);
  Objet projets;
  for (const auto& [cle, valeur] : racine.Membre("projects").Membres()) {
    if (cle != dossier_.string()) projets.brut(cle, valeur.Brut());
  }
  projets.brut(dossier_.string(), projet.Json());
  Objet tout;
  for (const auto& [cle, valeur] : racine.Membres()) {
    if (cle != "projects") tout.brut(cle, valeur.Brut());
  }
  tout.brut("projects", projets.Json());
  fs::create_directories(fichierConfiance().parent_path());
  (void)tovani::systeme::EcrireAtomique(fichierConfiance(), tout.Json(), fs::perms::owner_read | fs::perms::owner_write);
}

bool Profil::DansUnDepot() const {
  std::error_code ec;
  for (auto d = dossier_; !d.empty(); d = d.parent_path()) {
    // Tests for existence, not for a directory, as .git is a plain file in worktrees and
    // submodules.
    if (fs::exists(d / ".git", ec)) return true;
    // The root is its own parent, so the loop would never end without this.
    if (d == d.parent_path()) break;
  }
  return false;
}

namespace {
// Named after the calling process, so the status must be written and removed by the same process.
fs::path fichierStatut(const fs::path& profil) { return profil / "sessions" / (std::to_string(getpid()) + ".json"); }
}  // namespace

void Profil::Statut(std::string_view statut, std::string_view attente) const {
  using namespace std::chrono;
  // Set at the first call and shared by later ones, so startedAt stays fixed while the status
  // changes.
  static const auto debut = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  Objet o;
  o.entier("pid", getpid()).texte("sessionId", session_).texte("cwd", dossier_.string()).entier("startedAt", debut);
  o.texte("status", statut);
  // The file is rewritten whole each time, so a call without attente also clears an earlier
  // waitingFor.
  if (!attente.empty()) o.texte("waitingFor", attente);
  std::error_code ec;
  fs::create_directories(fichierStatut(profil_).parent_path(), ec);
  (void)tovani::systeme::EcrireAtomique(fichierStatut(profil_), o.Json(), fs::perms::owner_read | fs::perms::owner_write);
}

void Profil::OublierStatut() const {
  std::error_code ec;
  fs::remove(fichierStatut(profil_), ec);
}

void Profil::Crochet(std::string_view evenement, const Objet& extra, std::string_view outil) const {
  const auto reglages = tovani::json::Document::Lire(lire(profil_ / "settings.json"));
  if (!reglages) return;
  // The common members first, then the event's own.
  std::string charge = Objet()
                           .texte("session_id", session_)
                           .texte("transcript_path", Transcription().string())
                           .texte("cwd", dossier_.string())
                           .texte("hook_event_name", evenement)
                           .Json();
  const auto propres = extra.Json();
  // An empty object is "{}", two characters, and adds nothing. Otherwise the two are spliced:
  // {"a":1} and {"b":2} give {"a":1,"b":2}.
  if (propres.size() > 2) charge = charge.substr(0, charge.size() - 1) + "," + propres.substr(1);
  const std::vector<std::string> env{"CLAUDECODE=1", "CLAUDE_CODE_SESSION_ID=" + session_,
                                     "CLAUDE_PROJECT_DIR=" + dossier_.string(), "CLAUDE_CODE_ENTRYPOINT=cli"};
  const auto groupes = reglages->Racine().Membre("hooks").Membre(evenement);
  for (std::size_t i = 0; i < groupes.Taille(); ++i) {
    const auto groupe = groupes.Element(i);
    if (!correspond(groupe.Membre("matcher").Texte(), outil)) continue;
    const auto crochets = groupe.Membre("hooks");
    // Hooks run one after another, each holding up the caller until it ends or times out; their
    // output and exit status are ignored.
    for (std::size_t j = 0; j < crochets.Taille(); ++j) {
      const auto c = crochets.Element(j);
      if (c.Membre("type").Texte() != "command") continue;
      // Given in seconds, fractions included: 0.5 becomes 500 ms.
      const auto secondes = c.Membre("timeout").Flottant().value_or(delaiCrochet.count());
      executer(c.Membre("command").Texte(), charge + "\n", env, false,
               std::chrono::milliseconds(static_cast<long long>(secondes * 1000)));
    }
  }
}

std::optional<std::string> Profil::LigneStatut(const std::string& json) const {
  const auto reglages = tovani::json::Document::Lire(lire(profil_ / "settings.json"));
  if (!reglages) return std::nullopt;
  const auto statut = reglages->Racine().Membre("statusLine");
  if (statut.Membre("type").Texte() != "command") return std::nullopt;
  auto s = executer(statut.Membre("command").Texte(), json, {}, true, delaiStatut);
  // A failed, killed or late command gives no line, while a successful but silent one gives an
  // empty line.
  if (s.code != 0) return std::nullopt;
  if (const auto fin = s.texte.find('\n'); fin != std::string::npos) s.texte.resize(fin);
  return s.texte;
}

void Profil::Noter(const std::string& ligne) const {
  fs::create_directories(Transcription().parent_path());
  // ligne must not contain a raw line break, since each line of the file is one record. The
  // temporary stream closes at the end of the statement, so the record is handed over before
  // returning.
  std::ofstream(Transcription(), std::ios::app | std::ios::binary) << ligne << "\n";
}

void Profil::Historique(std::string_view invite) const {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  fs::create_directories(profil_);
  // Appended to one file shared by all projects of the profile; the project and sessionId members
  // tell entries apart.
  std::ofstream(profil_ / "history.jsonl", std::ios::app | std::ios::binary)
      << Objet()
             .texte("display", invite)
             .brut("pastedContents", "{}")
             .entier("timestamp", ms)
             .texte("project", dossier_.string())
             .texte("sessionId", session_)
             .Json()
      << "\n";
}

}  // namespace faux
