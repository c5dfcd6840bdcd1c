// Starting agents: the program found, the environment, the readiness wait and
// its trust answer, the numbering, and one agent per free account.
#include <sys/stat.h>

#include "agents/essai_lancement_test.h"
#include "systeme/systeme.h"

namespace tovani::agents {
namespace {

namespace fs = std::filesystem;

using essai::attendreQue;
using essai::lire;

// Checks program lookup, environment building and agent launching, for the most part by running
// real child processes under a manager and comparing the keys, screens and history files they
// leave behind. The tests on plain data need no fixture; the others share one home folder, session
// table and manager per test. Launches go through Nouveau or LancerAgents, and the result is read
// from the session's screen, the keys it recorded or the account's history.jsonl. Because PATH and
// SystemRoot belong to the whole process, the tests that change them put them back or remove them.
std::size_t compter(std::string_view texte, std::string_view motif) {
  std::size_t n = 0;
  // The search resumes after the whole match, so overlapping matches count once. motif must not be
  // empty, or the position would never advance.
  for (auto i = texte.find(motif); i != std::string_view::npos; i = texte.find(motif, i + motif.size())) ++n;
  return n;
}

// Writes a minimal script and gives its owner the execute bit. The stream is a temporary, so the
// file is closed before its permissions change.
void executable(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(p, fs::perms::owner_all);
}

// Saves PATH before each test and restores it afterwards, since setenv acts on the whole process
// and later tests start programs such as sh by name.
class Chemin : public essai::Lancements {
 protected:
  void SetUp() override {
    Lancements::SetUp();
    path_ = systeme::Variable("PATH");
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    Lancements::TearDown();
  }
  std::string path_;
};

TEST_F(Chemin, TrouverClaudeCherchePuisSeRabatSurLeNom) {
  const auto dossierPath = racine_ / "outils";
  // The list holds a missing folder, an empty entry and a folder not created yet. The lookup must
  // get past all three and fall back on the bare name.
  setenv("PATH", ("/nulle/part::" + dossierPath.string()).c_str(), 1);
  EXPECT_EQ(TrouverClaude(), (std::vector<std::string>{"claude"}));

  // Not executable: not a program to start.
  fs::create_directories(dossierPath);
  std::ofstream(dossierPath / "claude") << "";
  fs::permissions(dossierPath / "claude", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(TrouverClaude(), (std::vector<std::string>{"claude"}));

  // The same path as before, now with the execute bit: that bit alone decides whether the file is
  // taken.
  executable(dossierPath / "claude");
  EXPECT_EQ(TrouverClaude(), (std::vector<std::string>{(dossierPath / "claude").string()}));

  // The native installer's place comes first.
  const auto installe = racine_ / ".local" / "bin" / "claude";
  fs::create_directories(installe.parent_path());
  // PATH still offers its own claude, so finding this one proves the order. The expected value is
  // the link itself, not the program it points to.
  fs::create_symlink(TOVANI_FAUX_CLAUDE, installe);
  const auto trouve = TrouverClaude();
  EXPECT_EQ(trouve, (std::vector<std::string>{installe.string()}));

  // What it found starts: the stand-in shows its prompt.
  g_->CommandeClaude = trouve;
  auto id = g_->Nouveau("mivo", projet().string(), "");
  ASSERT_TRUE(id) << id.error().Message;
  EXPECT_TRUE(Pret(ecran(*id))) << ecran(*id);
}

// Batch scripts are run through cmd.exe with /d /c, whatever the case of their extension;
// everything else is started directly. Paths are compared as text, so the Windows cases need no
// Windows files.
TEST(CommandePour, ScriptsWindowsParLeurInterprete) {
  setenv("SystemRoot", "C:\\Windows", 1);
  const std::string cmd = "C:\\Windows\\System32\\cmd.exe";
  struct Cas {
    std::string chemin;
    std::vector<std::string> attendu;
  };
  const std::vector<Cas> cas{
      {"C:\\Users\\u\\AppData\\Roaming\\npm\\claude.cmd", {cmd, "/d", "/c", "C:\\Users\\u\\AppData\\Roaming\\npm\\claude.cmd"}},
      {"C:\\outils\\CLAUDE.BAT", {cmd, "/d", "/c", "C:\\outils\\CLAUDE.BAT"}},
      {"C:\\Users\\u\\.local\\bin\\claude.exe", {"C:\\Users\\u\\.local\\bin\\claude.exe"}},
      {"/home/u/.local/bin/claude", {"/home/u/.local/bin/claude"}},
      {"/home/u/v1.cmd/claude", {"/home/u/v1.cmd/claude"}},  // the dot is the folder's
  };
  for (const auto& c : cas) EXPECT_EQ(detail::commandePour(c.chemin), c.attendu) << c.chemin;
  // Removed so that later tests do not inherit it.
  unsetenv("SystemRoot");
}

// Names are matched without regard to case: tovani_agent and Claude_Config_Dir are dropped like
// their upper-case forms. A replaced name moves to the place of its last value, so TERM=dumb
// leaves the middle of the list and TERM=xterm-256color comes after TOVANI_AGENT. With an empty
// config no CLAUDE_CONFIG_DIR is written at all.
TEST(Environnement, SansIdentiteHeriteeEtChaqueNomUneFois) {
  const std::vector<std::string> hote{"HOME=/home/u",   "CLAUDECODE=1",           "tovani_agent=tovani-mivo-9",
                                      "PATH=/usr/bin",  "Claude_Config_Dir=/p",   "CLAUDE_CODE_ENTRYPOINT=cli",
                                      "TERM=dumb",      "LANG=fr_FR.UTF-8"};
  struct Cas {
    std::string config;
    std::vector<std::string> sup, attendu;
  };
  const std::vector<Cas> cas{
      {"",
       {},
       {"HOME=/home/u", "PATH=/usr/bin", "LANG=fr_FR.UTF-8", "TOVANI_AGENT=tovani-pro-2", "TERM=xterm-256color",
        "COLORTERM=truecolor"}},
      {"/home/u/.claude-pro",
       {"PATH=/opt/tovani:/usr/bin", "LANG=C"},
       {"HOME=/home/u", "TOVANI_AGENT=tovani-pro-2", "TERM=xterm-256color", "COLORTERM=truecolor",
        "CLAUDE_CONFIG_DIR=/home/u/.claude-pro", "PATH=/opt/tovani:/usr/bin", "LANG=C"}},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(detail::environnement(hote, "tovani-pro-2", c.config, c.sup), c.attendu) << c.config;
  }
}

class Lancement : public essai::Lancements {};

// Trusted by Down then Enter, whether the prompt names a folder or a
// repository, or started slowly: the first instruction goes once, whole,
// with its Enter, and nothing else is typed.
TEST_F(Lancement, NouvelAgentPasseLaConfianceEtRecoitSaConsigne) {
  // Numbers 1 and 3 are taken for mivo and 7 for pro. The next mivo agent gets 4: one above the
  // account's highest, without filling the gap at 2 or counting pro's 7.
  fixe("tovani-mivo-1", "? for shortcuts");
  fixe("tovani-mivo-3", "? for shortcuts");
  fixe("tovani-pro-7", "? for shortcuts");
  fs::create_directories(racine_ / "depot" / ".git");
  struct Cas {
    std::string dossier, abrege, env;
    std::vector<std::string> confiance;
  };
  const std::vector<Cas> cas{
      {"~/neuf", "~/neuf", "", {"Down", "Enter"}},
      {"~/depot/sous", "~/depot/sous", "", {"Down", "Enter"}},
      {projet().string(), "~/projet", "FAUX_CLAUDE_DEMARRAGE=1500", {}},
  };
  const auto envHabituel = g_->EnvSup;
  int numero = 4;
  std::size_t consignes = 0;
  for (const auto& c : cas) {
    fs::create_directories(systeme::Developper(c.dossier));
    // Reset on each turn, so the slow start asked for by one case does not carry over to another.
    g_->EnvSup = envHabituel;
    if (!c.env.empty()) g_->EnvSup.push_back(c.env);
    const std::string consigne = "bonjour " + std::to_string(numero);
    auto id = g_->Nouveau("mivo", c.dossier, consigne);
    ASSERT_TRUE(id) << id.error().Message;
    EXPECT_EQ(*id, "tovani-mivo-" + std::to_string(numero++));
    ASSERT_TRUE(ecranContient(*id, "Bien reçu.")) << ecran(*id);
    auto attendu = c.confiance;
    // The keys that answer the trust prompt, if any, come first, then the instruction as a single
    // paste, its Enter, and the submission that results. Comparing the full list also catches a
    // stray or repeated key.
    for (const std::string& x : {"colle " + json::Encoder(consigne), std::string("Enter"),
                                "soumis " + json::Encoder(consigne)}) {
      attendu.push_back(x);
    }
    EXPECT_EQ(recues(*id), attendu) << c.dossier;
    // Recorded by Claude Code in the default profile.
    EXPECT_NE(lire(fichierConfiance("mivo")).find(systeme::Developper(c.dossier)), std::string::npos);
    const auto historique = essai::soumis(profil("mivo") / "history.jsonl");
    // The cases share mivo's history, so it must grow by exactly one entry per launch: 1, 2, then
    // 3.
    EXPECT_EQ(historique.size(), ++consignes);
    EXPECT_EQ(historique.back(), consigne);
    const auto a = agent(*id);  // the launch ends with a pass
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Dossier, c.abrege);
  }
}

// The program here keeps its trust question on the screen whatever it receives, so a host that
// answered each time it saw the question would send the keys again and again.
TEST_F(Lancement, ReponseDeConfianceEnvoyeeUneFois) {
  const auto fichier = racine_ / "octets";
  // Raw mode keeps the terminal from turning \r into \n, and -echo keeps the input off the screen.
  // cat then records the exact bytes.
  g_->CommandeClaude = {"sh", "-c",
                        "stty raw -echo; printf ' Trust this folder?\\r\\n ❯ No, exit\\r\\n   Yes, I trust this folder'; "
                        "exec cat > '" + fichier.string() + "'"};
  // This screen never becomes ready, so the wait is kept short; the instruction is sent once it
  // runs out.
  g_->AttentePret = 400ms;
  auto id = g_->Nouveau("mivo", projet().string(), "x");
  ASSERT_TRUE(id) << id.error().Message;  // never ready is no error
  // The end of a bracketed paste followed by Enter is the last thing sent, so the counts below are
  // final.
  ASSERT_TRUE(attendreQue([&] { return lire(fichier).find("\x1b[201~\r") != std::string::npos; })) << lire(fichier);
  const auto octets = lire(fichier);
  // Down has two encodings, depending on the terminal's cursor-key mode; together they must appear
  // once, which moves from the refusal to the line below it.
  EXPECT_EQ(compter(octets, "\x1b[B") + compter(octets, "\x1bOB"), 1u) << octets;
  EXPECT_EQ(compter(octets, "\r"), 2u) << octets;  // the trust answer's, then the consigne's
}

TEST_F(Lancement, PretSurChaquePiedDeClaudeCode) {
  g_->AttentePret = 60s;
  for (const std::string marque : {"  ⏵⏵ auto mode on (shift+tab to cycle)", "  ⏸ manual mode on",
                                   "  ⏵⏵ accept edits on (shift+tab to cycle)", "  ⏸ plan mode on (shift+tab to cycle)",
                                   "  ⏵⏵ bypass permissions on (shift+tab to cycle)", "? for shortcuts", "│ >",
                                   "> Try \"fix lint errors\""}) {
    // The mark is placed between single quotes in the shell command, so it must not contain one.
    g_->CommandeClaude = {"sh", "-c", "printf '%s' '" + marque + "'; exec sleep 60"};
    const auto debut = std::chrono::steady_clock::now();
    auto id = g_->Nouveau("mivo", projet().string(), "");
    ASSERT_TRUE(id) << id.error().Message;
    // Far under the wait: the mark ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 20s) << marque;
    // Eight bytes are enough to recognise a mark and never split a character here: two spaces and
    // two three-byte symbols make exactly eight.
    EXPECT_NE(ecran(*id).find(marque.substr(0, 8)), std::string::npos) << ecran(*id);
    sessions_.Fermer(*id);
  }
}

// The account is checked, then the folder, then the conversation, and the message quotes the
// caller's own text, "~/fichier" rather than the expanded path. The last identifier has 11 digits
// in its final group where a UUID has 12.
TEST_F(Lancement, RefusAvantToutLancement) {
  std::ofstream(racine_ / "fichier") << "";
  fs::create_directories(racine_ / ".claude-pro");
  struct Cas {
    std::string compte, dossier, reprise, erreur;
  };
  const std::vector<Cas> cas{
      {"inconnu", projet().string(), "", "Compte inconnu : inconnu"},
      {"../pro", projet().string(), "", "Compte inconnu : ../pro"},
      {"pro", "~/fichier", "", "Dossier introuvable : ~/fichier"},
      {"pro", "~/absent", "", "Dossier introuvable : ~/absent"},
      {"mivo", projet().string(), "pas-une-conversation", "Conversation inconnue : pas-une-conversation"},
      {"mivo", projet().string(), "0e9a33dd-f23e-4c3b-a124-9ed56f09ab4", "Conversation inconnue : 0e9a33dd-f23e-4c3b-a124-9ed56f09ab4"},
  };
  for (const auto& c : cas) {
    auto r = g_->Nouveau(c.compte, c.dossier, "bonjour", c.reprise);
    ASSERT_FALSE(r) << c.erreur;
    EXPECT_EQ(r.error().Message, c.erreur);
  }
  // No refusal may leave a session behind.
  EXPECT_TRUE(noms().empty());
}

TEST_F(Lancement, ImpossibleDeLancerClaudeCode) {
  // Replaces the function that opens a terminal, so the failure comes after the request has passed
  // its checks.
  sessions_.Lancer = [](const console::Programme&) -> Resultat<std::unique_ptr<console::Console>> {
    return echec("pas de terminal");
  };
  auto r = g_->Nouveau("mivo", projet().string(), "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message.starts_with("Impossible de lancer Claude Code : ")) << r.error().Message;
  EXPECT_NE(r.error().Message.find("pas de terminal"), std::string::npos) << r.error().Message;
  // The number it had taken is free again.
  sessions_.Lancer = console::Lancer;
  g_->CommandeClaude = {"sh", "-c", "printf '? for shortcuts'; exec sleep 60"};
  EXPECT_EQ(g_->Nouveau("mivo", projet().string(), "").value_or(""), "tovani-mivo-1");
}

// One account is busy, one is above the threshold and one is free. Only the free one is launched,
// and the answer gives the reason for each account left out.
TEST_F(Lancement, LancerAgentsUnParCompteLibre) {
  fs::create_directories(profil("pro"));
  fs::create_directories(profil("perso"));
  fixe("tovani-mivo-1", "✽ Stewing… · esc to interrupt");
  g_->Rafraichir();
  {
    tovani::Jetons j;
    j.UtilisePct = 90;
    j.CinqHeuresPct = 90;
    // The reset lies two hours ahead, so the 90 % is still current when the threshold of 85 is
    // applied.
    j.RepriseCinq = Date(std::chrono::system_clock::now() + std::chrono::hours(2));
    std::lock_guard v(etat().mu);
    etat().jetons["pro"] = j;
  }
  EXPECT_EQ(g_->LancerAgents(85), "1 agent lancé : perso. Ignorés : mivo (déjà ouvert), pro (90 %)");
  ASSERT_TRUE(agent("tovani-perso-1"));
  // Its own profile, in the home folder, told to resume its work.
  ASSERT_TRUE(attendreQue([&] { return lire(profil("perso") / "history.jsonl").find("Tovani relance") != std::string::npos; }));
  EXPECT_NE(lire(profil("perso") / "history.jsonl").find(R"("project":")" + racine_.string() + "\""), std::string::npos);

  // perso now has an agent too, so the same call finds no account left and launches nothing.
  EXPECT_EQ(g_->LancerAgents(85), "Aucun compte disponible sous 85 %. mivo (déjà ouvert), perso (déjà ouvert), pro (90 %)");
}

}  // namespace
}  // namespace tovani::agents
