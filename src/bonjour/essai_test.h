// Test rig: two network namespaces joined by a veth pair — the host's side
// and a phone's side — plus the programs the tests start, each ended by its
// own PID. Needs root and iproute2; otherwise the tests that use it skip.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "systeme/systeme.h"

extern char** environ;

namespace tovani::bonjour::essai {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto pasAttente = 20ms;
constexpr auto delaiArret = 5s;

// Runs args (searched in PATH) with its output in sortie; returns its PID.
inline pid_t Lancer(const std::vector<std::string>& args, const fs::path& sortie) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline std::string Lire(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Exit code of a finished command (-1 when it could not run), its output in
// *sortie when asked.
inline int Executer(const std::vector<std::string>& args, const fs::path& journal, std::string* sortie = nullptr) {
  const pid_t pid = Lancer(args, journal);
  if (pid < 0) return -1;
  int statut = 0;
  if (::waitpid(pid, &statut, 0) != pid) return -1;
  if (sortie) *sortie = Lire(journal);
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

// Whether pid is still running; reaps it when it has ended.
inline bool EnVie(pid_t pid) {
  int statut = 0;
  return ::waitpid(pid, &statut, WNOHANG) == 0;
}

// Ends one of our own children: politely, then firmly.
inline void Terminer(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto limite = std::chrono::steady_clock::now() + delaiArret;
  while (EnVie(pid) && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(pasAttente);
  if (EnVie(pid)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// Runs f on a thread that has entered the named network namespace; the
// rest of the process stays where it is.
inline void DansEspace(const std::string& espace, const std::function<void()>& f) {
  std::thread t([&] {
    const int fd = ::open(("/run/netns/" + espace).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << espace;
    ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0) << espace;
    ::close(fd);
    f();
  });
  t.join();
}

class Reseau : public ::testing::Test {
 public:
  static constexpr const char* adresseHote = "10.77.0.1";
  static constexpr const char* adresseTelephone = "10.77.0.2";
  static constexpr const char* masque = "/24";

  void SetUp() override {
    racine = fs::temp_directory_path() / ("tovani-bonjour-" + systeme::Hex(4));
    fs::create_directories(racine);
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    const std::string suffixe = systeme::Hex(3);
    espaceHote = "tovani-hote-" + suffixe;
    espaceTelephone = "tovani-tel-" + suffixe;
    interfaceHote = "tvh" + suffixe;
    interfaceTelephone = "tvt" + suffixe;
    std::string sortie;
    if (Ip({"netns", "add", espaceHote}, &sortie) != 0) GTEST_SKIP() << "no network namespace here: " << sortie;
    hoteCree = true;
    ASSERT_EQ(Ip({"netns", "add", espaceTelephone}), 0);
    telephoneCree = true;
    ASSERT_EQ(Ip({"-n", espaceHote, "link", "add", interfaceHote, "type", "veth", "peer", "name", interfaceTelephone,
                  "netns", espaceTelephone}, &sortie), 0) << sortie;
    for (const auto& [espace, interface, adresse] :
         {std::tuple{espaceHote, interfaceHote, adresseHote}, {espaceTelephone, interfaceTelephone, adresseTelephone}}) {
      ASSERT_EQ(Ip({"-n", espace, "addr", "add", std::string(adresse) + masque, "dev", interface}), 0);
      ASSERT_EQ(Ip({"-n", espace, "link", "set", interface, "up", "multicast", "on"}), 0);
      ASSERT_EQ(Ip({"-n", espace, "link", "set", "lo", "up"}), 0);
    }
  }

  void TearDown() override {
    if (telephoneCree) Ip({"netns", "del", espaceTelephone});
    if (hoteCree) Ip({"netns", "del", espaceHote});
    std::error_code ec;
    fs::remove_all(racine, ec);
  }

  int Ip(std::vector<std::string> args, std::string* sortie = nullptr) {
    args.insert(args.begin(), "ip");
    return Executer(args, racine / "ip.log", sortie);
  }

  fs::path racine;
  std::string espaceHote, espaceTelephone, interfaceHote, interfaceTelephone;
  bool hoteCree = false, telephoneCree = false;
};

}  // namespace tovani::bonjour::essai
