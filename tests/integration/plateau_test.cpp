// The tray host as a desktop user meets it: first start from a download,
// installation and hand-over, the icon on a panel, its menu, notifications,
// a second start, and "Quitter". Under Xvfb and a private session bus with a
// fake panel and notification service.
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "enfant_posix.h"
#include "hote/essai_client_test.h"
#include "icone/essai_bus_test.h"
#include "modeles/modeles.h"

namespace tovani::hote::essai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using icone::essai::BusPrive;
using icone::essai::FauxBureau;
using icone::essai::Noeud;
using icone::essai::Panneau;

// A loopback port P with P + 1 free too.
int paireLibre() {
  for (int essai = 0; essai < 20; ++essai) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    const int p = ntohs(a.sin_port);
    ::close(s);
    std::string e;
    if (p < 65000 && !Connexion::Ouvrir(p, Options{false, "", 0}, &e) &&
        !Connexion::Ouvrir(p + 1, Options{false, "", 0}, &e)) {
      return p;
    }
  }
  return 0;
}

class Plateau : public ::testing::Test {
 protected:
  void SetUp() override {
    char modele[] = "/tmp/tovani-plateau-XXXXXX";
    dossier = ::mkdtemp(modele);
    // The installed copy leaves the first host behind: it becomes our child
    // when that one ends, so that its exit status can be read.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    fs::create_directories(dossier / "run");
    fs::permissions(dossier / "run", fs::perms::owner_all);
    const std::pair<const char*, std::string> valeurs[] = {
        {"HOME", dossier.string()},
        {"XDG_CONFIG_HOME", (dossier / ".config").string()},
        {"XDG_DATA_HOME", (dossier / ".local" / "share").string()},
        {"XDG_RUNTIME_DIR", (dossier / "run").string()},
        {"TOVANI_DONNEES", (dossier / "donnees").string()},
        {"TOVANI_LOCAL", (dossier / "hote-local.json").string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus.adresse},
        {"DISPLAY", ecran.affichage},
    };
    for (const auto& [nom, valeur] : valeurs) {
      const char* v = std::getenv(nom);
      anciennes_.emplace_back(nom, v ? std::optional<std::string>(v) : std::nullopt);
      ::setenv(nom, valeur.c_str(), 1);
    }
    // Claude Code is there: the first start installs nothing from the network.
    fs::create_directories(dossier / ".local" / "bin");
    std::ofstream(dossier / ".local" / "bin" / "claude") << "#!/bin/sh\n";
    fs::permissions(dossier / ".local" / "bin" / "claude", fs::perms::owner_all);
    installe = dossier / ".local" / "share" / "Tovani" / "bin" / "tovani-hote";
  }
  void TearDown() override {
    if (pid > 0 && ::kill(pid, 0) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (const auto& [nom, valeur] : anciennes_) {
      if (valeur) ::setenv(nom, valeur->c_str(), 1);
      else ::unsetenv(nom);
    }
    std::error_code ec;
    fs::remove_all(dossier, ec);
  }

  std::string journal() const { return lire(dossier / "donnees" / "tovani-hote.log"); }

  BusPrive bus;
  icone::essai::EcranPrive ecran;
  fs::path dossier, installe;
  pid_t pid = -1;  // the installed host

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> anciennes_;
};

// The six digits of the menu's code line.
std::string chiffres(const std::string& ligne) {
  std::string c;
  for (char ch : ligne.substr(0, ligne.find('('))) {
    if (ch >= '0' && ch <= '9') c += ch;
  }
  return c;
}

TEST_F(Plateau, InstalleSIconeEtSeQuitteParLeMenu) {
  const int port = paireLibre();
  ASSERT_NE(port, 0);
  FauxBureau bureau(bus.adresse, true, true);
  const std::vector<std::string> args = {"--port", std::to_string(port), "--sans-bonjour"};

  // From the download: installs, hands over and ends.
  auto telecharge = Enfant::Lancer(TOVANI_HOTE_EXE, args);
  EXPECT_EQ(telecharge.Fin(), 0) << telecharge.lu;
  EXPECT_TRUE(fs::exists(installe));
  EXPECT_TRUE(fs::exists(installe.parent_path() / "tovani"));
  EXPECT_TRUE(fs::exists(dossier / ".config" / "autostart" / "tovani.desktop"));
  EXPECT_TRUE(fs::exists(dossier / ".local" / "share" / "applications" / "tovani.desktop"));

  // The installed copy puts its icon on the panel; its name tells its pid.
  ASSERT_TRUE(bureau.Attendre([&] { return !bureau.items_.empty(); }, 30s)) << journal();
  const std::string service = bureau.Items().front();
  const std::string prefixe = "org.kde.StatusNotifierItem-";
  ASSERT_TRUE(service.starts_with(prefixe)) << service;
  pid = std::stoi(service.substr(prefixe.size()));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), installe);

  // First run: the "installed" notification with the pairing code.
  ASSERT_TRUE(bureau.Attendre([&] {
    return std::any_of(bureau.notifs_.begin(), bureau.notifs_.end(),
                       [](const auto& n) { return n.Titre == "Tovani est installé"; });
  }, 15s)) << journal();
  const auto notifs = bureau.Notifications();
  const auto installeNotif = std::find_if(notifs.begin(), notifs.end(), [](const auto& n) { return n.Titre == "Tovani est installé"; });
  EXPECT_TRUE(installeNotif->Texte.starts_with("Il démarre avec la session. Code de jumelage pour l'iPhone : "))
      << installeNotif->Texte;
  EXPECT_NE(journal().find("Icône : affichée dans la zone de notification."), std::string::npos);

  Panneau panneau(bus.adresse, service);
  EXPECT_EQ(panneau.Bulle(), "Tovani : aucun téléphone connecté");
  panneau.Ouvrir();
  Noeud menu = panneau.Disposition();
  ASSERT_EQ(menu.enfants.size(), 13u);
  const auto etiquette = [&](int k) { return menu.enfants[k].proprietes["label"]; };
  EXPECT_EQ(etiquette(0), "Ouvrir Tovani Terminal");
  EXPECT_EQ(menu.enfants[1].proprietes["type"], "separator");
  EXPECT_EQ(etiquette(2), "Aucun téléphone connecté");
  EXPECT_EQ(menu.enfants[2].proprietes["enabled"], "false");
  EXPECT_EQ(etiquette(3), "0 agent(s) ouvert(s)");
  EXPECT_TRUE(etiquette(4).starts_with("Code de jumelage : ")) << etiquette(4);
  EXPECT_EQ(etiquette(8), "Rester éveillé");
  EXPECT_NE(menu.enfants[8].proprietes["enabled"], "false") << "the power manager drives it";
  EXPECT_EQ(etiquette(9), "Démarrer avec la session");
  EXPECT_EQ(menu.enfants[9].proprietes["toggle-state"], "1");
  EXPECT_EQ(etiquette(12), "Quitter Tovani (ferme les agents)");

  // The code the menu shows pairs a phone; a second phone needs the pairing
  // window, which opening the menu opens again.
  const auto jumeler = [&](const std::string& code, const std::string& id) {
    return Requete(port, Options{true, "", 0}, "POST", "/v1/jumelage", {},
                   R"({"code":")" + code + R"(","appareil":{"id":")" + id + R"(","nom":"n","modele":"m"}})");
  };
  const std::string code = chiffres(etiquette(4));
  panneau.Ouvrir();
  menu = panneau.Disposition();
  EXPECT_EQ(chiffres(etiquette(4)), code) << "opening the menu renews nothing";
  const auto premier = jumeler(code, "telephone-1");
  ASSERT_EQ(premier.statut, 200) << premier.corps;
  panneau.Ouvrir();
  menu = panneau.Disposition();
  EXPECT_EQ(jumeler(chiffres(etiquette(4)), "telephone-2").statut, 200);

  // A connected phone shows in the tooltip and the menu.
  const auto jeton = json::Decoder<ReponseJumelage>(premier.corps);
  ASSERT_TRUE(jeton);
  auto telephone = Connexion::Ouvrir(port, Options{true, "", 0});
  ASSERT_TRUE(telephone && telephone->Poignee("/v1/ws", {{"Authorization", "Bearer " + jeton->Jeton}}));
  telephone->EnvoyerTexte(R"({"t":"bonjour"})");
  for (int i = 0; i < 500 && panneau.Bulle() != "Tovani : 1 téléphone(s) connecté(s)"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(panneau.Bulle(), "Tovani : 1 téléphone(s) connecté(s)");
  panneau.Ouvrir();
  menu = panneau.Disposition();
  EXPECT_EQ(etiquette(2), "1 téléphone connecté");
  telephone.reset();
  for (int i = 0; i < 500 && panneau.Bulle() != "Tovani : aucun téléphone connecté"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(panneau.Bulle(), "Tovani : aucun téléphone connecté");

  // "Démarrer avec la session" follows the autostart entry, both ways.
  const fs::path demarrage = dossier / ".config" / "autostart" / "tovani.desktop";
  panneau.Cliquer(10);
  for (int i = 0; i < 500 && fs::exists(demarrage); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(demarrage));
  panneau.Ouvrir();
  menu = panneau.Disposition();
  EXPECT_FALSE(menu.enfants[9].proprietes.contains("toggle-state"));
  panneau.Cliquer(10);
  for (int i = 0; i < 500 && !fs::exists(demarrage); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(demarrage));

  // A second start of the installed copy leaves the running host alone and
  // opens its page (with no browser on PATH, through xdg-open); a second
  // start of another copy says how to update.
  const fs::path fauxBin = dossier / "faux-bin", ouvert = dossier / "ouvert";
  fs::create_directories(fauxBin);
  std::ofstream(fauxBin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << ouvert.string() << "'\n";
  fs::permissions(fauxBin / "xdg-open", fs::perms::owner_all);
  std::vector<std::string> sansNavigateur;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("PATH=")) sansNavigateur.emplace_back(*e);
  }
  sansNavigateur.push_back("PATH=" + fauxBin.string());
  auto second = Enfant::Lancer(installe, args, sansNavigateur);
  EXPECT_EQ(second.Fin(), 0);
  for (int i = 0; i < 500 && !fs::exists(ouvert); ++i) std::this_thread::sleep_for(10ms);
  const auto description = json::Decoder<InfosLocales>(lire(dossier / "hote-local.json"));
  ASSERT_TRUE(description);
  EXPECT_EQ(lire(ouvert), fmt::format("http://127.0.0.1:{}/terminal/#j={}\n", description->Port, description->Jeton));
  // Without a display the message is an urgent notification (the dialog has
  // its own test).
  std::vector<std::string> sansEcran;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("DISPLAY=")) sansEcran.emplace_back(*e);
  }
  auto autre = Enfant::Lancer(TOVANI_HOTE_EXE, args, sansEcran);
  EXPECT_TRUE(autre.Attendre("Tovani est déjà lancé. Pour installer cette version")) << autre.lu;
  EXPECT_EQ(autre.Fin(), 0);
  EXPECT_TRUE(bureau.Attendre([&] { return bureau.notifs_.back().Urgence == 2; }));
  EXPECT_EQ(bureau.Items().size(), 1u);

  // "Quitter" ends the host cleanly.
  panneau.Cliquer(13);
  int statut = -1;
  ASSERT_EQ(::waitpid(pid, &statut, 0), pid);
  pid = -1;
  EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << statut << "\n" << journal();
  EXPECT_FALSE(fs::exists(dossier / "hote-local.json"));
}

TEST_F(Plateau, SansPanneauNiBusLHoteContinueEtSArreteSurSignal) {
  const int port = paireLibre();
  ASSERT_NE(port, 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dossier / "absent").string()).c_str(), 1);
  auto telecharge = Enfant::Lancer(TOVANI_HOTE_EXE, {"--port", std::to_string(port), "--sans-bonjour"});
  EXPECT_EQ(telecharge.Fin(), 0);
  for (int i = 0; i < 1000 && journal().find("Tovani continue sans icône.") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(journal().find("Icône : pas de bus de session : "), std::string::npos) << journal();
  // The host still serves, and a termination signal stops it.
  EXPECT_EQ(Requete(port + 1, Options{false, "", 0}, "GET", "/nimporte").statut, 404);
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) == installe) pid = std::stoi(e.path().filename().string());
  }
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  int statut = -1;
  ASSERT_EQ(::waitpid(pid, &statut, 0), pid);
  pid = -1;
  EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << statut;
}

}  // namespace
}  // namespace tovani::hote::essai
