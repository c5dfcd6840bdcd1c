// The screen reader against the Claude Code stand-in, run in a real terminal.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "agents/essai_commun_test.h"
#include "agents/lecture.h"

namespace tovani::agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using essai::lire;

// A safety net for a stand-in that hangs, never a measure.
constexpr auto patience = 20s;

// The least screen model these screens need: the stand-in redraws from the
// top after clearing, moves the cursor by column, and sets its title by OSC.
struct Vue {
  std::string ecran, titre;
};

Vue voir(std::string_view sortie) {
  Vue v;
  std::string ligne;
  std::size_t colonnes = 0;
  const auto debut = sortie.rfind("\x1b[2J");
  for (std::size_t i = 0; i < sortie.size();) {
    const bool visible = debut != std::string_view::npos && i >= debut;
    const char c = sortie[i];
    if (c == '\x1b' && i + 1 < sortie.size()) {
      if (sortie[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < sortie.size() && (sortie[j] < 0x40 || sortie[j] > 0x7e)) ++j;
        if (visible && j < sortie.size() && sortie[j] == 'G') {
          const auto colonne = std::stoul(std::string(sortie.substr(i + 2, j - i - 2)));
          for (; colonnes + 1 < colonne; ++colonnes) ligne += ' ';
        }
        i = j + 1;
        continue;
      }
      // OSC, APC and the like run to BEL or ST.
      std::size_t j = i + 2;
      while (j < sortie.size() && sortie[j] != '\x07' && !(sortie[j] == '\x1b' && sortie[j + 1] == '\\')) ++j;
      const auto corps = sortie.substr(i + 2, j - i - 2);
      if (sortie[i + 1] == ']' && corps.starts_with("0;")) v.titre = std::string(corps.substr(2));
      i = j + (j < sortie.size() && sortie[j] == '\x07' ? 1 : 2);
      continue;
    }
    if (visible) {
      if (c == '\n') {
        v.ecran += ligne + "\n";
        ligne.clear();
        colonnes = 0;
      } else if (c != '\r') {
        ligne += c;
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++colonnes;
      }
    }
    ++i;
  }
  v.ecran += ligne + "\n";
  return v;
}

class FauxClaude : public testing::Test {
 protected:
  void SetUp() override {
    racine_ = essai::dossierDEssai("tovani-faux-claude-");
    fs::create_directories(profil());
    fs::create_directories(projet());
    const auto crochet = "cat >> '" + (racine_ / "crochets.jsonl").string() + "'";
    std::string crochets;
    for (const char* e : {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "Notification",
                          "Stop", "StopFailure", "SessionEnd"}) {
      if (!crochets.empty()) crochets += ",";
      crochets += std::string("\"") + e + R"(":[{"matcher":"","hooks":[{"type":"command","command":)" + "\"" +
                  crochet + "\"}]}]";
    }
    reglages(crochets, true);
  }

  // settings.json with these hooks, and a status line that keeps its last
  // input and counts its runs.
  void reglages(const std::string& crochets, bool ligneStatut) {
    std::ofstream f(profil() / "settings.json");
    f << R"({"hooks":{)" << crochets << "}";
    if (ligneStatut) {
      f << R"(,"statusLine":{"type":"command","command":"tee ')" << (racine_ / "statut.json").string() << "' >> '"
        << (racine_ / "statuts.txt").string() << R"('; echo >> ')" << (racine_ / "statuts.txt").string()
        << R"('; echo Opus 4.5 · statut"})";
    }
    f << "}";
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
    fs::remove_all(racine_);
  }

  fs::path profil() const { return racine_ / "profil"; }
  fs::path projet() const { return racine_ / "projet"; }

  void faireConfiance() { essai::ecrireConfiance(profil() / ".claude.json", projet()); }

  // env: more NAME=value entries; args: the program's options.
  void lancer(const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {},
              const fs::path& dossier = {}) {
    winsize taille{};
    taille.ws_row = 48;
    taille.ws_col = 160;
    pid_ = forkpty(&fd_, nullptr, nullptr, &taille);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (chdir((dossier.empty() ? projet() : dossier).c_str()) != 0) _exit(126);
      setenv("CLAUDE_CONFIG_DIR", profil().c_str(), 1);
      setenv("FAUX_CLAUDE_DELAI", "300", 1);
      setenv("FAUX_CLAUDE_LIMITES", "42,17", 1);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>("faux-claude")};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TOVANI_FAUX_CLAUDE, argv.data());
      _exit(127);
    }
  }

  void taper(std::string_view octets) { ASSERT_EQ(write(fd_, octets.data(), octets.size()), static_cast<ssize_t>(octets.size())); }

  // Reads until the screen satisfies condition; false when the stand-in
  // stopped or hung before.
  bool attendre(const std::function<bool(const Vue&)>& condition) {
    const auto limite = std::chrono::steady_clock::now() + patience;
    while (!condition(voir(sortie_))) {
      if (std::chrono::steady_clock::now() > limite) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char tampon[4096];
      const auto n = read(fd_, tampon, sizeof tampon);
      if (n <= 0) return condition(voir(sortie_));
      sortie_.append(tampon, static_cast<std::size_t>(n));
    }
    return true;
  }

  bool attendreEtat(const EtatAgent& etat, std::string_view texte = {}) {
    return attendre([&](const Vue& v) { return Etat(v.ecran).Etat == etat && v.ecran.find(texte) != std::string::npos; });
  }

  std::string ecran() const { return voir(sortie_).ecran; }
  bool ecranMontre(std::string_view texte) {
    return attendre([&](const Vue& v) { return v.ecran.find(texte) != std::string::npos; });
  }
  bool saisieEst(std::string_view texte) {
    return attendre([&](const Vue& v) { return Saisie(v.ecran) == texte; });
  }
  // The last row drawn: the footer.
  std::string pied() const {
    auto e = ecran();
    while (!e.empty() && e.back() == '\n') e.pop_back();
    return e.substr(e.rfind('\n') + 1);
  }
  bool piedEst(std::string_view texte) {
    return attendre([&](const Vue&) { return pied() == texte; });
  }
  // Waits for the stand-in to end; its exit status (killed when it does not).
  int fin() {
    int statut = 0;
    const auto limite = std::chrono::steady_clock::now() + patience;
    pid_t r = 0;
    while ((r = waitpid(pid_, &statut, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limite) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char tampon[4096];
        if (const auto n = read(fd_, tampon, sizeof tampon); n > 0) sortie_.append(tampon, static_cast<std::size_t>(n));
      }
    }
    if (r == 0) {
      ADD_FAILURE() << "faux-claude still runs";
      kill(pid_, SIGKILL);
      waitpid(pid_, &statut, 0);
    }
    pid_ = -1;
    return statut;
  }
  std::size_t compte(const std::string& texte, std::string_view mot) const {
    std::size_t n = 0;
    for (auto i = texte.find(mot); i != std::string::npos; i = texte.find(mot, i + 1)) ++n;
    return n;
  }
  std::string crochets() const { return lire(racine_ / "crochets.jsonl"); }

  fs::path racine_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string sortie_;
};

TEST_F(FauxClaude, ConfianceTourEtTitre) {
  lancer();
  ASSERT_TRUE(attendre([](const Vue& v) { return v.ecran.find("Yes, I trust this folder") != std::string::npos; }))
      << ecran();
  EXPECT_FALSE(Pret(ecran()));
  EXPECT_EQ(Etat(ecran()).Etat, etats::Attend);

  taper("\x1b[B");
  taper("\r");
  ASSERT_TRUE(attendre([](const Vue& v) { return Pret(v.ecran); })) << ecran();
  EXPECT_NE(lire(profil() / ".claude.json").find(R"("hasTrustDialogAccepted":true)"), std::string::npos);
  EXPECT_EQ(voir(sortie_).titre, "✳ Claude Code");
  // The graphics query at start is not a title, nor text on the screen.
  EXPECT_EQ(ecran().find("Gi=31"), std::string::npos);
  EXPECT_NE(ecran().find("Claude Code v2."), std::string::npos) << ecran();

  taper("bonjour");
  ASSERT_TRUE(attendre([](const Vue& v) { return v.ecran.find("❯\u00A0bonjour") != std::string::npos; }));
  taper("\r");
  ASSERT_TRUE(attendreEtat(etats::Travaille)) << ecran();
  // The busy title may come a moment after the busy screen.
  EXPECT_TRUE(attendre([](const Vue& v) { return v.titre != "✳ Claude Code" && v.titre.ends_with(" Claude Code"); }))
      << voir(sortie_).titre;
  ASSERT_TRUE(attendreEtat(etats::Attend, "● Bien reçu.")) << ecran();
  ASSERT_TRUE(attendre([](const Vue& v) { return v.ecran.find("Opus 4.5 · statut") != std::string::npos; }));

  const auto c = crochets();
  for (const char* e : {"SessionStart", "UserPromptSubmit", "Stop"}) {
    EXPECT_NE(c.find(std::string(R"("hook_event_name":")") + e + "\""), std::string::npos) << e;
  }
  EXPECT_NE(c.find(R"("prompt":"bonjour")"), std::string::npos);
  const auto statut = lire(racine_ / "statut.json");
  const auto j = Jetons(statut);
  ASSERT_TRUE(j) << statut;
  EXPECT_EQ(j->UtilisePct, 42);
  EXPECT_EQ(j->SemainePct, 17);
}

TEST_F(FauxClaude, PermissionLimiteEtSortie) {
  faireConfiance();
  lancer();
  ASSERT_TRUE(attendre([](const Vue& v) { return Pret(v.ecran); })) << ecran();

  taper("demande la permission\r");
  // The dialog's last line: the whole dialog is drawn.
  ASSERT_TRUE(attendreEtat(etats::Permission, "Esc to cancel")) << ecran();
  const auto q = Etat(ecran()).Question;
  ASSERT_TRUE(q && q->Options);
  std::vector<std::string> valeurs;
  for (const auto& o : *q->Options) valeurs.push_back(o.Valeur);
  EXPECT_EQ(valeurs, (std::vector<std::string>{"oui", "toujours", "3", "non"}));
  EXPECT_NE(q->Texte.find("Do you want to proceed?"), std::string::npos);
  // The idle title comes in its own write, maybe after the dialog's last line.
  EXPECT_TRUE(attendre([](const Vue& v) { return v.titre == "✳ Claude Code"; })) << voir(sortie_).titre;

  taper("1");
  ASSERT_TRUE(attendreEtat(etats::Attend, "● Fait.")) << ecran();

  taper("limite\r");
  ASSERT_TRUE(attendreEtat(etats::SansJetons)) << ecran();

  taper("quitter\r");
  ASSERT_TRUE(attendre([&](const Vue&) { return sortie_.find("claude --resume ") != std::string::npos; }));
  int statut = 0;
  ASSERT_EQ(waitpid(pid_, &statut, 0), pid_);
  pid_ = -1;
  const auto c = crochets();
  for (const char* e : {"PreToolUse", "PermissionRequest", "StopFailure", "SessionEnd"}) {
    EXPECT_NE(c.find(std::string(R"("hook_event_name":")") + e + "\""), std::string::npos) << e;
  }
  // The session named on exit is the one of the hooks and of the transcript.
  const auto debut = sortie_.find("claude --resume ") + 16;
  const auto session = sortie_.substr(debut, 36);
  EXPECT_NE(c.find(R"("session_id":")" + session + "\""), std::string::npos);
  EXPECT_TRUE(fs::exists(profil() / "projects" / [&] {
    std::string nom = projet().string();
    for (auto& x : nom) {
      if (!std::isalnum(static_cast<unsigned char>(x))) x = '-';
    }
    return nom;
  }() / (session + ".jsonl")));
}

// Shift+Tab goes through the five modes; the manual one shows its shortcuts
// hint only without a status line; every footer reads as ready.
TEST_F(FauxClaude, CinqModesEtLeursPieds) {
  faireConfiance();
  reglages("", false);
  lancer({"FAUX_CLAUDE_MODE=manual"});
  ASSERT_TRUE(piedEst("  ⏸ manual mode on · ? for shortcuts")) << ecran();
  for (const std::string_view attendu :
       {"  ⏵⏵ accept edits on (shift+tab to cycle)", "  ⏸ plan mode on (shift+tab to cycle)",
        "  ⏵⏵ bypass permissions on (shift+tab to cycle)", "  ⏵⏵ auto mode on (shift+tab to cycle)",
        "  ⏸ manual mode on · ? for shortcuts"}) {
    taper("\x1b[Z");
    ASSERT_TRUE(piedEst(attendu)) << ecran();
    EXPECT_TRUE(Pret(ecran())) << attendu;
  }
  kill(pid_, SIGTERM);
  fin();

  // With a status line, no hint; the option starts in bypass.
  reglages("", true);
  sortie_.clear();
  lancer({"FAUX_CLAUDE_MODE=manual"});
  ASSERT_TRUE(piedEst("  ⏸ manual mode on")) << ecran();
  kill(pid_, SIGTERM);
  fin();
  sortie_.clear();
  lancer({}, {"--dangerously-skip-permissions"});
  ASSERT_TRUE(piedEst("  ⏵⏵ bypass permissions on (shift+tab to cycle)")) << ecran();
}

// Inside a git repository the prompt names the repository.
TEST_F(FauxClaude, ConfianceDUnDepot) {
  const auto dossier = racine_ / "depot" / "sous";
  fs::create_directories(dossier);
  fs::create_directories(racine_ / "depot" / ".git");
  lancer({}, {}, dossier);
  ASSERT_TRUE(ecranMontre(" ❯ No, exit")) << ecran();
  EXPECT_NE(ecran().find(" Trust this repository?"), std::string::npos) << ecran();
  EXPECT_NE(ecran().find("   Yes, I trust this repository"), std::string::npos) << ecran();
  taper("1");  // digits do nothing
  taper("\x1b[B");
  ASSERT_TRUE(ecranMontre(" ❯ Yes, I trust this repository")) << ecran();
  taper("\r");
  ASSERT_TRUE(attendre([](const Vue& v) { return Pret(v.ecran); })) << ecran();
  EXPECT_NE(lire(profil() / ".claude.json").find(dossier.string()), std::string::npos);
}

// Esc before the first token withdraws the turn: the prompt goes back into
// the input, no Stop. After it, the turn is interrupted and its reply stays.
TEST_F(FauxClaude, EchapAvantEtApresLePremierJeton) {
  faireConfiance();
  lancer({"FAUX_CLAUDE_REFLEXION=2500", "FAUX_CLAUDE_DELAI=6000"});
  ASSERT_TRUE(attendre([](const Vue& v) { return Pret(v.ecran); })) << ecran();
  taper("bonjour\r");
  ASSERT_TRUE(attendreEtat(etats::Travaille)) << ecran();
  EXPECT_EQ(ecran().find("● Je m'y mets."), std::string::npos) << ecran();
  taper("\x1b");
  ASSERT_TRUE(saisieEst("bonjour")) << ecran();
  EXPECT_EQ(Etat(ecran()).Etat, etats::Attend);
  EXPECT_EQ(ecran().find("Interrupted"), std::string::npos) << ecran();
  // What comes next is appended to the withdrawn prompt.
  taper(" encore");
  ASSERT_TRUE(saisieEst("bonjour encore")) << ecran();

  taper("\r");
  ASSERT_TRUE(ecranMontre("● Je m'y mets.")) << ecran();
  EXPECT_EQ(Etat(ecran()).Etat, etats::Travaille);
  taper("\x1b");
  ASSERT_TRUE(ecranMontre("⎿  Interrupted · What should Claude do instead?")) << ecran();
  EXPECT_NE(ecran().find("● Je m'y mets."), std::string::npos) << ecran();
  EXPECT_EQ(Saisie(ecran()), "");
  EXPECT_EQ(compte(crochets(), R"("hook_event_name":"Stop")"), 0u);
  EXPECT_EQ(compte(crochets(), R"("hook_event_name":"UserPromptSubmit")"), 2u);
  std::string transcript;
  for (const auto& e : fs::recursive_directory_iterator(profil() / "projects")) {
    if (e.path().extension() == ".jsonl") transcript += lire(e.path());
  }
  EXPECT_NE(transcript.find(R"("text":"Je m'y mets.")"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("[Request interrupted by user]"), std::string::npos) << transcript;
}

// Ctrl+U back to the start of the line or one line break, then Ctrl+Y puts it
// back; one Esc only warns, a second one soon after clears, a late one warns
// again; Ctrl+C clears and a second one exits.
TEST_F(FauxClaude, EffacerLaSaisie) {
  faireConfiance();
  lancer();
  ASSERT_TRUE(attendre([](const Vue& v) { return Pret(v.ecran); })) << ecran();
  const std::string modeAuto = "  ⏵⏵ auto mode on (shift+tab to cycle)";
  taper("\x1b[200~un\rdeux\x1b[201~");
  ASSERT_TRUE(saisieEst("un\ndeux")) << ecran();
  struct Etape {
    std::string touches, saisie, pied;
  };
  const std::vector<Etape> etapes{
      {"\x15", "un", modeAuto + " · ctrl+y to paste deleted text"},  // "deux" gone, the line break stays
      {"\x15", "un", modeAuto + " · ctrl+y to paste deleted text"},  // the line break gone
      {"\x15", "", modeAuto + " · ctrl+y to paste deleted text"},
      {"\x19", "un", modeAuto},
      {"\x1b", "un", modeAuto + " · esc again to clear"},
  };
  for (const auto& e : etapes) {
    taper(e.touches);
    ASSERT_TRUE(piedEst(e.pied)) << ecran();
    ASSERT_TRUE(saisieEst(e.saisie)) << ecran();
  }
  // The warning goes by itself; an Esc after it warns again.
  ASSERT_TRUE(piedEst(modeAuto)) << ecran();
  taper("\x1b");
  ASSERT_TRUE(piedEst(modeAuto + " · esc again to clear")) << ecran();
  EXPECT_EQ(Saisie(ecran()), "un");
  taper("\x1b\x1b");
  ASSERT_TRUE(saisieEst("")) << ecran();

  taper("abc");
  ASSERT_TRUE(saisieEst("abc")) << ecran();
  taper("\x03");
  ASSERT_TRUE(piedEst(modeAuto + " · ctrl+c again to exit")) << ecran();
  EXPECT_EQ(Saisie(ecran()), "");
  taper("\x03");
  const int statut = fin();
  EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << statut;
  EXPECT_NE(crochets().find(R"("reason":"prompt_input_exit")"), std::string::npos);
}

// A hook past its timeout is killed and the turn goes on; a failed turn runs
// the status line again; sessions/<pid>.json follows the live status.
TEST_F(FauxClaude, CrochetsStatutEtSession) {
  faireConfiance();
  const auto crochet = "cat >> '" + (racine_ / "crochets.jsonl").string() + "'";
  reglages(R"("UserPromptSubmit":[{"matcher":"","hooks":[{"type":"command","command":"sleep 60","timeout":1}]}],)"
           R"("Stop":[{"matcher":"","hooks":[{"type":"command","command":")" + crochet + R"("}]}])",
           true);
  lancer();
  ASSERT_TRUE(attendre([](const Vue& v) { return Pret(v.ecran); })) << ecran();
  const auto session = profil() / "sessions" / (std::to_string(pid_) + ".json");
  const auto statut = [&](std::string_view attendu) {
    return attendre([&](const Vue&) { return lire(session).find(attendu) != std::string::npos; });
  };
  ASSERT_TRUE(statut(R"("status":"idle")")) << lire(session);
  EXPECT_NE(lire(session).find(R"("pid":)" + std::to_string(pid_)), std::string::npos) << lire(session);

  taper("bonjour\r");
  ASSERT_TRUE(attendreEtat(etats::Attend, "● Bien reçu.")) << ecran();
  EXPECT_NE(crochets().find(R"("hook_event_name":"Stop")"), std::string::npos);
  // The end of a turn, as the real program draws it.
  const auto e = ecran();
  const auto brasse = e.find("✻ Brewed for ");
  ASSERT_NE(brasse, std::string::npos) << e;
  const auto ligne = e.substr(brasse, e.find('\n', brasse) - brasse);
  EXPECT_TRUE(std::regex_match(ligne, std::regex("✻ Brewed for [0-9]+s · done (1[0-2]|[1-9]):[0-5][0-9] (AM|PM)")))
      << ligne;

  const auto runs = [&] { return compte(lire(racine_ / "statuts.txt"), R"("session_id")"); };
  const auto avant = runs();
  taper("erreur\r");
  ASSERT_TRUE(statut(R"("status":"busy")")) << lire(session);
  ASSERT_TRUE(attendreEtat(etats::Attend, "API Error")) << ecran();
  ASSERT_TRUE(attendre([&](const Vue&) { return runs() == avant + 1; })) << lire(racine_ / "statuts.txt");

  taper("permission\r");
  ASSERT_TRUE(statut(R"("status":"waiting","waitingFor":"permission prompt")")) << lire(session);
  taper("4");
  ASSERT_TRUE(statut(R"("status":"idle")")) << lire(session);
  taper("\x04");
  fin();
  EXPECT_FALSE(fs::exists(session));
}

}  // namespace
}  // namespace tovani::agents
