// The agent manager over real terminal sessions: static screens for the
// rules of the pass, the Claude Code stand-in for the states it shows.
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "agents/essai_commun_test.h"

namespace tovani::agents {
namespace {

namespace fs = std::filesystem;
using essai::attendreQue;
using essai::lire;

// A client double that keeps each message it is sent, so a test can count and compare them. The
// terminal it follows is fixed at construction, while the conversation may change later through
// SuivreConversation. When Demarrer has been called, the manager's feeds reach it from another
// thread, hence the mutex.
class FauxSuiveur : public Suiveur {
 public:
  explicit FauxSuiveur(std::string suivi, std::string conversation = {})
      : suivi_(std::move(suivi)), conversation_(std::move(conversation)) {}
  void Envoyer(const MessageHote& m) override {
    std::lock_guard v(mu_);
    recus_.push_back(m);
  }
  // Needs no lock: suivi_ is const and set before the object is shared.
  std::string Suivi() const override { return suivi_; }
  std::string SuiviConversation() const override {
    std::lock_guard v(mu_);
    return conversation_;
  }
  void SuivreConversation(std::string id) {
    std::lock_guard v(mu_);
    conversation_ = std::move(id);
  }
  // Returns a copy taken under the lock, so a test can go through the messages while a feed may
  // still be adding to them.
  std::vector<MessageHote> Recus() const {
    std::lock_guard v(mu_);
    return recus_;
  }

 private:
  const std::string suivi_;
  std::string conversation_;  // under mu_
  mutable std::mutex mu_;
  std::vector<MessageHote> recus_;
};

// A host double that logs the manager's callbacks. evenements keeps them as short strings in order
// of arrival across the different callbacks, while diffusions keeps the broadcast messages
// themselves. The mutex is public because tests lock it themselves to change clients while passes
// may be running.
class FauxHote : public Hote {
 public:
  void AgentsChanges(const std::vector<Agent>& agents) override {
    std::lock_guard v(mu);
    evenements.push_back("changes:" + std::to_string(agents.size()));
  }
  void Annoncer(const std::string& titre, const std::string&, const std::string&) override {
    std::lock_guard v(mu);
    evenements.push_back("annonce:" + titre);
  }
  // Hands out a copy of the list. Its shared pointers keep a follower alive for the caller even if
  // a test removes it from clients in the meantime.
  std::vector<std::shared_ptr<Suiveur>> Clients() override {
    std::lock_guard v(mu);
    return clients;
  }
  void ConsigneEnvoyee(const std::string&) override {}
  // Both records are made under one lock, so the log and the kept messages cannot disagree about
  // how many broadcasts came.
  void Diffuser(const MessageHote& m) override {
    std::lock_guard v(mu);
    evenements.push_back("diffuse");
    diffusions.push_back(m);
  }
  void Notif(const std::string&, const std::optional<Agent>&) override {}
  void OuvrirTerminal(const std::string&) override {}

  // Locks because the end of a session starts a pass of its own, which may broadcast while the
  // test is counting.
  std::size_t nombreDiffusions() {
    std::lock_guard v(mu);
    return diffusions.size();
  }
  std::mutex mu;
  std::vector<std::string> evenements;
  std::vector<MessageHote> diffusions;
  std::vector<std::shared_ptr<Suiveur>> clients;
};

// The fixture: real terminal sessions, a temporary profile and a manager wired to FauxHote. SetUp
// prepares the folders but builds no manager; each test calls creer once the files that should be
// read at start are in place.
class Manager : public essai::Banc<FauxHote> {
 protected:
  Manager() : Banc("tovani-gestion-", ".claude") {}

  // The profile folder has to exist before .claude.json is written into it, and the base set-up
  // comes first.
  void SetUp() override {
    Banc::SetUp();
    fs::create_directories(profil());
    essai::ecrireConfiance(profil() / ".claude.json", projet());
  }

  // Builds the manager from what donnees() holds at that moment. Unless the test gives its own
  // clock, time comes from pendule_, so the test moves it with avancer instead of sleeping.
  // Calling it again after g_.reset() acts as a restart on the same files.
  void creer(Options o = {}) {
    if (!o.horloge) o.horloge = [this] { return pendule_(); };
    g_ = Gestion::Nouvelle(hote_, sessions_, donnees(), std::move(o));
    g_->Tests = true;
  }

  fs::path profil() const { return racine_ / ".claude"; }

  // Agent id on a static screen, its conversation's transcript (empty, or
  // not written yet) in the profile, and a client following that conversation.
  std::shared_ptr<FauxSuiveur> conversationSuivie(const std::string& id, bool transcriptPresent = true,
                                                 const std::string& session = std::string(sessionParDefaut)) {
    fs::create_directories(transcript(session).parent_path());
    // Append mode creates the file when it is missing without cutting one that already has
    // messages.
    if (transcriptPresent) std::ofstream(transcript(session), std::ios::app).flush();
    fixe(id, "? for shortcuts");
    // The agent is tied to its transcript through SessionClaude, which names the .jsonl file. The
    // pass that follows puts this in the list before any client follows the conversation.
    g_->MajInfos(id, [&](Infos& i) { i.SessionClaude = session; });
    g_->Rafraichir();
    auto suiveur = std::make_shared<FauxSuiveur>("", id);
    std::lock_guard v(hote_.mu);
    hote_.clients.push_back(suiveur);
    return suiveur;
  }
  static constexpr std::string_view sessionParDefaut = "0e9a33dd-f23e-4c3b-a124-9ed56f09ab45";
  fs::path transcript(const std::string& session) const { return profil() / "projects" / "p" / (session + ".jsonl"); }
  // One user message appended to that transcript.
  void message(std::string_view texte, const std::string& session = std::string(sessionParDefaut)) {
    // Writes one JSON object per line. texte goes in unescaped, so it must hold no quote or
    // backslash. The temporary stream closes at the end of the statement, so the line can be read
    // as soon as this returns.
    std::ofstream(transcript(session), std::ios::app)
        << R"({"type":"user","message":{"role":"user","content":")" << texte << R"("},"sessionId":")" << session
        << "\"}\n";
  }

  void claude(const std::string& id, std::string_view delai = "300") {
    auto r = sessions_.Ouvrir(id, {TOVANI_FAUX_CLAUDE}, projet().string(), env(id, delai), 0, 0);
    ASSERT_TRUE(r) << r.error().message;
  }
};

// Walks one agent through the states read from its screen: waiting, paused, working, permission,
// out of tokens. Each step starts from the screen the previous one left, so their order matters.
TEST_F(Manager, EtatsDeClaudeCodeLusSurSonEcran) {
  creer();
  const std::string id = "tovani-mivo-1";
  claude(id);
  // Wait for the input prompt first: text given earlier could arrive before the program is
  // reading.
  ASSERT_TRUE(attendreQue([&] { return Pret(sessions_.Ecran(id).value_or("")); })) << *sessions_.Ecran(id);
  ASSERT_TRUE(passeJusqua(id, etats::Attend));
  auto a = agent(id);
  EXPECT_EQ(a->Nom, "mivo 1");
  EXPECT_EQ(a->Compte, "mivo");
  EXPECT_EQ(a->Dossier, "~/projet");
  EXPECT_EQ(a->Session, id);
  EXPECT_FALSE(a->Question);
  EXPECT_EQ(g_->EcranTexte(id), *sessions_.Ecran(id));

  // In pause, a working agent still shows that it works.
  g_->MajInfos(id, [](Infos& i) { i.Pause = true; });
  ASSERT_TRUE(passeJusqua(id, etats::Pause));
  ASSERT_TRUE(g_->Donner(id, "travail lent"));
  // Work shows over the pause, and the pause comes back once the work ends: the flag in Infos is
  // untouched by the change of state.
  ASSERT_TRUE(passeJusqua(id, etats::Travaille)) << g_->EcranTexte(id);
  ASSERT_TRUE(passeJusqua(id, etats::Pause)) << g_->EcranTexte(id);
  g_->MajInfos(id, [](Infos& i) { i.Pause = false; });

  ASSERT_TRUE(g_->Donner(id, "permission"));
  ASSERT_TRUE(passeJusqua(id, etats::Permission)) << g_->EcranTexte(id);
  // The permission state may be recognised while the dialog is still being drawn. Waiting for its
  // last line, then making one more pass, ensures the question is read from the whole dialog.
  ASSERT_TRUE(ecranContient(id, "Esc to cancel"));
  g_->Rafraichir();
  a = agent(id);
  ASSERT_TRUE(a->Question && a->Question->Options);
  EXPECT_EQ(a->Question->Type, "permission");
  EXPECT_NE(a->Question->Texte.find("Do you want to proceed?"), std::string::npos);
  std::vector<std::string> valeurs;
  for (const auto& o : *a->Question->Options) valeurs.push_back(o.Valeur);
  // The values are what a client sends back as its answer. Three of the choices get a word; the
  // third on screen goes by its number, "3".
  EXPECT_EQ(valeurs, (std::vector<std::string>{"oui", "toujours", "3", "non"}));

  // Closes the dialog so that the next text goes to the prompt and not to the menu.
  ASSERT_TRUE(sessions_.Touches(id, {"Escape"}));
  ASSERT_TRUE(passeJusqua(id, etats::Attend)) << g_->EcranTexte(id);
  ASSERT_TRUE(g_->Donner(id, "limite"));
  ASSERT_TRUE(passeJusqua(id, etats::SansJetons)) << g_->EcranTexte(id);
  EXPECT_FALSE(agent(id)->Question);
}

TEST_F(Manager, PublieSeulementCeQuiChangeSaufPasseForcee) {
  creer();
  const std::string id = "tovani-mivo-1";
  fixe(id, "✽ Stewing… · esc to interrupt");
  g_->Rafraichir();
  ASSERT_EQ(hote_.nombreDiffusions(), 1u);
  // The host hears of the new list before the clients get the broadcast, and one change gives
  // exactly one of each.
  EXPECT_EQ(hote_.evenements, (std::vector<std::string>{"changes:1", "diffuse"}));
  EXPECT_EQ(hote_.diffusions[0].Type(), "agents");
  ASSERT_EQ(agent(id)->Etat, etats::Travaille);

  // Only the work-time counter moves: nothing is published.
  pendule_.avancer(std::chrono::seconds(3));
  g_->Rafraichir();
  EXPECT_EQ(hote_.nombreDiffusions(), 1u);
  const auto travail = agent(id)->TravailAujourdhuiS;
  // The counter still moves in Liste() although nothing goes out: two more seconds of work add 2
  // to the value read just before, and the broadcast count stays at 1.
  pendule_.avancer(std::chrono::seconds(2));
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->TravailAujourdhuiS, travail + 2);
  EXPECT_EQ(hote_.nombreDiffusions(), 1u);

  g_->RafraichirForce();
  ASSERT_EQ(hote_.nombreDiffusions(), 2u);
  // A forced broadcast carries the current list, including the counter that the quiet passes had
  // left unpublished.
  EXPECT_EQ(hote_.diffusions[1].Valeur("agents"), json::Encoder(g_->Liste()));

  g_->MajInfos(id, [](Infos& i) { i.Tache = "menu"; });
  g_->Rafraichir();
  EXPECT_EQ(hote_.nombreDiffusions(), 3u);
  EXPECT_EQ(agent(id)->Tache, "menu");
}

// With no agent at all, the message must still carry an empty JSON array, so a client can clear
// its list.
TEST_F(Manager, ListeVideDiffuseeCommeListeVide) {
  creer();
  EXPECT_TRUE(g_->Liste().empty());
  g_->RafraichirForce();
  ASSERT_EQ(hote_.nombreDiffusions(), 1u);
  EXPECT_EQ(hote_.diffusions[0].Valeur("agents"), "[]");
}

TEST_F(Manager, TravailCompteParJourLocal) {
  creer();
  const std::string id = "tovani-mivo-1";
  fixe(id, "✽ Stewing… · esc to interrupt");
  // 500 seconds recorded under another day: if the pass failed to compare Jour with today, the
  // first result would be 502 instead of 2.
  g_->MajInfos(id, [](Infos& i) {
    i.TravailS = 500;
    i.Jour = "2000-1-1";
  });
  pendule_.avancer(std::chrono::seconds(2));
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->TravailAujourdhuiS, 2);  // reset for the new day, then counted
  pendule_.avancer(std::chrono::seconds(1));
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->TravailAujourdhuiS, 3);

  // An idle agent does not count.
  fixe("tovani-mivo-2", "? for shortcuts");
  // Five seconds for both agents: the working one goes from 3 to 8, the idle one stays at 0.
  pendule_.avancer(std::chrono::seconds(5));
  g_->Rafraichir();
  EXPECT_EQ(agent("tovani-mivo-2")->TravailAujourdhuiS, 0);
  EXPECT_EQ(agent(id)->TravailAujourdhuiS, 8);

  // A pass a second before local midnight, then the first one after it.
  const std::time_t t = std::chrono::system_clock::to_time_t(pendule_());
  // At 23:59:59 the coming midnight would leave an advance of 0 s and no work to count before it.
  // Looking ten seconds ahead picks the following midnight in that case.
  const std::time_t plusTard = t + 10;  // a midnight far enough ahead
  std::tm minuit{};
  localtime_r(&plusTard, &minuit);
  // mktime normalises the date, so day 31 plus one becomes the first of the next month. tm_isdst =
  // -1 lets it work out daylight saving for that date.
  minuit.tm_mday += 1;
  minuit.tm_hour = minuit.tm_min = minuit.tm_sec = 0;
  minuit.tm_isdst = -1;
  // Stops one second short of midnight. From 14:00:00, for instance, midnight is 36000 s away and
  // the clock moves 35999 s.
  pendule_.avancer(std::chrono::seconds(std::mktime(&minuit) - t - 1));
  g_->Rafraichir();
  EXPECT_GT(agent(id)->TravailAujourdhuiS, 8);
  pendule_.avancer(std::chrono::seconds(2));
  g_->Rafraichir();
  // The pass falls one second after midnight but counts 2: the whole interval since the last pass
  // goes to the new day, and the old day's total is dropped.
  EXPECT_EQ(agent(id)->TravailAujourdhuiS, 2);
}

// Checks which source wins for an agent's state: a question it is blocked on, then a working
// screen, then what a hook reported.
TEST_F(Manager, HooksEtQuestionsEnAttente) {
  creer();
  fixe("tovani-mivo-1", "✽ Stewing… · esc to interrupt");
  fixe("tovani-mivo-2", "? for shortcuts");
  const Question q{"q1", "question", "Quel menu ?", std::nullopt};
  // Both agents get the same question from a hook; what differs is the screen, working for the
  // first and idle for the second.
  g_->MajInfos("tovani-mivo-1", [&](Infos& i) {
    i.EtatHook = etats::Attend;
    i.Question = q;
  });
  g_->MajInfos("tovani-mivo-2", [&](Infos& i) {
    i.EtatHook = etats::Question;
    i.Question = q;
  });
  g_->Rafraichir();
  // A working screen cancels the older hook report.
  EXPECT_EQ(agent("tovani-mivo-1")->Etat, etats::Travaille);
  EXPECT_FALSE(agent("tovani-mivo-1")->Question);
  {
    std::lock_guard v(etat().mu);
    // The report is erased from the record, not merely hidden, so it cannot come back when the
    // screen turns idle.
    EXPECT_FALSE(etat().infos.at("tovani-mivo-1").EtatHook);
  }
  EXPECT_EQ(agent("tovani-mivo-2")->Etat, etats::Question);
  EXPECT_EQ(agent("tovani-mivo-2")->Question, q);

  // A question the agent waits on wins over a working screen.
  const Question rq{"rq-1234abcd", "question", "On publie ?", std::vector<OptionQuestion>{{"oui", "Oui"}}};
  {
    std::lock_guard v(etat().mu);
    // Put straight into the shared state under its lock, which gives a pending question without a
    // thread blocked in Demander.
    etat().demandes["tovani-mivo-1"] = detail::Demande{rq};
  }
  g_->Rafraichir();
  EXPECT_EQ(agent("tovani-mivo-1")->Etat, etats::Question);
  EXPECT_EQ(agent("tovani-mivo-1")->Question, rq);
}

TEST_F(Manager, TitreDeclarationEtTodo) {
  creer();
  const std::string id = "tovani-mivo-1";
  // The text begins with the terminal sequence that sets the window title: ESC ]0; then the title,
  // ended by BEL. The title carries the task and its progress, and 3/4 becomes 75 percent.
  fixe(id, "\\033]0;mivo · Refonte du menu · 3/4\\007? for shortcuts", "? for shortcuts");
  // The title travels through the terminal and is known some time after the session opens; a pass
  // made too early would find no task.
  ASSERT_TRUE(attendreQue([&] {
    for (const auto& s : sessions_.Sessions()) if (s.Nom == id) return !s.Titre.empty();
    return false;
  }));
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->Tache, "Refonte du menu");
  EXPECT_EQ(agent(id)->Avancement, 75);
  g_->MajInfos(id, [](Infos& i) {
    i.Tache = "Déclarée";
    i.Todo = {{"1", "a", true}, {"2", "b", false}, {"3", "c", false}, {"4", "d", false}};
  });
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->Tache, "Déclarée");
  EXPECT_EQ(agent(id)->Avancement, 25);
  ASSERT_TRUE(agent(id)->Todo);
  EXPECT_EQ(agent(id)->Todo->size(), 4u);
}

TEST_F(Manager, AgentsExternesTriesEtOublies) {
  creer();
  fixe("tovani-mivo-1", "? for shortcuts");
  const auto maintenant = pendule_();
  // Adds an agent known from hooks alone, without a terminal. depuis is 14 hours back for each one
  // and sets its place in the list; silence is the time since it was last heard and decides
  // whether it stays.
  auto externe = [&](const std::string& id, EtatAgent etatExterne, std::chrono::seconds silence) {
    detail::Externe x;
    x.sessionClaude = id + "-session";
    x.id = id;
    x.compte = "pro";
    x.dossier = (racine_ / "ailleurs").string();
    x.etat = std::move(etatExterne);
    x.depuis = maintenant - std::chrono::hours(14);
    x.vu = maintenant - silence;
    std::lock_guard v(etat().mu);
    etat().externes[id] = x;
  };
  // How long an agent may stay silent depends on its state: eleven minutes are already too many
  // for a stopped one, while eleven hours still keep a waiting one.
  externe("ext-arrete", etats::Arrete, std::chrono::minutes(11));
  externe("ext-calme", etats::Attend, std::chrono::hours(11));
  g_->Rafraichir();
  auto l = g_->Liste();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].ID, "ext-calme");  // seen first, listed first
  EXPECT_EQ(l[0].Nom, "pro · autre terminal");
  EXPECT_EQ(l[0].Dossier, "~/ailleurs");
  EXPECT_EQ(l[0].Session, "");
  EXPECT_EQ(l[0].Conversation, "ext-calme-session");
  ASSERT_TRUE(l[0].Todo);
  EXPECT_TRUE(l[0].Todo->empty());
  EXPECT_EQ(l[1].ID, "tovani-mivo-1");
  // The waiting agent's silence grows from 11 to 13 hours, which is past its limit. The agent with
  // a terminal stays, since its session is still open.
  pendule_.avancer(std::chrono::hours(2));
  g_->Rafraichir();
  ASSERT_EQ(g_->Liste().size(), 1u);
}

// A phone starting to follow a conversation must not take its new messages
// from those who already follow it, and gets the whole history first, then
// only what comes after it.
TEST_F(Manager, UnNouveauSuiveurNePrendPasLesMessagesDesAutres) {
  creer();
  const std::string id = "tovani-mivo-1";
  auto ancien = conversationSuivie(id);
  // Starts with no conversation: the callback given to Conversation is what registers it.
  auto nouveau = std::make_shared<FauxSuiveur>("");
  {
    std::lock_guard v(hote_.mu);
    hote_.clients.push_back(nouveau);
  }
  message("premier");
  detail::suivreConversations(etat());  // the poll has read "premier"
  message("second");
  // "second" has not been polled yet, so this call is the one that reads it, and it must also hand
  // it to the earlier follower. Registering and sending the history inside the callback leaves no
  // gap in which a later message could be lost or sent twice.
  const auto historique = g_->Conversation(id, [&](const std::vector<MessageChat>& h) {
    nouveau->SuivreConversation(id);
    nouveau->Envoyer(MsgConversation(id, h, true));
  });
  ASSERT_TRUE(historique);
  ASSERT_EQ(historique->size(), 2u);
  message("troisieme");
  detail::suivreConversations(etat());
  std::string recu;
  // Joined into one string because the test does not depend on how the messages are grouped for
  // the earlier follower.
  for (const auto& m : ancien->Recus()) recu += json::Encoder(m);
  EXPECT_NE(recu.find("premier"), std::string::npos) << recu;
  EXPECT_NE(recu.find("second"), std::string::npos) << recu;
  const auto recus = nouveau->Recus();
  // Exactly two: the whole history, marked complete, then "troisieme" alone, marked as a
  // continuation.
  ASSERT_EQ(recus.size(), 2u);
  EXPECT_EQ(json::Encoder(recus[0]), json::Encoder(MsgConversation(id, *historique, true)));
  const std::string suite = json::Encoder(recus[1]);
  EXPECT_NE(suite.find("troisieme"), std::string::npos) << suite;
  EXPECT_EQ(suite.find("second"), std::string::npos) << suite;
  EXPECT_EQ(recus[1].Valeur("complet"), "false");

  // Once no agent holds the conversation, its reader goes.
  sessions_.Fermer(id);
  ASSERT_TRUE(attendreQue([&] { return g_->Liste().empty(); }));
  g_->Rafraichir();
  std::lock_guard v(etat().mu);
  EXPECT_TRUE(etat().lecteurs.empty());
}

// The first messages of a transcript still empty when its reader first read
// it, or not written yet when the phone began to follow: whoever reads them
// first (here the history asked for a notification), those who follow get
// them once, as new messages or as the whole history.
TEST_F(Manager, LesPremiersMessagesDUnTranscriptArriventAuxSuiveurs) {
  creer();
  struct Cas {
    std::string id, session;
    bool present, complet;
  };
  // In the first case a reader already stands at the start of an empty file, so "premier" counts
  // as a new message (complet false). In the second there was no file to read, so the first
  // successful read is sent as the whole history (complet true).
  const std::vector<Cas> cas{
      {"tovani-mivo-1", "0e9a33dd-f23e-4c3b-a124-9ed56f09ab45", true, false},
      {"tovani-mivo-2", "1a2b3c4d-f23e-4c3b-a124-9ed56f09ab45", false, true},
  };
  for (const auto& c : cas) {
    auto suiveur = conversationSuivie(c.id, c.present, c.session);
    if (c.present) {
      detail::suivreConversations(etat());  // the poll reads the empty transcript
    } else {
      EXPECT_FALSE(g_->Conversation(c.id));  // looked for, not found
    }
    message("premier", c.session);
    // A transcript that was not found is not looked for again at once. Without this jump the
    // second case would still get no history.
    pendule_.avancer(6s);  // past the wait before looking again
    const auto historique = g_->Conversation(c.id);
    ASSERT_TRUE(historique) << c.id;
    ASSERT_EQ(historique->size(), 1u) << c.id;
    // This poll comes after Conversation has read the message. The follower must end up with one
    // copy, neither zero because another caller read it first nor two because the poll sent it
    // again.
    detail::suivreConversations(etat());
    const auto recus = suiveur->Recus();
    ASSERT_EQ(recus.size(), 1u) << c.id;
    EXPECT_EQ(json::Encoder(recus[0]), json::Encoder(MsgConversation(c.id, *historique, c.complet)));
  }
}

TEST_F(Manager, SessionFinieDisparaitAvecSonEnregistrement) {
  creer();
  const std::string id = "tovani-mivo-1";
  fixe(id, "? for shortcuts");
  g_->MajInfos(id, [](Infos& i) { i.Tache = "menu"; });
  g_->Rafraichir();
  ASSERT_TRUE(agent(id));
  EXPECT_NE(lire(donnees() / "agents.json").find(id), std::string::npos);
  sessions_.Fermer(id);  // its end starts a pass
  ASSERT_TRUE(attendreQue([&] { return g_->Liste().empty(); }));
  // Waited for apart from the list, since the list can be empty before the file has been
  // rewritten.
  ASSERT_TRUE(attendreQue([&] { return lire(donnees() / "agents.json") == "{}"; })) << lire(donnees() / "agents.json");
  EXPECT_TRUE(g_->EcranTexte(id).empty());
  std::lock_guard v(etat().mu);
  EXPECT_FALSE(etat().infos.contains(id));
}

TEST_F(Manager, FichiersEcritsAtomiquementEtRelus) {
  std::ofstream(donnees() / "agents.json")
      << R"({"tovani-mivo-1":{"tache":"reprise","todo":[],"pause":false,"travailS":7,"jour":"2000-1-1"},)"
      << R"("tovani-mivo-9":{"todo":"cassé"}})";
  std::ofstream(donnees() / "limites.json") << R"({"mivo":{"utilisePct":43,"cinqHeuresPct":43}})";
  creer();
  // The stored record belongs to this session name; opening it is what makes the agent appear with
  // the task it had before.
  fixe("tovani-mivo-1", "? for shortcuts");
  g_->Rafraichir();
  auto a = agent("tovani-mivo-1");
  EXPECT_EQ(a->Tache, "reprise");
  ASSERT_TRUE(a->Jetons);
  EXPECT_EQ(a->Jetons->UtilisePct, 43);

  // The change is on disk when MajInfos returns, which is why the file is read next without
  // waiting.
  g_->MajInfos("tovani-mivo-1", [](Infos& i) { i.Avancement = 60; });
  const auto texte = lire(donnees() / "agents.json");
  EXPECT_EQ(texte.find("tovani-mivo-9"), std::string::npos);
  EXPECT_LT(texte.find("\"avancement\""), texte.find("\"tache\""));  // keys sorted
  struct stat st{};
  ASSERT_EQ(stat((donnees() / "agents.json").c_str(), &st), 0);
  // Readable and writable by the owner alone. The permission bits are checked on the final file,
  // after the write has put it in place.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& f : fs::directory_iterator(donnees())) {
    const auto nom = f.path().filename().string();
    EXPECT_TRUE(nom == "agents.json" || nom == "limites.json") << nom;  // no temporary left behind
  }

  // The first manager is destroyed, and its tasks joined, before the second reads the same folder.
  g_.reset();
  creer();
  std::lock_guard v(etat().mu);
  ASSERT_TRUE(etat().infos.contains("tovani-mivo-1"));
  EXPECT_EQ(etat().infos.at("tovani-mivo-1").Avancement, 60);
}

// A save held back between its snapshot and its write must not land after
// a later one.
TEST_F(Manager, LesEnregistrementsArriventDansLOrdreDeLeursEtats) {
  std::promise<void> retenu, suivantFini;
  auto fini = suivantFini.get_future();
  std::atomic<int> ecritures = 0;
  Options o;
  // Holds back the first write and lets the others through. The wait is bounded because, when
  // order is kept, the second save is stuck behind this one and cannot signal; after 300 ms the
  // first goes on.
  o.avantEcriture = [&] {
    if (++ecritures != 1) return;
    retenu.set_value();
    (void)fini.wait_for(std::chrono::milliseconds(300));  // the later save cannot finish first
  };
  creer(std::move(o));
  fixe("tovani-mivo-1", "? for shortcuts");
  std::thread premier([&] { g_->MajInfos("tovani-mivo-1", [](Infos& x) { x.Tache = "398"; }); });
  // Until this returns, the first save may not have taken its snapshot. Starting the second thread
  // afterwards guarantees that "399" is the later state.
  retenu.get_future().wait();
  std::thread second([&] {
    g_->MajInfos("tovani-mivo-1", [](Infos& x) { x.Tache = "399"; });
    suivantFini.set_value();
  });
  premier.join();
  second.join();
  auto lu = detail::LireInfos(lire(donnees() / "agents.json"));
  ASSERT_TRUE(lu.contains("tovani-mivo-1"));
  // Had the held write landed last, the file would say "398" although the memory says "399".
  EXPECT_EQ(lu.at("tovani-mivo-1").Tache, "399");
}

// A flood of reports shares the passes it asks for: it does not pile up
// one waiting thread per report.
TEST_F(Manager, UnAffluxDeRapportsNAccumulePasDeFils) {
  creer();
  // Counts the threads of this process: Linux lists one entry for each under /proc/self/task.
  auto fils = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const auto avant = fils();
  std::size_t pic = 0;
  RequeteLocale r;
  r.Commande = "hook";
  r.Evenement = "Stop";
  r.Hook = R"({"session_id":"0b1c2d3e-externe","cwd":"/tmp"})";
  // Sampling each fiftieth report gives 40 readings, enough to see a pile-up without slowing the
  // flood. One waiting thread per report would go far beyond the margin of 10.
  for (int i = 0; i < 2000; ++i) {
    g_->Hook(r);
    if (i % 50 == 0) pic = std::max(pic, fils());
  }
  EXPECT_LT(pic, avant + 10) << "fils au plus fort : " << pic;
}

TEST_F(Manager, FichiersIllisiblesDemarrentVides) {
  // Two different failures: JSON cut off in the middle of a string, and a folder where a file is
  // expected, so that reading it fails. Neither may stop the manager from being built.
  std::ofstream(donnees() / "agents.json") << "{\"tovani-mivo-1\": {\"tache\": \"coup";
  fs::create_directories(donnees() / "limites.json");
  creer();
  {
    std::lock_guard v(etat().mu);
    EXPECT_TRUE(etat().infos.empty());
    EXPECT_TRUE(etat().jetons.empty());
  }
  g_->RafraichirForce();
  EXPECT_EQ(hote_.nombreDiffusions(), 1u);
}

TEST_F(Manager, SuiveurRecoitLeTerminalQuandIlChange) {
  creer();
  const std::string id = "tovani-mivo-1";
  // cat gives a screen the test controls: it changes when something is typed. The size is left at
  // 0 by 0, and the message below shows the 48 lines and 160 columns used instead.
  ASSERT_TRUE(sessions_.Ouvrir(id, {"cat"}, projet().string(), {}, 0, 0));
  auto suiveur = std::make_shared<FauxSuiveur>(id);
  auto autre = std::make_shared<FauxSuiveur>("");
  // Set without the lock: the loop is not started here, and the test calls envoyerEcrans itself.
  hote_.clients = {suiveur, autre};
  auto& e = etat();

  detail::envoyerEcrans(e);
  auto recus = suiveur->Recus();
  ASSERT_EQ(recus.size(), 1u);
  EXPECT_EQ(recus[0].Type(), "terminal");
  EXPECT_EQ(recus[0].Valeur("agent"), json::Encoder(id));
  EXPECT_EQ(recus[0].Valeur("texte"), json::Encoder(*sessions_.Ecran(id)));
  EXPECT_EQ(recus[0].Valeur("lignes"), "48");
  EXPECT_EQ(recus[0].Valeur("colonnes"), "160");
  // The same screen again sends nothing, so the count stays at 1.
  detail::envoyerEcrans(e);
  EXPECT_EQ(suiveur->Recus().size(), 1u);

  ASSERT_TRUE(sessions_.Ecrire(id, "bonjour\r"));
  // The word shows twice, once echoed by the terminal and once printed by cat. Waiting for both
  // keeps the screen from changing again after the feed, so one message covers it all.
  ASSERT_TRUE(ecranContient(id, "bonjour\nbonjour"));
  detail::envoyerEcrans(e);
  recus = suiveur->Recus();
  ASSERT_EQ(recus.size(), 2u);
  EXPECT_NE(recus[1].Valeur("texte").find("bonjour"), std::string::npos);

  // Forgets what this client was last sent, so an unchanged screen goes out once more, as a client
  // that reconnects needs.
  g_->ReinitialiserSuivi(*suiveur);
  detail::envoyerEcrans(e);
  EXPECT_EQ(suiveur->Recus().size(), 3u);
  EXPECT_TRUE(autre->Recus().empty());
}

TEST_F(Manager, LaBoucleRafraichitEtNourritLesSuiveurs) {
  creer({.horloge = {}, .tic = std::chrono::milliseconds(20), .periode = std::chrono::milliseconds(50)});
  const std::string id = "tovani-mivo-1";
  fixe(id, "? for shortcuts");
  auto suiveur = std::make_shared<FauxSuiveur>(id);
  {
    std::lock_guard v(hote_.mu);
    hote_.clients = {suiveur};
  }
  g_->Demarrer();
  EXPECT_TRUE(attendreQue([&] { return agent(id).has_value(); }));
  EXPECT_TRUE(attendreQue([&] { return !suiveur->Recus().empty(); }));
  g_->Arreter();
  // The second call checks that stopping an already stopped manager does nothing.
  g_->Arreter();
  const auto n = hote_.nombreDiffusions();
  EXPECT_GE(n, 1u);
  // 120 ms spans more than two periods of 50 ms, time enough for a loop still running to make
  // passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(hote_.nombreDiffusions(), n);
}

// The once-a-second pass of an idle host redoes nothing while nothing it
// reads moves; each case changes one thing after a first pass and a quiet
// one, then checks that the next periodic pass shows it.
TEST_F(Manager, LaPassePeriodiqueVoitCeQuiChange) {
  using namespace std::chrono_literals;
  const std::string id = "tovani-pro-1";
  const auto pro = (racine_ / ".claude-pro").string();
  const auto secondes = [](detail::Instant t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  // Each case starts a second into a minute, so that the minute's own pass
  // cannot stand in for what the case checks.
  const auto debutDeMinute = [&] {
    const auto t = pendule_();
    // Rounds up to the next minute, then adds a second. From 10:00:20.4 the gap of 39.6 s becomes
    // 40 s, plus 1, which lands on 10:01:01.4.
    pendule_.avancer(std::chrono::ceil<std::chrono::seconds>(std::chrono::ceil<std::chrono::minutes>(t) - t) + 1s);
  };
  // avant prepares the state before the first pass, changer makes the one change after the quiet
  // pass, and verifier receives the agent as the next periodic pass left it.
  struct Cas {
    std::string nom;
    std::string ecran;
    std::function<void()> avant, changer;
    std::function<void(const Agent&)> verifier;
  };
  const std::vector<Cas> cas{
      {"déclaration", "? for shortcuts", [] {},
       [&] { g_->MajInfos(id, [](Infos& i) { i.Tache = "menu"; }); },
       [](const Agent& a) { EXPECT_EQ(a.Tache, "menu"); }},
      {"limites remises à zéro", "? for shortcuts",
       [&] {
         // Doubled braces are literal ones for fmt. The limit stands at 90 percent and resets 10 s
         // from now, so the later jump of 11 s passes it and the share must fall to 0 though no
         // new report came.
         const auto statut = fmt::format(R"({{"rate_limits":{{"five_hour":{{"used_percentage":90,"resets_at":{}}}}}}})",
                                         secondes(pendule_()) + 10);
         ASSERT_TRUE(detail::noterLimites(etat(), statut, pro));
       },
       [&] { pendule_.avancer(11s); },
       [](const Agent& a) {
         ASSERT_TRUE(a.Jetons);
         EXPECT_EQ(a.Jetons->CinqHeuresPct, 0);
       }},
      {"travail compté", "✽ Stewing… · esc to interrupt", [] {}, [&] { pendule_.avancer(2s); },
       [](const Agent& a) { EXPECT_EQ(a.TravailAujourdhuiS, 3); }},  // 1 s, then 2
      {"hook contredit par l'écran", "? for shortcuts",
       [&] { g_->MajInfos(id, [](Infos& i) { i.EtatHook = etats::Travaille; }); },
       [&] {
         // One calm screen is not enough to overrule a hook that says the agent works. This makes
         // the first calm pass; the periodic pass in the loop below is the second, and it settles
         // the state.
         pendule_.avancer(1s);
         detail::rafraichirPeriodique(etat());  // the first calm pass
         pendule_.avancer(1s);
       },
       [](const Agent& a) { EXPECT_EQ(a.Etat, etats::Attend); }},
      {"nouveau jour", "? for shortcuts",
       [&] {
         // The 500 seconds are recorded under today, so that the first passes keep them and the
         // change of day alone can bring the count to 0.
         g_->MajInfos(id, [&](Infos& i) {
           i.TravailS = 500;
           i.Jour = jour(pendule_());
         });
       },
       [&] {
         const std::time_t t = std::chrono::system_clock::to_time_t(pendule_());
         std::tm minuit{};
         localtime_r(&t, &minuit);
         minuit.tm_mday += 1;
         minuit.tm_hour = minuit.tm_min = 0;
         // One second past midnight, so the clock is clearly inside the new day.
         minuit.tm_sec = 1;
         minuit.tm_isdst = -1;
         pendule_.avancer(std::chrono::seconds(std::mktime(&minuit) - t));
       },
       [](const Agent& a) { EXPECT_EQ(a.TravailAujourdhuiS, 0); }},
      {"autre session ouverte", "? for shortcuts", [] {}, [&] { fixe("tovani-pro-2", "✽ Stewing… · esc to interrupt"); },
       [&](const Agent&) {
         // The change concerns another session, so the agent passed in is ignored and the new one
         // is looked up.
         const auto autre = agent("tovani-pro-2");
         ASSERT_TRUE(autre);
         EXPECT_EQ(autre->Etat, etats::Travaille);
       }},
  };
  creer();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Cases share one manager, so the sessions of the previous one are closed and their end waited
    // for; otherwise its agent would carry its state into the next case.
    for (const auto& s : sessions_.Sessions()) sessions_.Fermer(s.Nom);
    ASSERT_TRUE(attendreQue([&] { return sessions_.Sessions().empty(); }));
    debutDeMinute();
    g_->Rafraichir();  // the last case's agents are gone
    fixe(id, c.ecran);
    c.avant();
    g_->Rafraichir();
    pendule_.avancer(1s);
    // This quiet pass gives the manager the chance to decide that nothing needs redoing. The pass
    // after changer then has to notice the change by itself.
    detail::rafraichirPeriodique(etat());  // nothing moved
    c.changer();
    detail::rafraichirPeriodique(etat());
    const auto a = agent(id);
    ASSERT_TRUE(a);
    c.verifier(*a);
  }
}

// The feeds sleep while nothing changes, with no pass to wake them here: a
// screen change, a new follower and a message to a followed conversation
// still reach the clients, each as soon as it comes.
TEST_F(Manager, LaBoucleAuReposReveilleeParCeQuiChange) {
  // With a period of an hour no regular pass falls within the test, so what reaches the clients
  // comes from the feeds being woken.
  creer({.horloge = {}, .tic = std::chrono::milliseconds(20), .periode = std::chrono::hours(1)});
  const std::string id = "tovani-mivo-1";
  auto chat = conversationSuivie(id);
  message("avant");
  // Opens the reader and takes in "avant", so that "apres" will later come as a new message.
  ASSERT_TRUE(g_->Conversation(id));
  {
    std::lock_guard v(hote_.mu);
    // conversationSuivie registered chat as a client; it is taken out so that the first steps
    // concern the terminal follower alone.
    hote_.clients.clear();
  }
  auto suiveur = std::make_shared<FauxSuiveur>(id);
  {
    std::lock_guard v(hote_.mu);
    hote_.clients = {suiveur};
  }
  g_->Demarrer();
  // Waiting for exactly one message sets the starting point: each later step must add one more.
  ASSERT_TRUE(attendreQue([&] { return suiveur->Recus().size() == 1; }));

  ASSERT_TRUE(sessions_.Ecrire(id, "bonjour\r"));
  ASSERT_TRUE(attendreQue([&] { return suiveur->Recus().size() == 2; }));
  EXPECT_NE(suiveur->Recus()[1].Valeur("texte").find("bonjour"), std::string::npos);

  g_->ReinitialiserSuivi(*suiveur);  // the same screen, again, to a client that starts over
  ASSERT_TRUE(attendreQue([&] { return suiveur->Recus().size() == 3; }));

  {
    std::lock_guard v(hote_.mu);
    // Adding to the list tells the manager nothing. The call to Conversation below is what wakes
    // the chat feed for this follower.
    hote_.clients.push_back(chat);
  }
  ASSERT_TRUE(g_->Conversation(id));  // what the host asks when a client starts following
  message("apres");
  ASSERT_TRUE(attendreQue([&] {
    // Searches all that was received, since the new message need not be the first one this client
    // gets.
    for (const auto& m : chat->Recus()) {
      if (json::Encoder(m).find("apres") != std::string::npos) return true;
    }
    return false;
  }));
  g_->Arreter();
}

}  // namespace
}  // namespace tovani::agents
