/*
 * Runs real child programs on a pseudo terminal and checks what they saw, printed and how they
 * ended. Most tests get a Console from lancer, read it with toutLire or lireJusqua, then close it
 * with Fermer; vivant asks /proc whether a process is still running. The later tests close or
 * interrupt the console while other threads are blocked in it. The last two replace the
 * process-wide scope provider and put the former one back at the end.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "console/console.h"
#include "console/portee.h"

namespace tovani::console {
namespace {

using namespace std::chrono_literals;

// Records a failed launch and returns null instead of aborting, since a helper that returns a
// value cannot use ASSERT. Callers therefore check the pointer before they use it.
std::unique_ptr<Console> lancer(std::vector<std::string> commande, std::vector<std::string> env = {},
                                std::string dossier = {}, int colonnes = 80, int lignes = 24) {
  auto c = Lancer(Programme{std::move(commande), std::move(dossier), std::move(env), colonnes, lignes});
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
  return c ? std::move(*c) : nullptr;
}

// Everything the program prints until its side of the pty closes, without CRs.
std::string toutLire(Console& c) {
  std::string s;
  char tampon[4096];
  while (auto n = c.Read(tampon)) s.append(tampon, *n);
  // A terminal normally turns each newline into CR LF on output; dropping the CRs lets tests
  // compare with plain newlines.
  std::erase(s, '\r');
  return s;
}

// Reads until the output holds `motif`.
std::string lireJusqua(Console& c, std::string_view motif) {
  // The whole text is searched after each read because motif may be split between two reads. The
  // result can run past motif, and lacks it if the output ended first, so callers that depend on
  // it check.
  std::string s;
  char tampon[4096];
  while (s.find(motif) == std::string::npos) {
    auto n = c.Read(tampon);
    if (!n) break;
    s.append(tampon, *n);
  }
  return s;
}

// Counts a zombie (Z) or dead (X) process as not alive, so a killed process that nobody has reaped
// yet passes as gone.
bool vivant(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string ligne;
  if (!std::getline(f, ligne)) return false;
  // The program name stands in parentheses and may itself hold spaces or a parenthesis, so the
  // last one is taken. In "42 (a) b) S 1" the state S is two characters after it.
  auto p = ligne.rfind(')');
  return p != std::string::npos && ligne.size() > p + 2 && ligne[p + 2] != 'Z' && ligne[p + 2] != 'X';
}

TEST(Console, ExecuteLeVecteurTelQuelSansShell) {
  // printf repeats its format for each argument, so the bars show where each one ends. A shell
  // would have expanded $HOME and the star.
  auto c = lancer({"printf", "%s|", "a b", "$HOME", "*"});
  ASSERT_TRUE(c);
  EXPECT_EQ(toutLire(*c), "a b|$HOME|*|");
  EXPECT_EQ(c->Attendre().value_or(-1), 0);
  EXPECT_TRUE(c->Fermer().has_value());
}

TEST(Console, EnvEstLEnvironnementCompletEtDossierLeDossier) {
  // The exact comparison also proves that no variable of the test process leaks in. The program is
  // given by its full path because this environment has no PATH.
  auto c = lancer({"/usr/bin/env"}, {"A=1", "B=deux"});
  ASSERT_TRUE(c);
  EXPECT_EQ(toutLire(*c), "A=1\nB=deux\n");
  (void)c->Fermer();

  // The program is looked up in the PATH given to the child.
  auto d = lancer({"pwd"}, {"PATH=/bin:/usr/bin"}, "/usr/lib");
  ASSERT_TRUE(d);
  EXPECT_EQ(toutLire(*d), "/usr/lib\n");
  (void)d->Fermer();
}

TEST(Console, EnfantDansSaSessionAvecLePtyCommeTerminal) {
  auto c = lancer({"cat", "/proc/self/stat"});
  ASSERT_TRUE(c);
  std::string stat = toutLire(*c);
  // Skips the parenthesis and the space after the name; the fields that follow are state, parent,
  // group, session and terminal.
  std::istringstream champs(stat.substr(stat.rfind(')') + 2));
  std::string etat;
  long parent = 0, groupe = 0, session = 0, tty = 0;
  champs >> etat >> parent >> groupe >> session >> tty;
  // A session and group equal to the child's own pid mean that it leads both. A terminal number of
  // 0 would mean no controlling terminal.
  EXPECT_EQ(session, c->Pid());
  EXPECT_EQ(groupe, c->Pid());
  EXPECT_NE(tty, 0);
  (void)c->Fermer();
}

TEST(Console, TailleInitialeEtRedimensionnement) {
  // stty prints lines before columns, so 160 columns by 48 lines reads "48 160". The read between
  // the two calls holds the shell until the test has resized the terminal.
  auto c = lancer({"sh", "-c", "stty size; read x; stty size"}, {}, {}, 160, 48);
  ASSERT_TRUE(c);
  std::string s = lireJusqua(*c, "48 160");
  EXPECT_NE(s.find("48 160"), std::string::npos);
  // Must come before the newline is written, which releases the shell to run the second stty.
  ASSERT_TRUE(c->Redimensionner(100, 30).has_value());
  ASSERT_TRUE(c->Write("\n", {}).has_value());
  EXPECT_NE(toutLire(*c).find("30 100"), std::string::npos);
  (void)c->Fermer();
}

TEST(Console, AttendreRendLeCodeDeSortie) {
  auto c = lancer({"sh", "-c", "exit 3"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Attendre().value_or(-1), 3);
  // Not reaped by Attendre: still known after Fermer.
  EXPECT_TRUE(c->Fermer().has_value());
  EXPECT_EQ(c->Attendre().value_or(-1), 3);
}

TEST(Console, UnProgrammeQuiNePeutDemarrerEstUneErreurDeLancer) {
  struct Cas {
    Programme p;
    std::string debut;
  };
  // The first braces of each row fill Programme in the order command, directory, environment,
  // columns, lines. /etc/passwd exists but is not executable, which sets it apart from a program
  // that is not found.
  const Cas cas[] = {
      {{{"pas-un-programme-tovani"}, {}, {}, 80, 24}, "programme introuvable : pas-un-programme-tovani"},
      {{{"/etc/passwd"}, {}, {}, 80, 24}, "impossible de lancer /etc/passwd"},
      {{{"sh"}, "/pas/un/dossier", {}, 80, 24}, "dossier introuvable : /pas/un/dossier"},
      {{{}, {}, {}, 80, 24}, "commande vide"},
  };
  for (const auto& c : cas) {
    auto r = Lancer(c.p);
    ASSERT_FALSE(r.has_value());
    // Only the start is compared, leaving room for a reason after it.
    EXPECT_TRUE(r.error().message.starts_with(c.debut)) << r.error().message;
  }
  // No child left behind, not even a zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // waitpid(-1) covers every child of the test process, so a child left by an earlier test in the
  // same run would fail here too. A child still running would have given 0 instead of -1.
  EXPECT_EQ(errno, ECHILD);
}

TEST(Console, EcrireArriveAuProgramme) {
  auto c = lancer({"sh", "-c", "read l; echo \"<$l>\""});
  ASSERT_TRUE(c);
  // Seven letters and the newline make 8 bytes. The angle brackets tell the program's answer from
  // an echo of the input by the terminal.
  ASSERT_EQ(c->Write("bonjour\n", {}).value_or(0), 8u);
  EXPECT_NE(toutLire(*c).find("<bonjour>"), std::string::npos);
  (void)c->Fermer();
}

TEST(Console, FermerTueToutLArbreEtDebloqueLesLecteurs) {
  // A background job, a child that left the group, one that left the session.
  auto c = lancer({"sh", "-c",
                   "sleep 300 & echo a=$!; "
                   "sh -c 'set -m; sleep 301 & echo b=$!; wait' & "
                   "setsid sleep 302 & echo c=$!; "
                   "sleep 303"});
  ASSERT_TRUE(c);
  // The three lines come in any order and possibly in one read.
  std::string s;
  // A key counts only once a newline follows it; otherwise "a=12" could be taken for a pid when
  // the rest of "a=1234" is still to come.
  auto complet = [&] {
    for (const char* cle : {"a=", "b=", "c="}) {
      auto p = s.find(cle);
      if (p == std::string::npos || s.find('\n', p) == std::string::npos) return false;
    }
    return true;
  };
  char tampon[256];
  while (!complet()) {
    auto n = c->Read(tampon);
    ASSERT_TRUE(n.has_value()) << s;
    s.append(tampon, *n);
  }
  std::vector<pid_t> pids;
  // stoi stops at the first character that is not a digit, so the line ending does no harm.
  for (const char* cle : {"a=", "b=", "c="}) pids.push_back(std::stoi(s.substr(s.find(cle) + 2)));
  pids.push_back(c->Pid());
  for (pid_t p : pids) ASSERT_TRUE(vivant(p)) << p;

  // fin and lu are written by the two threads and read here only after both joins.
  Resultat<int> fin;
  std::thread attente([&] { fin = c->Attendre(); });
  // Starts with a value, so finding an error in it later proves that a Read really failed.
  Resultat<std::size_t> lu = 0u;
  std::thread lecteur([&] {
    char t[256];
    while ((lu = c->Read(t))) {
    }
  });
  EXPECT_TRUE(c->Fermer().has_value());
  lecteur.join();
  attente.join();
  EXPECT_FALSE(lu.has_value());
  // Death by a signal is reported the way shells do it, as 128 plus the signal: 128 + 9 = 137 for
  // SIGKILL.
  EXPECT_EQ(fin.value_or(-1), 128 + SIGKILL);
  for (pid_t p : pids) {
    // Polls for at most 200 times 10 ms, 2 seconds for each process, because a kill may take
    // effect a little later.
    for (int i = 0; i < 200 && vivant(p); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(vivant(p)) << p;
  }
  EXPECT_FALSE(c->Write("x", {}).has_value());
  EXPECT_TRUE(c->Fermer().has_value());
  // Should the kill have missed one, do not leave it behind.
  for (pid_t p : pids)
    if (vivant(p)) ::kill(p, SIGKILL);
}

// A program that stops reading its terminal: a big write fills the pty and
// must still end, at whichever bound comes first.
TEST(Console, UneEcritureBloqueeFinitALArretALEcheanceOuALaFermeture) {
  enum class Fin { Arret, Echeance, Fermeture };
  for (Fin fin : {Fin::Arret, Fin::Echeance, Fin::Fermeture}) {
    SCOPED_TRACE(static_cast<int>(fin));
    // "pret" is printed after stty, so once it is read the terminal is already in raw mode. exec
    // then puts sleep in the shell's place, and sleep never reads its input.
    auto c = lancer({"sh", "-c", "stty raw -echo; printf pret; exec sleep 100000"});
    ASSERT_TRUE(c);
    lireJusqua(*c, "pret");
    std::stop_source source;
    Borne borne{source.get_token()};
    // The deadline lies beyond the 100 ms check below, so the write is still expected to be
    // blocked there.
    if (fin == Fin::Echeance) borne.echeance = std::chrono::steady_clock::now() + 200ms;
    const std::string gros(40 * 1024, 'x');
    auto ecriture = std::async(std::launch::async, [&] { return c->Write(gros, borne); });
    // Still blocked: the program takes none of it.
    ASSERT_EQ(ecriture.wait_for(100ms), std::future_status::timeout);
    if (fin == Fin::Arret) source.request_stop();
    std::thread fermeture;
    // Closing runs on its own thread so that this one can limit the wait for the write to 5
    // seconds.
    if (fin == Fin::Fermeture) fermeture = std::thread([&] { (void)c->Fermer(); });
    ASSERT_EQ(ecriture.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(ecriture.get().has_value());
    if (fermeture.joinable()) fermeture.join();
    (void)c->Fermer();
  }
}

// The seam to the systemd user manager: each program gets its own scope,
// and closing the console stops that scope as well as the tree.
struct FaussesPortees final : detail::Portees {
  // When false, Creer still records the pid but answers like a manager that refuses.
  bool accepter = true;
  // Guards both lists inside Creer and Arreter; the test reads them only between its own calls to
  // the console.
  std::mutex mu;
  std::vector<pid_t> creees;
  std::vector<std::string> arretees;
  std::optional<std::string> Creer(pid_t pid) override {
    std::lock_guard v(mu);
    creees.push_back(pid);
    if (!accepter) return std::nullopt;
    return "tovani-" + std::to_string(pid) + ".scope";
  }
  void Arreter(const std::string& unite) override {
    std::lock_guard v(mu);
    arretees.push_back(unite);
  }
};

TEST(Console, ChaqueProgrammeASaPorteeArreteeALaFermeture) {
  // The provider is shared by the whole process, so it is saved here and restored after the loop
  // for the tests that follow.
  const auto avant = detail::PorteesActuelles();
  for (bool accepter : {true, false}) {
    SCOPED_TRACE(accepter);
    auto fausses = std::make_shared<FaussesPortees>();
    fausses->accepter = accepter;
    detail::DefinirPortees(fausses);
    auto c = lancer({"sleep", "300"});
    ASSERT_TRUE(c);
    EXPECT_EQ(fausses->creees, std::vector<pid_t>{c->Pid()});
    EXPECT_TRUE(fausses->arretees.empty());
    const pid_t pid = c->Pid();
    // Closed twice on purpose: the one-element list expected below shows that the scope is stopped
    // only once.
    EXPECT_TRUE(c->Fermer().has_value());
    (void)c->Fermer();
    // Without a scope the tree kill alone stops it.
    EXPECT_EQ(fausses->arretees,
              accepter ? std::vector<std::string>{"tovani-" + std::to_string(pid) + ".scope"} : std::vector<std::string>{});
    EXPECT_FALSE(vivant(pid));
  }
  detail::DefinirPortees(avant);
}

// Needs a reachable systemd user manager: a daemon that left the tree and
// the session dies with its scope.
TEST(Console, UnDemonDetacheMeurtAvecLaPortee) {
  auto systemd = detail::PorteesSystemd();
  // An open bus does not prove that the manager grants scopes, so a short-lived program is used to
  // try one first.
  auto essai = systemd ? lancer({"sleep", "5"}) : nullptr;
  if (!essai || !systemd->Creer(essai->Pid())) GTEST_SKIP() << "pas de gestionnaire systemd de l'utilisateur";
  (void)essai->Fermer();
  const auto avant = detail::PorteesActuelles();
  detail::DefinirPortees(systemd);
  // setsid gives the daemon a session of its own, and the subshell around it ends at once, which
  // cuts the parent link. exec keeps the pid, so the number printed by echo is that of the sleep.
  auto c = lancer({"sh", "-c", "(setsid sh -c 'echo d=$$; exec sleep 600' &); sleep 300"});
  ASSERT_TRUE(c);
  // Waiting for the newline ensures that the pid has arrived whole.
  const auto s = lireJusqua(*c, "\n");
  const pid_t demon = std::stoi(s.substr(s.find("d=") + 2));
  ASSERT_TRUE(vivant(demon));
  (void)c->Fermer();
  for (int i = 0; i < 200 && vivant(demon); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(vivant(demon));
  if (vivant(demon)) ::kill(demon, SIGKILL);
  detail::DefinirPortees(avant);
}

}  // namespace
}  // namespace tovani::console
