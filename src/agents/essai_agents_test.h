// A manager over real terminal sessions for the agent-side commands' tests:
// a host that records what it is told, a clock moved by hand, temporary
// home, profile and data folders.
#pragma once

#include <mutex>

#include "agents/essai_commun_test.h"

namespace tovani::agents::essai {

// Keeps announcements and notifications in the order they came, and answers the presence questions
// from fields the test sets. The methods that touch those fields take mu, since the manager may
// call from its own threads; a test reading or changing them meanwhile must take it too.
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
    // A notification without an agent is recorded with "-", which keeps it apart from one whose
    // agent has an empty id.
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

// A window left out stays without a value, which is not the same as 0 percent used.
inline tovani::Jetons limites(std::int64_t pct, std::optional<std::int64_t> cinq = {},
                             std::optional<std::int64_t> semaine = {}) {
  tovani::Jetons j;
  j.UtilisePct = pct;
  j.CinqHeuresPct = cinq;
  j.SemainePct = semaine;
  return j;
}

// SetUp prepares only the folders. The test calls creer before anything that goes through g_,
// which lets it write its files first.
class Agents : public Banc<FauxHote> {
 protected:
  Agents() : Banc("tovani-local-", ".claude") {}

  // The base goes first: it sets racine_, from which profil() and projet() are built, and it
  // creates the project folder.
  void SetUp() override {
    Banc::SetUp();
    fs::create_directories(profil());
    ecrireConfiance(profil() / ".claude.json", projet());
  }

  void creer(bool tests = true) {
    Options o;
    o.horloge = [this] { return pendule_(); };
    // The shortest wait, 5 s, takes 50 ms here.
    o.secondeDemande = std::chrono::milliseconds(10);
    g_ = Gestion::Nouvelle(hote_, sessions_, donnees(), std::move(o));
    g_->Tests = tests;
  }

  fs::path profil() const { return racine_ / ".claude"; }

  // The stand-in as agent id; plus adds to its environment.
  void claude(const std::string& id, const std::vector<std::string>& plus = {}) {
    auto e = env(id, "50");
    e.insert(e.end(), plus.begin(), plus.end());
    auto r = sessions_.Ouvrir(id, {TOVANI_FAUX_CLAUDE}, projet().string(), e, 0, 0);
    ASSERT_TRUE(r) << r.error().message;
    // Returns once the screen reads as ready, so that what the test types next is not sent too
    // early. A failed ASSERT leaves only this function, not the calling test.
    ASSERT_TRUE(attendreQue([&] { return Pret(sessions_.Ecran(id).value_or("")); })) << *sessions_.Ecran(id);
  }

  ReponseLocale local(RequeteLocale r) { return g_->Local(r); }
};

}  // namespace tovani::agents::essai
