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
    std::ofstream(profil() / "settings.json")
        << R"({"hooks":{)" << crochets << R"(},"statusLine":{"type":"command","command":"cat > ')"
        << (racine_ / "statut.json").string() << R"('; echo Opus 4.5 · statut"}})";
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

  void lancer() {
    winsize taille{};
    taille.ws_row = 48;
    taille.ws_col = 160;
    pid_ = forkpty(&fd_, nullptr, nullptr, &taille);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (chdir(projet().c_str()) != 0) _exit(126);
      setenv("CLAUDE_CONFIG_DIR", profil().c_str(), 1);
      setenv("FAUX_CLAUDE_DELAI", "300", 1);
      setenv("FAUX_CLAUDE_LIMITES", "42,17", 1);
      execl(TOVANI_FAUX_CLAUDE, "faux-claude", static_cast<char*>(nullptr));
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

}  // namespace
}  // namespace tovani::agents
