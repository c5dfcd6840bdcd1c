// The host executable as a user starts it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hote/essai_client_test.h"

extern char** environ;

namespace tovani::hote::essai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Processus {
  pid_t pid = -1;
  int sortie = -1;  // standard output and error, merged
  std::string lu;

  static Processus Lancer(const std::vector<std::string>& args) {
    Processus p;
    int tube[2];
    EXPECT_EQ(::pipe2(tube, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
    posix_spawn_file_actions_adddup2(&actions, tube[1], 2);
    std::vector<char*> argv;
    std::string exe = TOVANI_HOTE_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copie = args;
    for (auto& a : copie) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&p.pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(tube[1]);
    p.sortie = tube[0];
    return p;
  }

  // Reads output until `texte` shows up or the time is over.
  bool Attendre(const std::string& texte, std::chrono::seconds limite = 20s) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (lu.find(texte) == std::string::npos && std::chrono::steady_clock::now() < fin) {
      pollfd f{sortie, POLLIN, 0};
      if (::poll(&f, 1, 200) <= 0) continue;
      char b[4096];
      ssize_t n = ::read(sortie, b, sizeof b);
      if (n <= 0) break;
      lu.append(b, static_cast<std::size_t>(n));
    }
    return lu.find(texte) != std::string::npos;
  }

  int Fin() {
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    ::close(sortie);
    pid = -1;
    return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
  }

  ~Processus() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    char modele[] = "/tmp/tovani-exe-XXXXXX";
    dossier = ::mkdtemp(modele);
    ::setenv("TOVANI_DONNEES", (dossier / "donnees").c_str(), 1);
    ::setenv("TOVANI_LOCAL", (dossier / "hote-local.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dossier / "config").c_str(), 1);
    ::setenv("HOME", dossier.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dossier, ec);
  }
  fs::path dossier;
};

// A free pair of ports P, P + 1 on loopback.
int portsLibres() {
  for (int essai = 0; essai < 50; ++essai) {
    int p = 40000 + static_cast<int>(::getpid() % 1000) * 10 + essai * 2;
    std::string e1, e2;
    if (!Connexion::Ouvrir(p, Options{false, "", 0}, &e1) && !Connexion::Ouvrir(p + 1, Options{false, "", 0}, &e2)) {
      return p;
    }
  }
  return 0;
}

TEST_F(Executable, ConsoleEcouteSurLePortEtSArreteSurSIGTERM) {
  const int port = portsLibres();
  ASSERT_NE(port, 0);
  auto p = Processus::Lancer({"--console", "--port", std::to_string(port), "--sans-bonjour"});
  const std::string ligne = "port " + std::to_string(port) + ", canal local " + std::to_string(port + 1) + ". Code de jumelage : ";
  ASSERT_TRUE(p.Attendre(ligne)) << p.lu;
  ASSERT_TRUE(p.Attendre("Ctrl+C pour arrêter.")) << p.lu;
  EXPECT_TRUE(fs::exists(dossier / "hote-local.json"));
  EXPECT_NE(Requete(port, Options{true, "", 0}, "GET", "/nimporte").statut, -1);
  EXPECT_EQ(Requete(port + 1, Options{false, "", 0}, "GET", "/nimporte").statut, 404);

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.Fin(), 0);
  EXPECT_FALSE(fs::exists(dossier / "hote-local.json"));
  EXPECT_EQ(Requete(port, Options{true, "", 0}, "GET", "/nimporte").statut, -1);
}

TEST_F(Executable, OptionsEtSortiesImmediates) {
  struct Cas {
    std::vector<std::string> args;
    int statut;
    std::string texte;
  };
  const Cas cas[] = {
      {{"--inconnue"}, 2, "option inconnue : -inconnue"},
      {{"--port", "abc"}, 2, "Utilisation : tovani-hote"},
      {{"--help"}, 0, "sans icône, journal dans la console"},
      {{"-desinstaller"}, 0, "Tovani ne démarrera plus avec Windows."},
  };
  for (const auto& c : cas) {
    auto p = Processus::Lancer(c.args);
    EXPECT_TRUE(p.Attendre(c.texte, 10s)) << c.args[0] << " : " << p.lu;
    EXPECT_EQ(p.Fin(), c.statut) << c.args[0];
  }
  // Uninstalling never built a host.
  EXPECT_FALSE(fs::exists(dossier / "donnees" / "hote-id"));
}

TEST_F(Executable, PortOccupeFaitEchouerLeDemarrage) {
  const int port = portsLibres();
  auto premier = Processus::Lancer({"--console", "--port", std::to_string(port), "--sans-bonjour"});
  ASSERT_TRUE(premier.Attendre("Ctrl+C pour arrêter.")) << premier.lu;
  auto second = Processus::Lancer({"--console", "--port", std::to_string(port), "--sans-bonjour"});
  EXPECT_TRUE(second.Attendre("Tovani ne peut pas démarrer : port " + std::to_string(port) + " occupé")) << second.lu;
  EXPECT_EQ(second.Fin(), 1);
  ::kill(premier.pid, SIGINT);
  EXPECT_EQ(premier.Fin(), 0);
}

}  // namespace
}  // namespace tovani::hote::essai
