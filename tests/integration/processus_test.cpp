// The host executable as a user starts it.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "enfant_posix.h"
#include "hote/essai_client_test.h"
#include "modeles/modeles.h"

namespace tovani::hote::essai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The host executable, with its standard output and error.
Enfant hote(const std::vector<std::string>& args) { return Enfant::Lancer(TOVANI_HOTE_EXE, args); }

// The same with another data folder than the test's.
Enfant hoteSur(const fs::path& donnees, const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // SetUp has already put TOVANI_DONNEES in this process's environment, so the inherited entry
    // is dropped before the new one is added; otherwise the child would get two entries of the
    // same name. The "=" in the prefix spares variables whose names merely begin the same way.
    if (!std::string_view(*e).starts_with("TOVANI_DONNEES=")) env.emplace_back(*e);
  }
  env.push_back("TOVANI_DONNEES=" + donnees.string());
  return Enfant::Lancer(TOVANI_HOTE_EXE, args, env);
}

// Gives each test its own temporary folder and points the process environment into it. hote()
// passes no environment of its own, so SetUp must have run before a host is started.
class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char modele[] = "/tmp/tovani-exe-XXXXXX";
    dossier = ::mkdtemp(modele);
    ::setenv("TOVANI_DONNEES", (dossier / "donnees").c_str(), 1);
    ::setenv("TOVANI_LOCAL", (dossier / "hote-local.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dossier / "config").c_str(), 1);
    ::setenv("HOME", dossier.c_str(), 1);
    // Messages would open dialogs on the desktop the tests run in.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    // With an error code, a removal that fails does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dossier, ec);
  }
  fs::path dossier;
};

// A free pair of ports P, P + 1 on loopback.
int portsLibres() {
  for (int essai = 0; essai < 50; ++essai) {
    // The process id spreads parallel runs apart: pid 12345 starts at 40000 + 345 * 10 = 43450,
    // then tries 43452, 43454 and so on. Steps of two keep the pairs from overlapping, since P + 1
    // is used as well.
    int p = 40000 + static_cast<int>(::getpid() % 1000) * 10 + essai * 2;
    std::string e1, e2;
    // A port counts as free when nothing accepts a connection on it. Nothing is reserved here; the
    // pair is only taken once a host starts on it.
    if (!Connexion::Ouvrir(p, Options{false, "", 0}, &e1) && !Connexion::Ouvrir(p + 1, Options{false, "", 0}, &e2)) {
      return p;
    }
  }
  return 0;
}

TEST_F(Executable, ConsoleEcouteSurLePortEtSArreteSurSIGTERM) {
  const int port = portsLibres();
  ASSERT_NE(port, 0);
  auto p = hote({"--console", "--port", std::to_string(port), "--sans-bonjour"});
  // Stops right before the pairing code, so the end of this text in the output is where the code
  // starts.
  const std::string ligne = "port " + std::to_string(port) + ", canal local " + std::to_string(port + 1) + ". Code de jumelage : ";
  ASSERT_TRUE(p.Attendre(ligne)) << p.lu;
  // The first wait can return before the code itself has been read, so the code is taken from p.lu
  // only after this second one.
  ASSERT_TRUE(p.Attendre("Ctrl+C pour arrêter.")) << p.lu;
  EXPECT_TRUE(fs::exists(dossier / "hote-local.json"));
  EXPECT_NE(Requete(port, Options{true, "", 0}, "GET", "/nimporte").statut, -1);
  EXPECT_EQ(Requete(port + 1, Options{false, "", 0}, "GET", "/nimporte").statut, 404);

  // A phone and a page still connected when the host stops.
  const auto debut = p.lu.find(ligne) + ligne.size();
  std::string code;
  // Keeps the digits up to the end of the line and drops any separator: "123 456" would give
  // "123456".
  for (std::size_t i = debut; i < p.lu.size() && p.lu[i] != '\n'; ++i) {
    if (p.lu[i] >= '0' && p.lu[i] <= '9') code += p.lu[i];
  }
  const auto jumelage = Requete(port, Options{true, "", 0}, "POST", "/v1/jumelage", {},
                                R"({"code":")" + code + R"(","appareil":{"id":"i","nom":"n","modele":"m"}})");
  ASSERT_EQ(jumelage.statut, 200) << jumelage.corps;
  const auto jeton = json::Decoder<ReponseJumelage>(jumelage.corps);
  ASSERT_TRUE(jeton);
  auto telephone = Connexion::Ouvrir(port, Options{true, "", 0});
  ASSERT_TRUE(telephone && telephone->Poignee("/v1/ws", {{"Authorization", "Bearer " + jeton->Jeton}}));
  telephone->EnvoyerTexte(R"({"t":"bonjour"})");
  // An answer shows that the host is really serving this connection before the signal is sent.
  ASSERT_TRUE(telephone->Recevoir());
  // Has to be read while the host runs, because the file is gone once it stops.
  const auto local = json::Decoder<InfosLocales>(lire(dossier / "hote-local.json"));
  ASSERT_TRUE(local);
  auto page = Connexion::Ouvrir(port + 1, Options{false, "", 0});
  // The page sends its token as a WebSocket subprotocol, where the phone uses an Authorization
  // header: browser scripts cannot set headers on a WebSocket.
  ASSERT_TRUE(page && page->Poignee("/terminal/ws", {{"Sec-WebSocket-Protocol", "tovani, j." + local->Jeton}}));
  ASSERT_TRUE(page->Recevoir());

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.Fin(), 0) << p.lu;
  // The phone's connection ends with the host (messages still queued may
  // come first).
  bool fini = false;
  // Bounded to 100 reads, so a host that kept sending would fail the test instead of hanging it.
  for (int i = 0; i < 100 && !fini; ++i) fini = !telephone->Recevoir(5s);
  EXPECT_TRUE(fini);
  EXPECT_FALSE(fs::exists(dossier / "hote-local.json"));
  EXPECT_FALSE(fs::exists(dossier / "donnees" / "tovani-hote.log")) << "the console mode logs to standard error";
  EXPECT_EQ(Requete(port, Options{true, "", 0}, "GET", "/nimporte").statut, -1);
}

TEST_F(Executable, OptionsEtSortiesImmediates) {
  struct Cas {
    std::vector<std::string> args;
    int statut;
    std::string texte;
    bool sortieSeule = false;  // read standard output alone
  };
  const Cas cas[] = {
      {{"--inconnue"}, 2, "option inconnue : -inconnue"},
      {{"--port", "abc"}, 2, "Utilisation : tovani-hote"},
      {{"--help"}, 0, "sans icône, journal dans la console", true},
      {{"-h"}, 0, "Utilisation : tovani-hote", true},
      {{"-desinstaller"}, 0, "Tovani ne démarrera plus avec la session. Le dossier ~/.local/share/Tovani peut"},
  };
  for (const auto& c : cas) {
    // The flag is inverted for the last argument: the two help cases must find their text on
    // standard output alone, while the others do not ask for that separation.
    auto p = Enfant::Lancer(TOVANI_HOTE_EXE, c.args, {}, !c.sortieSeule);
    EXPECT_TRUE(p.Attendre(c.texte, 10s)) << c.args[0] << " : " << p.lu;
    EXPECT_EQ(p.Fin(), c.statut) << c.args[0];
  }
  // Uninstalling never built a host.
  EXPECT_FALSE(fs::exists(dossier / "donnees" / "hote-id"));
}

TEST_F(Executable, PortOccupeFaitEchouerLeDemarrage) {
  const int port = portsLibres();
  auto premier = hote({"--console", "--port", std::to_string(port), "--sans-bonjour"});
  ASSERT_TRUE(premier.Attendre("Ctrl+C pour arrêter.")) << premier.lu;
  const std::string description = lire(dossier / "hote-local.json");
  // Another data folder gets this host past the check on the folder, so that the busy port is what
  // stops it. TOVANI_LOCAL is unchanged, so it still shares the path of hote-local.json with the
  // first host.
  auto second = hoteSur(dossier / "autres-donnees", {"--console", "--port", std::to_string(port), "--sans-bonjour"});
  EXPECT_TRUE(second.Attendre("Tovani ne peut pas démarrer : port " + std::to_string(port) + " occupé")) << second.lu;
  EXPECT_EQ(second.Fin(), 1);

  // On the same data folder a host is refused whatever its ports, and the
  // first one's files stay as they were.
  const int autre = portsLibres();
  // The first host answers on its own ports, so portsLibres skips them and only the shared data
  // folder can be the reason for the refusal.
  auto memeDossier = hote({"--console", "--port", std::to_string(autre), "--sans-bonjour"});
  EXPECT_TRUE(memeDossier.Attendre("Tovani ne peut pas démarrer : un autre Tovani utilise déjà le dossier de données " +
                                   (dossier / "donnees").string()))
      << memeDossier.lu;
  EXPECT_EQ(memeDossier.Fin(), 1);
  EXPECT_EQ(lire(dossier / "hote-local.json"), description);

  ::kill(premier.pid, SIGINT);
  EXPECT_EQ(premier.Fin(), 0);
  EXPECT_FALSE(fs::exists(dossier / "hote-local.json"));
}

}  // namespace
}  // namespace tovani::hote::essai
