/*
 * Checks which pushes the service sends for given agent lists, messages and elapsed time, with a
 * clock moved by hand. The rule tests feed p, advance horloge where a delay matters, then collect
 * what was sent with prendre(), directly or through helpers that reduce it to comparable text.
 * Collecting empties the record, so a check covers only the pushes since the previous one, and a
 * leftover push would spoil the next check. The service remembers the last list, so the order of
 * AgentsChanges calls is part of a scenario. The last tests compare the exact output of the
 * formatting functions.
 */
#include "push/push.h"

#include "push/essai_test.h"

namespace tovani::push::essai {
namespace {

using namespace std::chrono_literals;

// The values differ so that an expected list can tell device and channel apart by token: jeton1
// takes tel-1's ordinary pushes, activite1 its live activity.
constexpr const char* jeton1 = "aa01";
constexpr const char* jeton2 = "bb02";
constexpr const char* activite1 = "cc01";

// A push flattened to plain strings, so a test can compare fields without walking the JSON. The
// tests expect "" for a field the payload leaves out, such as niveau on an AGENT alert.
struct Vue {
  std::string genre;  // the push type
  std::string jeton, titre, corps, categorie, fil, niveau;
  std::map<std::string, std::string> donnees;
};

Vue voir(const Envoi& e) {
  Vue v{e.type(), e.jeton(), "", "", "", "", "", {}};
  const auto c = e.charge();
  const auto aps = c.Membre("aps");
  v.titre = aps.Membre("alert").Membre("title").Texte();
  v.corps = aps.Membre("alert").Membre("body").Texte();
  v.categorie = aps.Membre("category").Texte();
  v.fil = aps.Membre("thread-id").Texte();
  v.niveau = aps.Membre("interruption-level").Texte();
  for (const auto& [k, x] : c.Membre("tovani").Membres()) {
    // Only text values are kept; an array or number under "tovani" never reaches donnees, so
    // comparing donnees says nothing about it.
    if (x.EstTexte()) v.donnees[k] = x.Texte();
  }
  return v;
}

// Starts each test with one phone, tel-1, registered for both channels and an empty list already
// seen, so the first list a test sends is judged as a change.
class Regles : public AvecPush {
 protected:
  void SetUp() override {
    AvecPush::SetUp();
    creer();
    p->Enregistrer("tel-1", jeton1, false);
    p->Activite("tel-1", activite1);
    p->AgentsChanges({});  // the first list only primes
  }
  // Drops the background and live activity pushes it collects along with the alerts. A test that
  // needs those too must read them in the same prendre() call.
  std::vector<Vue> alertes() {
    std::vector<Vue> v;
    for (const auto& e : prendre()) {
      if (e.type() == "alert") v.push_back(voir(e));
    }
    return v;
  }
  std::vector<std::string> types() {
    std::vector<std::string> t;
    for (const auto& e : prendre()) t.push_back(e.type());
    return t;
  }
};

// Without options, q.Options keeps its default instead of receiving an empty list; the "permission
// sans options" case depends on that to get the fallback answers.
Question question(std::string id, std::string texte, std::vector<OptionQuestion> options = {}) {
  Question q;
  q.ID = std::move(id);
  q.Texte = std::move(texte);
  if (!options.empty()) q.Options = std::move(options);
  return q;
}

TEST_F(Regles, PremiereListeSansRien) {
  // The fixture's service has already seen a list, so a fresh one is needed to observe a first
  // list. An agent already in the question state then raises no push of any type, and the alert
  // comes only when question q1 appears in the second list.
  p->Arreter();
  creer();
  p->Enregistrer("tel-1", jeton1, false);
  p->AgentsChanges({UnAgent("a", "Alpha", etats::Question)});
  EXPECT_TRUE(prendre().empty());
  auto b = UnAgent("a", "Alpha", etats::Question);
  b.Question = question("q1", "Vraiment ?");
  p->AgentsChanges({b});
  EXPECT_EQ(alertes().size(), 1u);
}

// One change of state each: the alert it raises, or none.
TEST_F(Regles, AlertesDesAgents) {
  const Date reprise = debut() + 90min;  // same local day for any zone within reach
  // An empty attendu means that no alert may go out; the category, level and data of such a case
  // are then not compared.
  struct Cas {
    const char* nom;
    Agent avant, apres;
    std::vector<std::pair<std::string, std::string>> attendu;  // title, body
    std::string categorie, niveau;
    std::map<std::string, std::string> donnees;
  };
  // Takes the agent by value and returns the edited copy, so a case can be written in one
  // expression and no case alters another's agent.
  auto avec = [](Agent a, auto f) {
    f(a);
    return a;
  };
  const Agent attend = UnAgent("a", "Alpha", etats::Attend);
  const Agent travaille = UnAgent("a", "Alpha", etats::Travaille);
  // Longer than the alert body may be: 500 characters go in and the "corps coupé" case expects 400
  // back.
  const std::string longue(500, 'x');
  // In the permission cases "oui" carries the option's identifier "1" when options exist, while
  // "non" stays the fixed word even though option "2" is there. Without options both are the fixed
  // words, and without a question there is no alert at all.
  const Cas cas[] = {
      {"question", attend, avec(UnAgent("a", "Alpha", etats::Question), [](Agent& a) { a.Question = question("q1", "On y va ?"); }),
       {{"Alpha te pose une question", "On y va ?"}}, "QUESTION", "time-sensitive",
       {{"type", "question"}, {"agent", "a"}, {"question", "q1"}}},
      {"question sans texte", attend, UnAgent("a", "Alpha", etats::Question),
       {{"Alpha te pose une question", "Réponds-lui depuis Tovani."}}, "QUESTION", "time-sensitive",
       {{"type", "question"}, {"agent", "a"}, {"question", ""}}},
      {"autre question", avec(UnAgent("a", "Alpha", etats::Question), [](Agent& a) { a.Question = question("q1", "Un ?"); }),
       avec(UnAgent("a", "Alpha", etats::Question), [](Agent& a) { a.Question = question("q2", "Deux ?"); }),
       {{"Alpha te pose une question", "Deux ?"}}, "QUESTION", "time-sensitive",
       {{"type", "question"}, {"agent", "a"}, {"question", "q2"}}},
      {"même question", avec(UnAgent("a", "Alpha", etats::Question), [](Agent& a) { a.Question = question("q1", "Un ?"); }),
       avec(UnAgent("a", "Alpha", etats::Question), [](Agent& a) {
         // The same identifier with another Tache: the list does change, so the silence shows that
         // a question counts as new by its ID and not by any difference in the agent.
         a.Question = question("q1", "Un ?");
         a.Tache = "autre";
       }),
       {}, "", "", {}},
      {"permission", travaille,
       avec(UnAgent("a", "Alpha", etats::Permission),
            [](Agent& a) { a.Question = question("p1", "Do you want to edit?", {{"1", "Yes"}, {"2", "No"}}); }),
       {{"Alpha demande une permission", "Do you want to edit?"}}, "PERMISSION", "time-sensitive",
       {{"type", "permission"}, {"agent", "a"}, {"question", "p1"}, {"oui", "1"}, {"non", "non"}}},
      {"permission sans options", travaille,
       avec(UnAgent("a", "Alpha", etats::Permission), [](Agent& a) { a.Question = question("p1", "Edit?"); }),
       {{"Alpha demande une permission", "Edit?"}}, "PERMISSION", "time-sensitive",
       {{"type", "permission"}, {"agent", "a"}, {"question", "p1"}, {"oui", "oui"}, {"non", "non"}}},
      {"permission sans question", travaille, UnAgent("a", "Alpha", etats::Permission), {}, "", "", {}},
      {"sans jetons", travaille,
       avec(UnAgent("a", "Alpha", etats::SansJetons),
            [&](Agent& a) {
              // The body joins the task and the return time with a space. With neither, as in the
              // next case, a fixed sentence takes its place.
              a.Tache = "Refaire le menu";
              a.Jetons = Jetons{};
              a.Jetons->Reprise = reprise;
            }),
       {{"Alpha n'a plus de jetons", "Refaire le menu Jetons de retour à " + reprise.HeureLocale() + "."}}, "AGENT", "",
       {{"type", "agent"}, {"agent", "a"}}},
      {"sans jetons ni reprise", travaille, UnAgent("a", "Alpha", etats::SansJetons),
       {{"Alpha n'a plus de jetons", "Il reprendra quand la limite sera levée."}}, "AGENT", "",
       {{"type", "agent"}, {"agent", "a"}}},
      {"retour des jetons", UnAgent("a", "Alpha", etats::SansJetons), attend,
       {{"Alpha a de nouveau des jetons", "Il peut reprendre le travail."}}, "AGENT", "",
       {{"type", "agent"}, {"agent", "a"}}},
      {"retour, terminé", UnAgent("a", "Alpha", etats::SansJetons), UnAgent("a", "Alpha", etats::Termine),
       {{"Alpha a de nouveau des jetons", "Il peut reprendre le travail."}}, "AGENT", "",
       {{"type", "agent"}, {"agent", "a"}}},
      {"pause", travaille, UnAgent("a", "Alpha", etats::Pause), {}, "", "", {}},
      {"au travail sans consigne", attend, travaille, {}, "", "", {}},
      {"corps coupé", attend, avec(UnAgent("a", "Alpha", etats::Question), [&](Agent& a) { a.Question = question("q", longue); }),
       {{"Alpha te pose une question", std::string(400, 'x')}}, "QUESTION", "time-sensitive",
       {{"type", "question"}, {"agent", "a"}, {"question", "q"}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    p->AgentsChanges({c.avant});
    // The starting state can raise an alert of its own, for instance when avant already holds a
    // question. It is discarded here so that only the step to apres is judged.
    prendre();
    p->AgentsChanges({c.apres});
    const auto a = alertes();
    // A wrong count ends the whole test, which keeps the indexing of attendu below within range.
    ASSERT_EQ(a.size(), c.attendu.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].titre, c.attendu[i].first);
      EXPECT_EQ(a[i].corps, c.attendu[i].second);
      EXPECT_EQ(a[i].categorie, c.categorie);
      EXPECT_EQ(a[i].niveau, c.niveau);
      EXPECT_EQ(a[i].fil, "a");
      EXPECT_EQ(a[i].donnees, c.donnees);
      EXPECT_EQ(a[i].jeton, jeton1);
    }
    // Removing the agent makes the next case start from an unknown one. The hour then lets pending
    // timers run out, and the last prendre() discards whatever they sent.
    p->AgentsChanges({});
    horloge->Avancer(1h);  // no finish pending into the next case
    prendre();
  }
}

// An agent that leaves work is not announced at once: the service waits 20 s, then asks EtatActuel
// and words the alert from that answer. The list says Attend in each case, so the differences come
// from the answer alone.
TEST_F(Regles, FinConfirmee) {
  struct Cas {
    const char* nom;
    // Empty when the agent no longer exists, which must cancel the announcement just as a return
    // to work or an interruption does.
    std::optional<Agent> actuel;  // what the manager says 20 s later
    bool interrompu;
    std::vector<Todo> todo;
    std::string titre, corps, categorie;
  };
  auto todos = [](std::initializer_list<std::pair<const char*, bool>> l) {
    std::vector<Todo> v;
    for (auto [t, fait] : l) v.push_back({"", t, fait});
    return v;
  };
  // With steps left, the body counts the unfinished ones and names the first. For lire and écrire
  // undone and relire done, that is 2, so "2 étapes restantes : lire", in the AGENT category
  // instead of FIN. A single one takes the singular.
  const Cas cas[] = {
      {"fini", UnAgent("a", "Alpha", etats::Attend), false, {}, "Alpha a fini", "Refaire le menu", "FIN"},
      {"fini, tout fait", UnAgent("a", "Alpha", etats::Termine), false, todos({{"lire", true}}), "Alpha a fini",
       "Refaire le menu", "FIN"},
      {"une étape", UnAgent("a", "Alpha", etats::Attend), false, todos({{"lire", true}, {"écrire", false}}),
       "Alpha s'est arrêté", "1 étape restante : écrire", "AGENT"},
      {"deux étapes", UnAgent("a", "Alpha", etats::Attend), false,
       todos({{"lire", false}, {"écrire", false}, {"relire", true}}), "Alpha s'est arrêté", "2 étapes restantes : lire",
       "AGENT"},
      {"reparti", UnAgent("a", "Alpha", etats::Travaille), false, {}, "", "", ""},
      {"interrompu", UnAgent("a", "Alpha", etats::Attend), true, {}, "", "", ""},
      {"disparu", std::nullopt, false, {}, "", "", ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Set again on each turn because it captures the current case by reference.
    p->EtatActuel = [&](const std::string& id) {
      EXPECT_EQ(id, "a");
      auto a = c.actuel;
      if (a) {
        a->Tache = "Refaire le menu";
        a->Todo = c.todo;
      }
      return std::make_pair(a, c.interrompu);
    };
    auto t = UnAgent("a", "Alpha", etats::Travaille);
    p->AgentsChanges({t});
    t.Etat = etats::Attend;
    p->AgentsChanges({t});
    // 19 s and then 1 s pin the delay to exactly 20 s: nothing before it, and the alert as soon as
    // it is reached.
    horloge->Avancer(19s);
    EXPECT_TRUE(alertes().empty());
    horloge->Avancer(1s);
    const auto a = alertes();
    if (c.titre.empty()) {
      EXPECT_TRUE(a.empty());
      continue;
    }
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].titre, c.titre);
    EXPECT_EQ(a[0].corps, c.corps);
    EXPECT_EQ(a[0].categorie, c.categorie);
    // The category separates a finish from a stop with steps left, but the data are the same for
    // both.
    EXPECT_EQ(a[0].donnees, (std::map<std::string, std::string>{{"type", "agent"}, {"agent", "a"}}));
  }
}

// With no EtatActuel set, the alert still goes out, from what the lists said. The agent has no
// task, so the body is the fixed sentence, and DelaiFin replaces the usual 20 s.
TEST_F(Regles, FinSansEtatActuelEtDelaiReglable) {
  p->DelaiFin = 3s;
  auto t = UnAgent("a", "Alpha", etats::Travaille);
  p->AgentsChanges({t});
  t.Etat = etats::Termine;
  p->AgentsChanges({t});
  horloge->Avancer(3s);
  const auto a = alertes();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].corps, "Il attend la suite.");
}

// An instruction sent to an agent makes its next start of work worth an alert, for less than three
// minutes: 179 s still counts, 180 s does not.
TEST_F(Regles, TachePriseApresUneConsigne) {
  struct Cas {
    const char* nom;
    std::chrono::seconds apres;
    bool alerte;
  } cas[] = {{"aussitôt", 1s, true}, {"presque trop tard", 179s, true}, {"trop tard", 180s, false}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The agent must be seen at rest first, so that the later list is a start of work and not a
    // continuation.
    p->AgentsChanges({UnAgent("a", "Alpha", etats::Attend)});
    p->ConsigneEnvoyee("a");
    horloge->Avancer(c.apres);
    auto t = UnAgent("a", "Alpha", etats::Travaille);
    t.Tache = "Corriger le test";
    p->AgentsChanges({t});
    const auto a = alertes();
    ASSERT_EQ(a.size(), c.alerte ? 1u : 0u);
    if (c.alerte) {
      EXPECT_EQ(a[0].titre, "Alpha s'y met");
      EXPECT_EQ(a[0].corps, "Corriger le test");
    }
    // Used once: the next start of work says nothing.
    p->AgentsChanges({UnAgent("a", "Alpha", etats::Attend)});
    p->AgentsChanges({t});
    EXPECT_TRUE(alertes().empty());
    p->AgentsChanges({});
    horloge->Avancer(1h);
    prendre();
  }
}

// The steps share one service and must run in this order, since each depends on what was already
// announced. 91 warns and 95 stays silent because that warning is out; 98 raises the second one
// and 99 adds nothing. Falling to 70 rearms the first, so 92 warns again.
TEST_F(Regles, SeuilsDeJetons) {
  const std::pair<int, std::vector<std::string>> etapes[] = {
      {85, {}},
      {91, {"mivo : bientôt plus de jetons|91 % de la limite utilisés."}},
      {95, {}},
      {98, {"mivo : plus de jetons|98 % de la limite utilisés."}},
      {99, {}},
      {70, {}},
      {92, {"mivo : bientôt plus de jetons|92 % de la limite utilisés."}},
  };
  int n = 0;
  for (const auto& [pct, attendu] : etapes) {
    SCOPED_TRACE(pct);
    // The figures are those of the last agent of the account that has some.
    auto a = UnAgent("a", "Alpha", etats::Attend);
    // Alpha's 10 % would hide every threshold if it were read, and Gamma, last in the list, has no
    // figures. Only Beta's percentage can therefore explain the alerts, and the thread and data
    // must name b.
    a.Jetons = Jetons{};
    a.Jetons->UtilisePct = 10;
    auto b = UnAgent("b", "Beta", etats::Attend);
    b.Jetons = Jetons{};
    b.Jetons->UtilisePct = pct;
    b.Avancement = ++n;  // a change, so the list goes out
    p->AgentsChanges({a, b, UnAgent("c", "Gamma", etats::Attend)});
    std::vector<std::string> vu;
    for (const auto& v : alertes()) {
      vu.push_back(v.titre + "|" + v.corps);
      EXPECT_EQ(v.fil, "b");
      EXPECT_EQ(v.donnees.at("agent"), "b");
    }
    EXPECT_EQ(vu, attendu);
  }
}

// These calls send their alert at once, without a list or a delay, so five calls give five alerts
// in the order they were made.
TEST_F(Regles, AnnoncesDuPoste) {
  // Goes into the titles of the power and file alerts, as in "Énergie du bureau".
  p->NomOrdinateur = "bureau";
  Agent a = UnAgent("a", "Alpha", etats::Attend);
  p->Message("Fini la doc", a);
  // Without an agent the alert takes the title "Tovani" and the thread "tovani", and its data hold
  // no "agent" key.
  p->Message("Bonjour", std::nullopt);
  p->Annoncer("Passage de relais", "Alpha passe à mivo-2", "a");
  p->Energie("Batterie à 10 %");
  Fichier f;
  f.Nom = "rendu.pdf";
  p->Fichier(f);
  const auto v = alertes();
  ASSERT_EQ(v.size(), 5u);
  const std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> attendu{
      {"Alpha", "Fini la doc", "AGENT", "a", ""},
      {"Tovani", "Bonjour", "AGENT", "tovani", ""},
      {"Passage de relais", "Alpha passe à mivo-2", "AGENT", "a", ""},
      {"Énergie du bureau", "Batterie à 10 %", "ENERGIE", "energie", "time-sensitive"},
      {"Fichier du bureau", "rendu.pdf t'attend dans Tovani.", "AGENT", "fichiers", ""},
  };
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(std::tuple(v[i].titre, v[i].corps, v[i].categorie, v[i].fil, v[i].niveau), attendu[i]);
  }
  EXPECT_EQ(v[0].donnees, (std::map<std::string, std::string>{{"type", "agent"}, {"agent", "a"}}));
  EXPECT_EQ(v[1].donnees, (std::map<std::string, std::string>{{"type", "agent"}}));
  EXPECT_EQ(v[3].donnees, (std::map<std::string, std::string>{{"type", "energie"}}));
  EXPECT_EQ(v[4].donnees, (std::map<std::string, std::string>{{"type", "fichiers"}}));
}

// Who gets what: connected phones, muted kinds, unpaired and tokenless devices.
TEST_F(Regles, Destinataires) {
  p->Enregistrer("tel-2", jeton2, false);
  p->Regler("tel-2", {"fin", "question"});
  p->Activite("tel-2", "cc02");
  p->Enregistrer("vieux", "dd03", false);  // no longer paired
  // A device with a live activity but no ordinary token: it can receive the liveactivity pushes
  // and no others.
  p->Activite("sans-jeton", "ee04");
  std::set<std::string> connectes{"tel-1"};
  // Captured by reference, so the connectes.clear() further down takes effect without setting the
  // callback again.
  p->Connectes = [&] { return connectes; };
  // Leaves out "vieux", so its token dd03 must appear in none of the expected lists although it is
  // registered.
  p->Jumeles = [] { return std::set<std::string>{"tel-1", "tel-2", "sans-jeton"}; };
  // Gives "type:token" strings in sorted order, because the order in which devices are served is
  // not what is being checked.
  auto jetons = [&] {
    std::vector<std::string> v;
    for (const auto& e : prendre()) v.push_back(e.type() + ":" + e.jeton());
    std::sort(v.begin(), v.end());
    return v;
  };
  auto q = UnAgent("a", "Alpha", etats::Question);
  p->AgentsChanges({q});
  // Muted "question" on tel-2, tel-1 connected: no alert; the silent channels to tel-2 and the tokenless one.
  EXPECT_EQ(jetons(), (std::vector<std::string>{"background:bb02", "liveactivity:cc02", "liveactivity:ee04"}));
  // A power alert also reaches tel-1, which is connected, unlike the question above. It touches no
  // list, so no silent push goes with it.
  p->Energie("x");
  EXPECT_EQ(jetons(), (std::vector<std::string>{"alert:aa01", "alert:bb02"}));
  Fichier f;
  f.Nom = "a.txt";
  // Limits the file's alert to one device. tel-2 gets nothing even once tel-1 is disconnected and
  // the same file is announced again.
  f.Pour = "tel-1";
  p->Fichier(f);
  EXPECT_TRUE(jetons().empty());  // for tel-1 alone, which is connected
  connectes.clear();
  p->Fichier(f);
  EXPECT_EQ(jetons(), (std::vector<std::string>{"alert:aa01"}));
  // Replaces the muted kinds instead of adding to them: "question" is gone from the set, so tel-2
  // is alerted this time.
  p->Regler("tel-2", {"fin"});
  auto r = UnAgent("a", "Alpha", etats::Question);
  r.Question = question("q9", "Et là ?");
  p->AgentsChanges({r});
  // The compact list has not changed (same state): only the lock screen's text.
  EXPECT_EQ(jetons(), (std::vector<std::string>{"alert:aa01", "alert:bb02", "liveactivity:cc01", "liveactivity:cc02",
                                                "liveactivity:ee04"}));
}

// Ordinary live activity updates keep 2 s between them, and the newest text wins. "un" goes at 0
// s, "deux" at 0.5 s and "trois" at 1 s are held; nothing has left at 1.999 s, and at 2 s only
// "trois" goes.
TEST_F(Regles, EspacementDeLActivite) {
  auto liste = [](const char* tache) {
    auto a = UnAgent("a", "Alpha", etats::Travaille);
    a.Tache = tache;
    return std::vector<Agent>{a};
  };
  auto activites = [&] {
    std::vector<std::string> v;
    for (const auto& e : prendre()) {
      if (e.type() == "liveactivity") v.push_back(e.charge().Membre("aps").Membre("content-state").Membre("tache").Texte());
    }
    return v;
  };
  // Puts the fixture's own pushes far enough back that they cannot hold up "un".
  horloge->Avancer(1min);
  prendre();
  p->AgentsChanges(liste("un"));
  EXPECT_EQ(activites(), std::vector<std::string>{"un"});
  horloge->Avancer(500ms);
  p->AgentsChanges(liste("deux"));
  EXPECT_TRUE(activites().empty());
  horloge->Avancer(500ms);
  p->AgentsChanges(liste("trois"));
  EXPECT_TRUE(activites().empty());
  horloge->Avancer(999ms);
  EXPECT_TRUE(activites().empty());
  horloge->Avancer(1ms);
  EXPECT_EQ(activites(), std::vector<std::string>{"trois"});
  // An urgent change goes at once, within 2 s of the last one.
  horloge->Avancer(100ms);
  auto q = UnAgent("a", "Alpha", etats::Question);
  p->AgentsChanges({q});
  // "Question" is the label of the state, used because this agent has no task.
  EXPECT_EQ(activites(), std::vector<std::string>{"Question"});
}

// Only the progress figure changes, so these lists are not urgent. List 1 goes at 0 s, list 2 at 5
// s and list 3 at 10 s are held. The catch-up is due 15 s after list 2, at 20 s, and list 3 does
// not put it off.
TEST_F(Regles, RafraichissementEtRattrapage) {
  auto liste = [](std::int64_t avancement) {
    auto a = UnAgent("a", "Alpha", etats::Travaille);
    a.Avancement = avancement;
    return std::vector<Agent>{a};
  };
  auto fonds = [&] {
    std::vector<std::int64_t> v;
    for (const auto& e : prendre()) {
      if (e.type() == "background") {
        EXPECT_EQ(e.entete("apns-priority"), "5");
        // Needs a list whose first agent has an Avancement, as liste() always gives; without one
        // the dereference would have no value to read.
        v.push_back(*e.charge().Membre("tovani").Membre("agents").Element(0).Membre("avancement").Entier());
      }
    }
    return v;
  };
  horloge->Avancer(1min);
  prendre();
  p->AgentsChanges(liste(1));
  EXPECT_EQ(fonds(), std::vector<std::int64_t>{1});
  horloge->Avancer(5s);
  p->AgentsChanges(liste(2));
  EXPECT_TRUE(fonds().empty());
  horloge->Avancer(5s);
  p->AgentsChanges(liste(3));
  EXPECT_TRUE(fonds().empty());
  // Caught up 15 s after the first held-back list, with the newest one.
  horloge->Avancer(9999ms);
  EXPECT_TRUE(fonds().empty());
  horloge->Avancer(1ms);
  EXPECT_EQ(fonds(), std::vector<std::int64_t>{3});
  // Nothing new: nothing more, and no timer left.
  horloge->Avancer(1min);
  EXPECT_TRUE(fonds().empty());
  EXPECT_EQ(horloge->Prevus(), 0u);
  // An urgent change sends the refresh within 15 s of the last.
  p->AgentsChanges(liste(4));
  horloge->Avancer(1s);
  auto q = liste(4);
  q[0].Etat = etats::Question;
  p->AgentsChanges(q);
  EXPECT_EQ(fonds(), (std::vector<std::int64_t>{4, 4}));
}

TEST_F(Regles, ContenuDeLActivite) {
  EXPECT_EQ(ContenuActivite({}), R"({"actifs":0,"aTraiter":0,"nom":"Tovani","etat":"attend","tache":"Aucun agent","lignes":[]})");
  // A larger depuis means the state began later; it decides the order among agents at work.
  auto agent = [](const char* id, const char* nom, EtatAgent e, int depuis) {
    auto a = UnAgent(id, nom, e);
    a.Depuis = Date(Date::Horloge::time_point(std::chrono::seconds(1000 + depuis)));
    return a;
  };
  auto z = agent("z", "Zoé", etats::Travaille, 5);
  z.Tache = std::string(70, 't');
  z.Avancement = 40;
  z.Jetons = Jetons{};
  z.Jetons->UtilisePct = 30;
  z.Jetons->SemainePct = 12;
  auto b = agent("b", "Bob", etats::Travaille, 3);
  b.Jetons = Jetons{};
  b.Jetons->UtilisePct = 30;
  b.Jetons->CinqHeuresPct = 55;
  auto q = agent("q", "Quentin", etats::Permission, 9);
  q.Question = question("p", "Do you want to run ls?");
  // Eight agents go in and five lines come out. The permission comes first, then those at work by
  // age, Bob (3) before Zoé (5) although she precedes him in the list. Bob's "cinq" is his
  // CinqHeuresPct, 55; Zoé has none, so her UtilisePct, 30, stands in. Her task is cut from 70
  // characters to 60.
  const std::vector<Agent> l{agent("x", "Xavier", etats::Arrete, 0), agent("m", "Max", etats::Attend, 0), z, b,
                             agent("c", "Carl", etats::Pause, 0), agent("d", "Dan", etats::Termine, 0),
                             agent("e", "Eve", etats::SansJetons, 0), q};
  EXPECT_EQ(ContenuActivite(l),
            R"({"actifs":2,"aTraiter":1,"nom":"Quentin","etat":"permission","tache":"Permission demandée","lignes":[)"
            R"({"nom":"Quentin","etat":"permission","tache":"Do you want to run ls?"},)"
            R"({"nom":"Bob","etat":"travaille","tache":"Travaille","cinq":55},)"
            R"({"nom":"Zoé","etat":"travaille","tache":")" + std::string(60, 't') +
                R"(","avancement":40,"cinq":30,"semaine":12},)"
                R"({"nom":"Carl","etat":"pause","tache":"En pause"},)"
                R"({"nom":"Dan","etat":"termine","tache":"Terminé"}]})");
  // Without a prompt the earliest at work leads; without either, the first.
  const std::vector<Agent> sansQuestion{agent("m", "Max", etats::Attend, 0), z, b};
  // Ending the pattern with "lignes" ties the match to the leading fields, since Bob's own line
  // could not be followed by that key.
  EXPECT_NE(ContenuActivite(sansQuestion).find(R"("nom":"Bob","etat":"travaille","tache":"Travaille","lignes")"),
            std::string::npos);
  EXPECT_NE(ContenuActivite({agent("m", "Max", etats::Attend, 0)}).find(R"("nom":"Max","etat":"attend","tache":"Disponible")"),
            std::string::npos);
}

// Shows each limit of the compact list: 14 agents become 12 and 61 characters of task become 60.
// Of five steps the finished one is dropped, three of the other four are kept, and the 55
// characters of the first are cut to 50. The second agent shows that unset fields are left out,
// not sent empty.
TEST_F(Regles, ListeCompacte) {
  std::vector<Agent> l;
  for (int i = 0; i < 14; ++i) l.push_back(UnAgent("a" + std::to_string(i), "A", etats::Attend));
  l[0].Tache = std::string(61, 'x');
  l[0].Jetons = Jetons{};
  l[0].Jetons->UtilisePct = 5;
  l[0].Jetons->CinqHeuresPct = 6;
  l[0].Todo = std::vector<Todo>{{"", "fait", true}, {"", std::string(55, 'y'), false}, {"", "b", false},
                                {"", "c", false}, {"", "d", false}};
  const auto d = json::Document::Lire(ListeCompacte(l));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Racine().Taille(), 12u);
  EXPECT_EQ(d->Racine().Element(0).Brut(),
            R"({"id":"a0","nom":"A","compte":"mivo","etat":"attend","tache":")" + std::string(60, 'x') +
                R"(","jetons":5,"cinq":6,"todo":[")" + std::string(50, 'y') + R"(","b","c"]})");
  EXPECT_EQ(d->Racine().Element(1).Brut(), R"({"id":"a1","nom":"A","compte":"mivo","etat":"attend"})");
}

TEST(Heure, JourMemeOuAutre) {
  const Date midi = Date(Date::Horloge::time_point(std::chrono::seconds(1772445600)));
  EXPECT_EQ(Heure(midi + 1min, midi), (midi + 1min).HeureLocale());
  const std::set<std::string> jours{"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};
  const std::string demain = Heure(midi + 24h, midi);
  // The last six characters are a space and the five of the time. Stopping on a shorter text keeps
  // the unsigned subtraction below from wrapping around.
  ASSERT_EQ(demain.size() > 6, true);
  EXPECT_TRUE(jours.contains(demain.substr(0, demain.size() - 6))) << demain;
  EXPECT_TRUE(demain.ends_with(" " + (midi + 24h).HeureLocale())) << demain;
  // Three letters are enough to tell the French weekdays apart, mardi and mercredi included.
  EXPECT_NE(Heure(midi + 24h, midi).substr(0, 3), Heure(midi + 48h, midi).substr(0, 3));
}

}  // namespace
}  // namespace tovani::push::essai
