// A manager over real terminal sessions for the agent-side commands' tests:
// a host that records what it is told, a clock moved by hand, temporary
// home, profile and data folders.
#pragma once

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agents/gestion.h"
#include "agents/interne.h"
#include "sessions/sessions.h"

extern char** environ;

namespace tovani::agents::essai {

namespace fs = std::filesystem;

// Polls until cond holds; the limit only keeps a broken build from hanging.
template <class F>
bool attendreQue(F&& cond, std::chrono::seconds limite = std::chrono::seconds(10)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class FauxHote : public Hote, public Presence {
 public:
  void AgentsChanges(const std::vector<Agent>&) override {}
  void Annoncer(const std::string& titre, const std::string& texte, const std::string& agent) override {
    std::lock_guard v(mu);
    annonces.push_back({titre, texte, agent});
  }
  std::vector<std::shared_ptr<Suiveur>> Clients() override { return {}; }
  void ConsigneEnvoyee(const std::string&) override {}
  void Diffuser(const MessageHote&) override {}
  void Notif(const std::string& texte, const std::optional<Agent>& agent) override {
    std::lock_guard v(mu);
    notifs.emplace_back(texte, agent ? agent->ID : std::string("-"));
  }
  void OuvrirTerminal(const std::string&) override {}
  std::optional<Energie> EnergieActuelle() override {
    std::lock_guard v(mu);
    return energie;
  }
  double InactiviteSecondes() override {
    std::lock_guard v(mu);
    return inactif;
  }
  int TelephonesConnectes() override {
    std::lock_guard v(mu);
    return telephones;
  }

  std::mutex mu;
  std::vector<detail::Annonce> annonces;
  std::vector<std::pair<std::string, std::string>> notifs;
  std::optional<Energie> energie;
  double inactif = 0;
  int telephones = 0;
};

inline tovani::Jetons limites(std::int64_t pct, std::optional<std::int64_t> cinq = {},
                             std::optional<std::int64_t> semaine = {}) {
  tovani::Jetons j;
  j.UtilisePct = pct;
  j.CinqHeuresPct = cinq;
  j.SemainePct = semaine;
  return j;
}

// A clock the test moves by hand.
struct Pendule {
  std::atomic<detail::Instant::rep> t{detail::Horloge::now().time_since_epoch().count()};
  detail::Instant operator()() const { return detail::Instant(detail::Horloge::duration(t.load())); }
  void avancer(std::chrono::seconds d) { t += std::chrono::duration_cast<detail::Horloge::duration>(d).count(); }
};

class Agents : public testing::Test {
 protected:
  void SetUp() override {
    racine_ = fs::temp_directory_path() / ("tovani-local-" + std::to_string(getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(racine_);
    fs::create_directories(donnees());
    fs::create_directories(profil());
    fs::create_directories(projet());
    setenv("HOME", racine_.c_str(), 1);
    setenv("CLAUDE_CONFIG_DIR", profil().c_str(), 1);
    setenv("TOVANI_DONNEES", donnees().c_str(), 1);
    setenv("TOVANI_LOCAL", (racine_ / "hote-local.json").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (racine_ / ".config").c_str(), 1);
    std::ofstream(profil() / ".claude.json") << R"({"hasCompletedOnboarding":true,"projects":{")"
                                              << projet().string() << R"(":{"hasTrustDialogAccepted":true}}})";
    sessions_.delais = sessions::Delais{std::chrono::milliseconds(300), std::chrono::milliseconds(5),
                                        std::chrono::milliseconds(20), std::chrono::milliseconds(1)};
  }
  void TearDown() override {
    g_.reset();
    sessions_.FermerTout();
    fs::remove_all(racine_);
  }

  void creer(bool tests = true) {
    Options o;
    o.horloge = [this] { return pendule_(); };
    o.secondeDemande = std::chrono::milliseconds(10);
    g_ = Gestion::Nouvelle(hote_, sessions_, donnees(), std::move(o));
    g_->Tests = tests;
  }
  detail::Etat& etat() { return detail::Interne(*g_); }

  fs::path donnees() const { return racine_ / "donnees"; }
  fs::path profil() const { return racine_ / ".claude"; }
  fs::path projet() const { return racine_ / "projet"; }

  void claude(const std::string& id) {
    std::vector<std::string> e;
    for (char** v = environ; *v; ++v) e.emplace_back(*v);
    e.push_back("CLAUDE_CONFIG_DIR=" + profil().string());
    e.push_back("TOVANI_AGENT=" + id);
    e.push_back("TERM=xterm-256color");
    e.push_back("FAUX_CLAUDE_DELAI=50");
    auto r = sessions_.Ouvrir(id, {TOVANI_FAUX_CLAUDE}, projet().string(), e, 0, 0);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(attendreQue([&] { return Pret(sessions_.Ecran(id).value_or("")); })) << *sessions_.Ecran(id);
  }
  // A session whose screen shows text and echoes what it is given.
  void fixe(const std::string& id, const std::string& texte = "? for shortcuts") {
    auto r = sessions_.Ouvrir(id, {"sh", "-c", "printf '" + texte + "'; exec sleep 60"}, projet().string(), {}, 0, 0);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(ecranContient(id, texte));
  }
  bool ecranContient(const std::string& id, std::string_view texte) {
    return attendreQue([&] { return sessions_.Ecran(id).value_or("").find(texte) != std::string::npos; });
  }

  std::optional<Agent> agent(const std::string& id) const {
    for (const auto& a : g_->Liste()) {
      if (a.ID == id) return a;
    }
    return std::nullopt;
  }
  ReponseLocale local(RequeteLocale r) { return g_->Local(r); }

  fs::path racine_;
  Pendule pendule_;
  FauxHote hote_;
  sessions::Gestion sessions_;
  std::unique_ptr<Gestion> g_;  // last: goes before the sessions it reads
};

}  // namespace tovani::agents::essai
