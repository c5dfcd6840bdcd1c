// What the agents tests share: waiting on a condition, reading a file, a clock
// moved by hand, a temporary folder of the test's own, and a manager over real
// terminal sessions whose home, profiles and data lie in that folder.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agents/gestion.h"
#include "agents/interne.h"
#include "modeles/json.h"
#include "sessions/sessions.h"

extern char** environ;

namespace tovani::agents::essai {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only keeps a broken build from hanging, never a measure.
constexpr std::chrono::seconds patience = 15s;

// Polls until cond holds.
template <class F>
bool attendreQue(F&& cond, std::chrono::seconds limite = patience) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::vector<std::string> lignes(const std::string& texte) {
  std::vector<std::string> l;
  std::istringstream in(texte);
  for (std::string x; std::getline(in, x);) l.push_back(x);
  return l;
}

// The prompts Claude Code recorded as submitted, in order, whole.
inline std::vector<std::string> soumis(const fs::path& historique) {
  std::vector<std::string> r;
  for (const auto& l : lignes(lire(historique))) {
    const auto doc = json::Document::Lire(l);
    r.push_back(doc ? doc->Racine().Membre("display").Texte() : "(illisible) " + l);
  }
  return r;
}

// A clock the test moves by hand.
struct Pendule {
  std::atomic<detail::Instant::rep> t{detail::Horloge::now().time_since_epoch().count()};
  detail::Instant operator()() const { return detail::Instant(detail::Horloge::duration(t.load())); }
  void avancer(std::chrono::seconds d) { t += std::chrono::duration_cast<detail::Horloge::duration>(d).count(); }
};

// An empty folder for the running test. The process and the test name it, so
// that runs side by side never share one; the prefix keeps fixtures apart.
inline fs::path dossierDEssai(std::string_view prefixe) {
  const auto d = fs::temp_directory_path() / (std::string(prefixe) + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Claude Code's own record, in fichier, that it was set up and trusts dossier.
inline void ecrireConfiance(const fs::path& fichier, const fs::path& dossier) {
  std::ofstream(fichier) << R"({"hasCompletedOnboarding":true,"projects":{")" << dossier.string()
                         << R"(":{"hasTrustDialogAccepted":true}}})";
}

// A manager over real terminal sessions, telling the host H what it does. The
// test's folder is the home; CLAUDE_CONFIG_DIR, the profile of the session that
// started the host, and the host's own folders lie inside it. A test makes the
// manager itself, with what it needs.
template <class H>
class Banc : public testing::Test {
 protected:
  // prefixe names the test's folder; configuration is relative to it.
  Banc(std::string prefixe, fs::path configuration)
      : prefixe_(std::move(prefixe)), configuration_(std::move(configuration)) {}

  void SetUp() override {
    racine_ = dossierDEssai(prefixe_);
    fs::create_directories(donnees());
    fs::create_directories(projet());
    fs::create_directories(touches());
    setenv("HOME", racine_.c_str(), 1);
    setenv("CLAUDE_CONFIG_DIR", (racine_ / configuration_).c_str(), 1);
    setenv("TOVANI_DONNEES", donnees().c_str(), 1);
    setenv("TOVANI_LOCAL", (racine_ / "hote-local.json").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (racine_ / ".config").c_str(), 1);
    sessions_.delais = sessions::Delais{300ms, 5ms, 20ms, 1ms};
  }
  void TearDown() override {
    g_.reset();
    sessions_.FermerTout();
    fs::remove_all(racine_);
  }
  detail::Etat& etat() { return detail::Interne(*g_); }

  fs::path donnees() const { return racine_ / "donnees"; }
  fs::path projet() const { return racine_ / "projet"; }
  // Where each stand-in writes down the keys it received and the prompts it took.
  fs::path touches() const { return racine_ / "touches"; }
  std::vector<std::string> recues(const std::string& id) const { return lignes(lire(touches() / (id + ".touches"))); }

  // The environment of a stand-in started by hand as agent id, in the profile
  // of the session that started the host.
  std::vector<std::string> env(const std::string& id, std::string_view delai) const {
    std::vector<std::string> e;
    for (char** v = environ; *v; ++v) e.emplace_back(*v);
    e.push_back("CLAUDE_CONFIG_DIR=" + (racine_ / configuration_).string());
    e.push_back("TOVANI_AGENT=" + id);
    e.push_back("TERM=xterm-256color");
    e.push_back("FAUX_CLAUDE_DELAI=" + std::string(delai));
    e.push_back("FAUX_CLAUDE_TOUCHES=" + touches().string());
    return e;
  }
  // A session whose screen shows texte (visible, once drawn, when it holds
  // escapes) and never changes but for the echo of what it is given.
  void fixe(const std::string& id, const std::string& texte = "? for shortcuts", std::string visible = {}) {
    if (visible.empty()) visible = texte;
    auto r = sessions_.Ouvrir(id, {"sh", "-c", "printf '" + texte + "'; exec sleep 60"}, projet().string(), {}, 0, 0);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(ecranContient(id, visible));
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
  // Runs passes until the agent shows the state.
  bool passeJusqua(const std::string& id, const EtatAgent& etat) {
    return attendreQue([&] {
      g_->Rafraichir();
      const auto a = agent(id);
      return a && a->Etat == etat;
    });
  }

  fs::path racine_;
  Pendule pendule_;
  H hote_;
  sessions::Gestion sessions_;
  std::unique_ptr<Gestion> g_;  // last: goes before the sessions it reads

 private:
  std::string prefixe_;
  fs::path configuration_;
};

}  // namespace tovani::agents::essai
