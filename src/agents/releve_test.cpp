// The handover keeper: thresholds, receivers and cadence with a clock and
// limits given by the test, its files, and its announcements through a pass.
#include "agents/essai_agents_test.h"

namespace tovani::agents {
namespace {

namespace fs = std::filesystem;
using essai::lire;
using namespace std::chrono_literals;
using detail::Annonce;

// A negative `pct` leaves the limits unset, which differs from a known 0 %. With `ici` false the
// agent is external: no session and an "ext-" id.
Agent agent(const std::string& compte, int numero, const EtatAgent& etat, std::int64_t pct, bool ici = true) {
  Agent a;
  a.ID = "tovani-" + compte + "-" + std::to_string(numero);
  a.Nom = compte + " " + std::to_string(numero);
  a.Compte = compte;
  a.Dossier = "~/projet";
  a.Etat = etat;
  a.Todo = std::vector<Todo>{};
  if (pct >= 0) a.Jetons = essai::limites(pct);
  if (ici) a.Session = a.ID;
  else a.ID = "ext-" + compte;
  return a;
}

// Working and with a task, so it has something to hand over whenever its percentage calls for it.
Agent occupe(const std::string& compte, std::int64_t pct) {
  auto a = agent(compte, 1, etats::Travaille, pct);
  a.Tache = "Refonte du menu";
  return a;
}

// Each test gets its own folder and keeper, and a clock that moves only when the test moves it, so
// two minutes of rest cost no waiting. titres_ holds the last check alone, while textes_ and
// annonces_ pile up over the whole test.
class Releve : public testing::Test {
 protected:
  void SetUp() override {
    racine_ = essai::dossierDEssai("tovani-releve-");
    // The coordination folder is left out on purpose: without it no note is written until a test
    // creates it.
    fs::create_directories(racine_ / "donnees");
    r_ = detail::NouvelleReleve(racine_ / "donnees", racine_);
  }
  void TearDown() override { fs::remove_all(racine_); }

  // The file has to go first, or the new keeper would reload the previous case's queue. Marks and
  // rests vanish with the old keeper; the clock and the collected texts stay.
  void neuve() {
    fs::remove(fichier());
    r_ = detail::NouvelleReleve(racine_ / "donnees", racine_);
  }

  // One check; what was given to whom, and the announcements' titles.
  std::vector<std::string> verifier(const std::vector<Agent>& agents, bool reussit = true) {
    titres_.clear();
    std::vector<std::string> donnes;
    // The id is noted before the answer is returned, so the result lists attempts, refused ones
    // included. Verifier runs once, before the loop over its announcements.
    for (const auto& a : r_.Verifier(agents, maintenant_, [&](const std::string& texte, const Agent& a) {
           donnes.push_back(a.ID);
           textes_.push_back(texte);
           return reussit;
         })) {
      titres_.push_back(a.Titre);
      annonces_.push_back(a);
    }
    return donnes;
  }
  fs::path fichier() const { return racine_ / "donnees" / "a-reprendre.json"; }
  fs::path note() const { return racine_ / "Developer" / "_coordination" / "tovani-a-reprendre.md"; }

  fs::path racine_;
  detail::Releve r_;
  // Finer digits would be lost in the file, and a reloaded queue could then differ from the one in
  // memory.
  detail::Instant maintenant_ = std::chrono::floor<std::chrono::milliseconds>(detail::Horloge::now());  // as saved
  std::vector<std::string> titres_, textes_;
  std::vector<Annonce> annonces_;
};

// One keeper goes through all the steps. 97 queues and marks; 97 and 99 change nothing; 90 is not
// below 90, so the mark holds through the next 97; 89 clears it and 97 queues again. With -1 the
// limits are unknown and count as 0, which clears the mark once more before 100.
TEST_F(Releve, UneFoisParPassageDuSeuil) {
  struct Etape {
    std::int64_t pct;
    bool releve;
  } etapes[] = {{96, false}, {97, true}, {97, false}, {99, false}, {90, false}, {97, false},
                {89, false}, {97, true}, {-1, false}, {100, true}};
  for (const auto& e : etapes) {
    const auto avant = r_.enAttente.size();
    // The only agent belongs to the task's own account, so nothing is ever given and the queue
    // length counts the handovers.
    verifier({occupe("mivo", e.pct)});
    EXPECT_EQ(r_.enAttente.size(), avant + (e.releve ? 1 : 0)) << e.pct;
    EXPECT_EQ(titres_, e.releve ? std::vector<std::string>{"Relève de mivo 1"} : std::vector<std::string>{}) << e.pct;
  }
  EXPECT_EQ(annonces_[0], (Annonce{"Relève de mivo 1", "Son compte mivo est à 97 %. Sa tâche passe au prochain agent libre.",
                                   "tovani-mivo-1"}));
  const auto& t = r_.enAttente[0];
  EXPECT_EQ(t.De, "mivo 1");
  EXPECT_EQ(t.Compte, "mivo");
  EXPECT_EQ(t.Dossier, "~/projet");
  EXPECT_EQ(t.Depuis, Date(maintenant_));
  // Nothing to hand over: no mark either, so it goes as soon as there is.
  auto libre = agent("perso", 1, etats::Attend, 98);
  verifier({libre});
  EXPECT_TRUE(titres_.empty());
  libre.Tache = "Tests";
  verifier({libre});
  EXPECT_EQ(titres_, std::vector<std::string>{"Relève de perso 1"});
}

// Each row needs two checks: the first queues a task while nobody can take it, the second offers
// it to the row's agent alone. 89 receives and 90 does not; unknown limits count as 0 and receive.
TEST_F(Releve, SeulUnAgentLibreDUnAutreCompteRecoit) {
  struct Cas {
    Agent receveur;
    bool recoit;
  } cas[] = {
      {agent("pro", 1, etats::Attend, 89), true},
      {agent("pro", 1, etats::Attend, -1), true},
      {agent("pro", 1, etats::Attend, 90), false},
      {agent("pro", 1, etats::Travaille, 10), false},
      {agent("pro", 1, etats::Question, 10), false},
      {agent("pro", 1, etats::Attend, 10, false), false},  // external: no session here
      {agent("mivo", 2, etats::Attend, 10), false},        // same account as the task
  };
  for (const auto& c : cas) {
    neuve();
    verifier({occupe("mivo", 98)});
    ASSERT_EQ(r_.enAttente.size(), 1u);
    EXPECT_EQ(verifier({c.receveur}).size(), c.recoit ? 1u : 0u) << c.receveur.ID << " " << c.receveur.Etat.valeur;
    EXPECT_EQ(r_.enAttente.size(), c.recoit ? 0u : 1u);
  }
  // Left by the last row, where mivo 2 was refused: a check that queues and gives nothing
  // announces nothing.
  EXPECT_EQ(titres_, std::vector<std::string>{});
  neuve();
  // Handed over and received in the same pass, announced in that order.
  verifier({occupe("mivo", 98), agent("pro", 1, etats::Attend, 20)});
  EXPECT_EQ(titres_, (std::vector<std::string>{"Relève de mivo 1", "pro 1 reprend le travail de mivo 1"}));
}

// Both givers are exhausted but only pro 1 is free. It takes the task of mivo 1, queued first, and
// the one from perso 1 waits. At 120 s pro 1 still rests, at 121 s it is free again. The givers
// stay marked throughout, so their tasks are not queued twice.
TEST_F(Releve, UneTacheParAgentToutesLesDeuxMinutes) {
  auto premier = occupe("mivo", 98);
  auto second = agent("perso", 1, etats::Travaille, 99);
  // Longer than the 160 code points of an announcement, so the cut is certain to happen.
  second.Tache = std::string(300, 'x');
  const auto libre = agent("pro", 1, etats::Attend, 0);
  EXPECT_EQ(verifier({premier, second, libre}), std::vector<std::string>{"tovani-pro-1"});
  ASSERT_EQ(r_.enAttente.size(), 1u);
  EXPECT_EQ(r_.enAttente[0].De, "perso 1");
  maintenant_ += 120s;
  EXPECT_TRUE(verifier({premier, second, libre}).empty());
  maintenant_ += 1s;
  EXPECT_EQ(verifier({premier, second, libre}), std::vector<std::string>{"tovani-pro-1"});
  EXPECT_TRUE(r_.enAttente.empty());
  // Pasted whole, announced cut.
  ASSERT_EQ(textes_.size(), 2u);
  EXPECT_NE(textes_[1].find(std::string(300, 'x')), std::string::npos);
  const auto& annonce = annonces_.back().Texte;
  // A plain prefix: nothing, such as an ellipsis, is added where the text is cut.
  EXPECT_TRUE(textes_[1].starts_with(annonce));
  // Counts the bytes that do not continue a UTF-8 sequence, which gives code points. The "â" of
  // "Tâche" takes two bytes but counts once, so size() would be more than 160.
  EXPECT_EQ(std::count_if(annonce.begin(), annonce.end(), [](char c) { return (c & 0xC0) != 0x80; }), 160);
  EXPECT_EQ(annonces_.back().Agent, "tovani-pro-1");
}

TEST_F(Releve, UnCollageRefuseGardeLaTache) {
  verifier({occupe("mivo", 98)});
  const auto libre = agent("pro", 1, etats::Attend, 0);
  // The paste was tried, hence the id, but it failed: the task stays queued and no announcement
  // claims otherwise.
  EXPECT_EQ(verifier({libre}, false), std::vector<std::string>{"tovani-pro-1"});
  EXPECT_EQ(r_.enAttente.size(), 1u);
  EXPECT_TRUE(titres_.empty());
  auto autre = agent("perso", 1, etats::Attend, 0);
  // The task is not tied to the agent that refused it: perso 1 comes first in the list and
  // receives it.
  EXPECT_EQ(verifier({autre, libre}), std::vector<std::string>{"tovani-perso-1"});
  EXPECT_TRUE(r_.enAttente.empty());
}

TEST_F(Releve, Consigne) {
  EXPECT_FALSE(detail::ConsigneReleve(agent("mivo", 1, etats::Attend, 99)));
  for (const auto& e : {etats::Arrete, etats::Termine}) {
    auto a = occupe("mivo", 99);
    a.Etat = e;
    EXPECT_FALSE(detail::ConsigneReleve(a)) << e.valeur;
  }
  EXPECT_TRUE(detail::ConsigneReleve(agent("mivo", 1, etats::SansJetons, 99)));
  auto a = agent("mivo", 1, etats::Attend, 99);
  a.Tache = "Refonte";
  // The done item, "lire", must not show up in the expected text.
  a.Todo = std::vector<Todo>{{"1", "lire", true}, {"2", "écrire", false}, {"3", "tester", false}};
  EXPECT_EQ(detail::ConsigneReleve(a),
            "Tovani : reprise du travail de mivo 1, dont le compte mivo n'a presque plus de jetons. Dossier : ~/projet. "
            "Tâche en cours : Refonte. Reste à faire : écrire ; tester. Regarde d'abord où il en était (git status, "
            "git log, fichiers modifiés, docs de reprise du projet), puis termine son travail sans refaire ce qui est "
            "fait.");
  // Leaves one undone item as the only sign of work, in an agent that otherwise just waits.
  a.Tache.reset();
  a.Todo = std::vector<Todo>{{"1", "écrire", false}};
  EXPECT_TRUE(detail::ConsigneReleve(a));
}

TEST_F(Releve, FichierEtNoteDeCoordination) {
  verifier({occupe("mivo", 98)});
  EXPECT_TRUE(lire(fichier()).starts_with(R"([{"de":"mivo 1","compte":"mivo","dossier":"~/projet","texte":"Tovani)"));
  EXPECT_EQ(fs::status(fichier()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(note().parent_path()));  // never created for the note

  fs::create_directories(note().parent_path());
  // The note is rewritten from the whole queue, so the task of mivo 1, queued before the folder
  // existed, appears in it too.
  verifier({occupe("perso", 98)});
  const auto texte = lire(note());
  EXPECT_TRUE(texte.starts_with("# Tâches à reprendre (Tovani)\n\nÉcrit par Tovani : le prochain agent libre reçoit "
                                "la première tâche tout seul.\n\n- "))
      << texte;
  EXPECT_NE(texte.find(", de mivo 1 (mivo) : Tovani : reprise du travail de mivo 1"), std::string::npos);
  EXPECT_NE(texte.find(", de perso 1 (perso) : "), std::string::npos);
  EXPECT_EQ(fs::status(note()).permissions() & fs::perms::all, fs::perms(0644));

  // Read back after a restart; the marks are not, so the agent goes again.
  auto relu = detail::NouvelleReleve(racine_ / "donnees", racine_);
  EXPECT_EQ(relu.enAttente, r_.enAttente);
  r_ = std::move(relu);
  verifier({occupe("mivo", 98)});
  // Two tasks read back plus the one from mivo 1, queued again.
  EXPECT_EQ(r_.enAttente.size(), 3u);

  // One agent empties the queue of three, one task per check; the clock moves 121 s in between to
  // get past its rest.
  verifier({agent("pro", 1, etats::Attend, 0)});
  maintenant_ += 121s;
  verifier({agent("pro", 1, etats::Attend, 0)});
  maintenant_ += 121s;
  verifier({agent("pro", 1, etats::Attend, 0)});
  EXPECT_EQ(lire(fichier()), "[]");
  EXPECT_FALSE(fs::exists(note()));  // the note goes with the queue
}

TEST_F(Releve, FichierAbimeGardeCeQuiSeLit) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // keeper reads it. The second element fails on its numeric "de"; the third lacks a folder and a
  // date and is still accepted.
  std::ofstream(fichier()) << R"([{"de":"mivo 1","compte":"mivo","dossier":"~","texte":"t","depuis":"2025-03-04T09:05:00.000Z"},)"
                           << R"({"de":3},{"de":"pro 1","compte":"pro","texte":"u"}])";
  auto r = detail::NouvelleReleve(racine_ / "donnees", racine_);
  ASSERT_EQ(r.enAttente.size(), 2u);
  EXPECT_EQ(r.enAttente[0].Texte, "t");
  EXPECT_EQ(r.enAttente[1].De, "pro 1");
  // Cut in the middle, the document does not parse at all, so no task can be saved from it and the
  // queue starts empty.
  std::ofstream(fichier()) << "[{\"de\":";
  EXPECT_TRUE(detail::NouvelleReleve(racine_ / "donnees", racine_).enAttente.empty());
}

// Through the manager's pass, which checks only outside test mode.
class ReleveParLaPasse : public essai::Agents {
 protected:
  // Only the account of mivo gets limits. That of pro has none set here, so its agent can receive.
  std::vector<std::string> passe(bool tests) {
    creer(tests);
    fixe("tovani-mivo-1");
    fixe("tovani-pro-1");
    g_->MajInfos("tovani-mivo-1", [](Infos& i) { i.Tache = "Refonte du menu"; });
    {
      // The block releases the lock before the refresh is called, so the pass does not start with
      // this thread holding the state.
      std::lock_guard v(etat().mu);
      etat().jetons["mivo"] = essai::limites(97, 97);
    }
    g_->Rafraichir();
    std::vector<std::string> titres;
    std::lock_guard v(hote_.mu);
    for (const auto& a : hote_.annonces) titres.push_back(a.Titre);
    return titres;
  }
};

TEST_F(ReleveParLaPasse, AnnoncesAuxUtilisateurs) {
  EXPECT_EQ(passe(false), (std::vector<std::string>{"Relève de mivo 1", "pro 1 reprend le travail de mivo 1"}));
  // The titles do not prove that anything was pasted; the instruction has to be found on the
  // receiver's screen.
  EXPECT_TRUE(ecranContient("tovani-pro-1", "Tovani : reprise du travail de mivo 1"));
}

// The set-up is the same as above except for the mode, so the silence comes from the mode alone.
TEST_F(ReleveParLaPasse, RienEnModeTest) { EXPECT_TRUE(passe(true).empty()); }

}  // namespace
}  // namespace tovani::agents
