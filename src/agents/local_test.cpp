// The agent-side commands: their pure rules by tables, then the manager over
// real terminals (the Claude Code stand-in where a terminal must react).
#include <algorithm>
#include <future>

#include <fmt/format.h>

#include "agents/essai_agents_test.h"

namespace tovani::agents {
namespace {

namespace fs = std::filesystem;
using essai::attendreQue;
using essai::lire;
using namespace std::chrono_literals;

// Checks the commands agents, hooks and the status line send to the manager. Tables cover the pure
// rules for lists, hook events, delays and durations; the fixture tests then send requests through
// Local or LocalPuis and look at the answer, the agent list, the saved files and the terminals.
// What a command stores generally reaches the agent list on the next pass, hence the many calls to
// Rafraichir before reading an agent. Shared state is read under the manager's mutex, and a test
// clock moves time between passes where the order of events matters.
std::vector<Todo> liste(std::initializer_list<std::pair<const char*, bool>> items) {
  std::vector<Todo> l;
  // The identifier is the position counted from 1, taken before the item is added.
  for (const auto& [texte, fait] : items) l.push_back({std::to_string(l.size() + 1), texte, fait});
  return l;
}

// Each row gives a list, an action and what must remain afterwards. Defining a list trims its
// lines, drops blank ones and makes the first step the task; an empty definition clears the task.
// Marking step 2 of three as done moves the task to "a", the first step still open, and closing
// the last open step gives "Terminé". Numbers start at 1, so 0, 4 of three and a missing number
// are all refused without a change.
TEST(Todo, ActionsEtReponses) {
  const auto trois = liste({{"a", false}, {"b", false}, {"c", false}});
  struct Cas {
    std::vector<Todo> avant;
    std::string action, texte;
    std::optional<std::int64_t> numero;
    std::string reponse;
    std::vector<std::string> textes;  // of the list after
    std::vector<bool> faits;
    std::optional<std::string> tache;
  } cas[] = {
      {trois, "definir", "  un \n\n deux\t\n", {}, "Todo de 2 étapes, en cours : un", {"un", "deux"}, {false, false}, "un"},
      {trois, "definir", " \n ", {}, "Todo de 0 étapes, en cours : -", {}, {}, std::nullopt},
      {trois, "fait", "", 2, "Fait : b", {"a", "b", "c"}, {false, true, false}, "a"},
      {liste({{"a", true}, {"b", false}}), "fait", "", 2, "Fait : b", {"a", "b"}, {true, true}, "Terminé"},
      {trois, "encours", "", 0, "Numéro inconnu.", {"a", "b", "c"}, {false, false, false}, "tâche"},
      {trois, "encours", "", 4, "Numéro inconnu.", {"a", "b", "c"}, {false, false, false}, "tâche"},
      {trois, "fait", "", std::nullopt, "Numéro inconnu.", {"a", "b", "c"}, {false, false, false}, "tâche"},
      {trois, "encours", "", 3, "En cours : c", {"a", "b", "c"}, {false, false, false}, "c"},
      {trois, "vider", "", {}, "Liste vidée.", {}, {}, "tâche"},
      {trois, "ajouter", "d", {}, "Ajouté (4).", {"a", "b", "c", "d"}, {false, false, false, false}, "tâche"},
      {liste({{"a", true}, {"b", false}}), "liste", "", {}, "1. [x] a\n2. [ ] b", {"a", "b"}, {true, false}, "tâche"},
      {{}, "", "", {}, "", {}, {}, "tâche"},
  };
  for (const auto& c : cas) {
    Infos i;
    i.Todo = c.avant;
    // A known task beforehand shows which actions leave it alone: adding, listing, clearing and
    // refused numbers do.
    i.Tache = "tâche";
    EXPECT_EQ(detail::todo(i, c.action, c.texte, c.numero), c.reponse) << c.action;
    std::vector<std::string> textes;
    std::vector<bool> faits;
    for (const auto& t : i.Todo) textes.push_back(t.Texte), faits.push_back(t.Fait);
    EXPECT_EQ(textes, c.textes) << c.action;
    EXPECT_EQ(faits, c.faits) << c.action;
    EXPECT_EQ(i.Tache, c.tache) << c.action;
  }
  Infos i;
  detail::todo(i, "definir", "x\ny", {});
  EXPECT_EQ(i.Todo[0].ID, "1");
  EXPECT_EQ(i.Todo[1].ID, "2");
  detail::todo(i, "ajouter", "z", {});
  // Defined steps are numbered by position, while an added one gets a UUID, 36 characters with its
  // hyphens.
  EXPECT_EQ(i.Todo[2].ID.size(), 36u);  // a new UUID
}

// An event that says nothing about the agent's state, such as SessionStart, yields no report.
// Notifications are sorted by their message: one that mentions permission, in upper or lower case,
// is a permission request, the waiting-for-input message means idle, and the remaining text is
// taken as a question.
TEST(Hook, EtatsParEvenement) {
  struct Cas {
    std::string evenement, message;
    std::optional<std::string> etat, type;
  } cas[] = {
      {"PreToolUse", "", "travaille", {}},
      {"UserPromptSubmit", "", "travaille", {}},
      {"Stop", "", "attend", {}},
      {"SubagentStop", "", "attend", {}},
      {"StopFailure", "", "attend", {}},  // a failed turn ends it too
      {"SessionEnd", "", "arrete", {}},
      {"Notification", "Claude needs your permission", "permission", "permission"},
      {"Notification", "Claude needs your PERMISSION to use Bash", "permission", "permission"},
      {"Notification", "Claude is waiting for your input", "attend", {}},
      {"Notification", "Quel fichier ?", "question", "question"},
      {"SessionStart", "", {}, {}},
      {"", "", {}, {}},
  };
  for (const auto& c : cas) {
    const auto r = detail::rapportHook(c.evenement, c.message);
    ASSERT_EQ(r.has_value(), c.etat.has_value()) << c.evenement << " " << c.message;
    if (!r) continue;
    EXPECT_EQ(r->etat.valeur, *c.etat) << c.evenement;
    ASSERT_EQ(r->question.has_value(), c.type.has_value()) << c.message;
    if (!r->question) continue;
    EXPECT_EQ(r->question->Type, *c.type);
    // The identifier is derived from the message, so the same question reported twice keeps the
    // same one.
    EXPECT_EQ(r->question->ID, hachage(c.message));
    EXPECT_EQ(r->question->Texte, c.message);
  }
  const auto p = detail::rapportHook("Notification", "Claude needs your permission");
  EXPECT_EQ(p->question->Options, (std::vector<OptionQuestion>{{"oui", "Oui"}, {"non", "Non"}}));
  // A free question still carries a list of options, but an empty one; only a permission offers
  // yes and no.
  EXPECT_EQ(detail::rapportHook("Notification", "?")->question->Options, std::vector<OptionQuestion>{});
}

// Delays are held between 5 and 1800 seconds: 2 becomes 5 and 3600 becomes 1800. Choices are
// trimmed, blank ones are dropped and the first six are kept, so of the eight letters given here G
// and H are lost.
TEST(Demande, AttenteEtChoix) {
  for (const auto& [delai, attente] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {2, 5}, {-1, 5}, {5, 5}, {540, 540}, {1800, 1800}, {3600, 1800}}) {
    EXPECT_EQ(detail::attenteDemande(delai).count(), attente) << delai;
  }
  std::vector<std::string> valeurs;
  for (const auto& o : detail::optionsDemande(" A | |B|C|D|E|F|G|H")) {
    EXPECT_EQ(o.Valeur, o.Libelle);
    valeurs.push_back(o.Valeur);
  }
  EXPECT_EQ(valeurs, (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
  EXPECT_TRUE(detail::optionsDemande("").empty());
}

// Durations round down to the minute: 3599 s is 59 min, and 3725 s is 1 h 02. Hours do not turn
// into days, so 90000 s stays 25 h 00. A limit that is not known shows as "-", and with no limits
// at all the text is empty, its leading comma included.
TEST(Contexte, DureesEtLimites) {
  for (const auto& [s, texte] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "0 min"}, {59, "0 min"}, {3599, "59 min"}, {3600, "1 h 00"}, {3725, "1 h 02"}, {90000, "25 h 00"}}) {
    EXPECT_EQ(detail::duree(s), texte) << s;
  }
  tovani::Jetons j;
  EXPECT_EQ(detail::limitesTexte(std::nullopt), "");
  j.SemainePct = 12;
  EXPECT_EQ(detail::limitesTexte(j), ", limites - / 12 %");
  j.CinqHeuresPct = 97;
  EXPECT_EQ(detail::limitesTexte(j), ", limites 97 % / 12 %");
}

using CommandesLocales = essai::Agents;

RequeteLocale requete(std::string commande, std::string agent = {}) {
  RequeteLocale r;
  r.Commande = std::move(commande);
  r.Agent = std::move(agent);
  return r;
}

TEST_F(CommandesLocales, EtatTodoNotifEtInconnues) {
  creer();
  const std::string id = "tovani-mivo-1";
  fixe(id);
  EXPECT_EQ(local(requete("quoi")), (ReponseLocale{false, "Commande inconnue : quoi"}));
  const auto liste = local(requete("agents"));
  ASSERT_TRUE(liste.Ok);
  auto doc = json::Document::Lire(liste.Texte);
  ASSERT_TRUE(doc) << liste.Texte;
  EXPECT_TRUE(doc->Racine().Membre("agents").EstListe());
  EXPECT_EQ(doc->Racine().Membre("comptes").Element(0).Texte(), "mivo");
  EXPECT_TRUE(local(requete("comptes")).Ok);  // the account commands come first
  // These two commands write to an agent's record, so they refuse a request that names no agent.
  for (const char* c : {"etat", "todo"}) {
    EXPECT_EQ(local(requete(c)), (ReponseLocale{false, "TOVANI_AGENT absent : agent lancé hors de Tovani."})) << c;
  }
  for (const auto& [pct, garde] : std::vector<std::pair<std::int64_t, std::int64_t>>{{150, 100}, {-3, 0}, {0, 0}}) {
    auto r = requete("etat", id);
    r.Pct = pct;
    EXPECT_EQ(local(r), (ReponseLocale{true, "État noté."}));
    // The lock is released at the end of each turn, before the next command needs the same mutex.
    std::lock_guard v(etat().mu);
    EXPECT_EQ(etat().infos.at(id).Avancement, garde);
  }
  auto r = requete("etat", id);
  // Sets another task first, so that finding "lire" later proves that the new list replaced it.
  r.Texte = "Compilation";
  local(r);
  r = requete("todo", id);
  r.Action = "definir";
  r.Texte = "lire\nécrire";
  EXPECT_EQ(local(r), (ReponseLocale{true, "Todo de 2 étapes, en cours : lire"}));
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->Tache, "lire");
  EXPECT_NE(lire(donnees() / "agents.json").find("écrire"), std::string::npos);  // saved at once

  r = requete("notif", id);
  r.Texte = "Build fini";
  EXPECT_EQ(local(r), (ReponseLocale{true, "Notification envoyée."}));
  // An agent that is not in the list does not block the notification; the test host records "-" in
  // its place.
  r.Agent = "tovani-inconnu-1";
  local(r);
  std::lock_guard v(hote_.mu);
  EXPECT_EQ(hote_.notifs, (std::vector<std::pair<std::string, std::string>>{{"Build fini", id}, {"Build fini", "-"}}));
}

// Follows one question from the command to its answer: the refusals that return at once, the wait,
// a reply to the wrong question, the right one, then the same reply again.
TEST_F(CommandesLocales, DemanderAttendLaReponse) {
  creer();
  const std::string id = "tovani-mivo-1";
  // The screen shows work in progress, so the question state seen later can only come from the
  // pending question.
  fixe(id, "✽ Stewing… · esc to interrupt");
  auto r = requete("demander", id);
  EXPECT_EQ(local(r).Texte, "tovani demander \"question\" [--choix \"A|B|C\"] [--delai 540]");
  r.Agent = "tovani-mivo-9";
  r.Texte = "Quelle base ?";
  EXPECT_EQ(local(r).Texte, "tovani demander marche dans un agent Tovani. Ailleurs, pose la question dans le terminal.");

  r.Agent = id;
  r.Hook = "Postgres|SQLite";
  // The command blocks until it has an answer, so it runs in a thread of its own while this one
  // plays the user.
  auto reponse = std::async(std::launch::async, [&] { return local(r); });  // 540 s: the answer ends it
  std::string question;
  ASSERT_TRUE(attendreQue([&] {
    // The question reaches the agent list only through a pass, so each attempt makes one.
    g_->Rafraichir();
    const auto a = agent(id);
    if (!a || a->Etat != etats::Question || !a->Question) return false;
    question = a->Question->ID;
    return true;
  }));
  const auto q = *agent(id)->Question;  // wins over the working screen
  // "rq-" and eight more characters make 11.
  EXPECT_TRUE(q.ID.starts_with("rq-") && q.ID.size() == 11) << q.ID;
  EXPECT_EQ(q.Texte, "Quelle base ?");
  EXPECT_EQ(q.Options, (std::vector<OptionQuestion>{{"Postgres", "Postgres"}, {"SQLite", "SQLite"}}));
  // Showing the question is not enough to end the wait.
  EXPECT_EQ(reponse.wait_for(50ms), std::future_status::timeout);

  auto rep = requete("repondre", id);
  rep.Action = "rq-autre";
  rep.Texte = "Postgres";
  // A reply that names another question is refused and leaves the current one pending.
  EXPECT_EQ(local(rep), (ReponseLocale{false, "Question déjà réglée."}));
  rep.Action = question;
  rep.Texte = "SQLite";
  EXPECT_EQ(local(rep), (ReponseLocale{true, ""}));
  EXPECT_EQ(reponse.get(), (ReponseLocale{true, "SQLite"}));
  // The first accepted answer settles the question, so the same reply a second time finds nothing
  // to answer.
  EXPECT_EQ(local(rep), (ReponseLocale{false, "Question déjà réglée."}));
  g_->Rafraichir();
  // With the question gone, the state comes from the screen again.
  EXPECT_EQ(agent(id)->Etat, etats::Travaille);
}

// An agent has one current question. A new one takes its place under a new identifier, and the old
// identifier can no longer be answered.
TEST_F(CommandesLocales, UneSecondeQuestionRemplaceLaPremiere) {
  creer();
  const std::string id = "tovani-mivo-1";
  fixe(id);
  // Reads the pending identifier straight from the shared state, so the test can follow the
  // replacement without waiting for a pass.
  const auto enAttente = [&] {
    std::lock_guard v(etat().mu);
    const auto it = etat().demandes.find(id);
    return it == etat().demandes.end() ? std::string() : it->second.question.ID;
  };
  auto premiere = std::async(std::launch::async, [&] { return g_->Demander(id, "Une ?", "", 1800); });
  ASSERT_TRUE(attendreQue([&] { return !enAttente().empty(); }));
  const auto id1 = enAttente();
  auto seconde = std::async(std::launch::async, [&] { return g_->Demander(id, "Deux ?", "", 1800); });
  // The second question runs in another thread. Without this wait the reply below could settle the
  // first question instead.
  ASSERT_TRUE(attendreQue([&] { return enAttente() != id1; }));
  EXPECT_FALSE(g_->RepondreDemande(id, id1, "non"));
  // An empty identifier stands for whatever question is current.
  EXPECT_TRUE(g_->RepondreDemande(id, "", "oui"));
  EXPECT_EQ(seconde.get(), (ReponseLocale{true, "oui"}));
  // The replaced one gets no answer and ends at the close.
  EXPECT_EQ(premiere.wait_for(20ms), std::future_status::timeout);
  // Must come before the get below, which would otherwise block until the first question's own
  // delay ran out.
  g_->Arreter();
  EXPECT_FALSE(premiere.get().Ok);
}

// A question waits as a registered answer, not as a blocked caller: each
// LocalPuis returns at once, the answer settles the current one, the stop
// settles those it replaced.
TEST_F(CommandesLocales, UneQuestionQuiAttendNeRetientPersonne) {
  creer();
  const std::string id = "tovani-mivo-1";
  fixe(id);
  std::mutex mu;
  std::vector<ReponseLocale> recues;
  constexpr int questions = 20;
  // The twenty questions come from the same agent, so each replaces the one before and only the
  // last can still be answered.
  for (int i = 0; i < questions; ++i) {
    RequeteLocale r;
    r.Commande = "demander";
    r.Agent = id;
    r.Texte = "Question " + std::to_string(i) + " ?";
    r.Numero = 1800;
    // The callback may run in another thread and writes to locals by reference, hence the mutex.
    // The stop below settles the remaining callbacks before those locals go away.
    g_->LocalPuis(r, [&](ReponseLocale rep) {
      std::lock_guard v(mu);
      recues.push_back(std::move(rep));
    });
  }
  {
    // The lock is confined to this block because the callback takes the same mutex, and the reply
    // below may run that callback in this very thread.
    std::lock_guard v(mu);
    EXPECT_TRUE(recues.empty());
  }
  EXPECT_TRUE(g_->RepondreDemande(id, "", "oui"));
  {
    std::lock_guard v(mu);
    // The answer has been delivered by the time RepondreDemande returns, and to one callback only.
    ASSERT_EQ(recues.size(), 1u);
    EXPECT_EQ(recues[0], (ReponseLocale{true, "oui"}));
  }
  g_->Arreter();
  std::lock_guard v(mu);
  EXPECT_EQ(recues.size(), static_cast<std::size_t>(questions));
  // One question was answered, so the other 19 end with a refusal at the stop.
  EXPECT_EQ(std::count_if(recues.begin(), recues.end(), [](const auto& r) { return !r.Ok; }), questions - 1);
}

// When the wait runs out the caller is told to carry on, but the question stays open. A later
// answer can no longer go back through the command, so it is typed into the agent's terminal.
TEST_F(CommandesLocales, ReponseTardiveEcriteDansLeTerminal) {
  creer();
  const std::string id = "tovani-mivo-1";
  // A program that reacts to its input is needed here, since the late answer must really be
  // submitted.
  claude(id);
  // A 2 s wait becomes 5 s (of 10 ms here).
  const auto r = g_->Demander(id, "On publie ?", "oui|non", 2);
  EXPECT_EQ(r, (ReponseLocale{false, "Pas de réponse après 5 s. La question reste affichée sur l'iPhone : la réponse de "
                                     "l'utilisateur sera écrite dans ton terminal dès qu'elle arrive. Continue sur une "
                                     "autre partie en attendant."}));
  g_->Rafraichir();
  ASSERT_EQ(agent(id)->Etat, etats::Question);  // the question stays shown
  EXPECT_TRUE(g_->RepondreDemande(id, agent(id)->Question->ID, "oui"));
  EXPECT_TRUE(ecranContient(id, "● Bien reçu.")) << *sessions_.Ecran(id);  // submitted with Enter
  // The answer is sent with the question it belongs to, because the agent has moved on to other
  // work in the meantime.
  EXPECT_EQ(essai::soumis(profil() / "history.jsonl"),
            (std::vector<std::string>{"[Réponse via Tovani à ta question « On publie ? »] oui"}));
}

// Session names are used again, so a question left open by a closed session must not attach itself
// to the next agent of that name.
TEST_F(CommandesLocales, LaQuestionDUneSessionFermeeNeRevientPas) {
  creer();
  const std::string id = "tovani-mivo-1";
  claude(id);
  (void)g_->Demander(id, "On publie ?", "oui|non", 2);
  g_->Rafraichir();
  ASSERT_EQ(agent(id)->Etat, etats::Question);
  sessions_.Fermer(id);
  // This pass sees that the session is gone; it has to run before the name is taken again.
  g_->Rafraichir();
  claude(id);  // the next agent given the same name
  ASSERT_TRUE(attendreQue([&] { return Pret(sessions_.Ecran(id).value_or("")); })) << *sessions_.Ecran(id);
  g_->Rafraichir();
  ASSERT_TRUE(agent(id));
  EXPECT_NE(agent(id)->Etat, etats::Question);
  // An empty identifier would match any current question, so the refusal shows that none is left.
  EXPECT_FALSE(g_->RepondreDemande(id, "", "oui"));
}

// The recipient may be a full identifier, an account with a number such as "pro 1", or an account
// alone. A blank message gets the usage text, an unknown recipient gets the list of open agents,
// and an agent cannot write to itself. A busy agent still receives the message, and the answer
// says that it will read it at the end of its turn.
TEST_F(CommandesLocales, DireAUnAgentOuAUnCompte) {
  creer();
  fixe("tovani-mivo-1");
  fixe("tovani-pro-1");
  fixe("tovani-pro-2");
  fixe("tovani-pro-3", "✽ Stewing… · esc to interrupt");
  g_->Rafraichir();
  struct Cas {
    std::string de, vers, message;
    ReponseLocale reponse;
  } cas[] = {
      {"tovani-mivo-1", "", "x", {false, "tovani dire <agent|compte> \"message\""}},
      {"tovani-mivo-1", "pro", "  \n", {false, "tovani dire <agent|compte> \"message\""}},
      {"tovani-mivo-1", "perso", "x",
       {false, "Agent introuvable : perso. Agents Tovani ouverts : tovani-mivo-1, tovani-pro-1, tovani-pro-2, tovani-pro-3"}},
      {"tovani-mivo-1", "mivo 1", "x", {false, "C'est toi : choisis un autre agent."}},
      {"tovani-mivo-1", "tovani-pro-3", "x", {true, "Envoyé à tovani-pro-3 (Travaille, il le lira à la fin de son tour)."}},
      {"", "pro 1", "x", {true, "Envoyé à tovani-pro-1 (Disponible)."}},
  };
  for (const auto& c : cas) EXPECT_EQ(g_->Dire(c.de, c.vers, c.message), c.reponse) << c.vers;
  // This message had no sender, so it is presented as coming from a terminal.
  EXPECT_TRUE(ecranContient("tovani-pro-1", "[Message de l'agent un terminal, via Tovani] x"));

  // An account reaches its newest agent.
  auto r = requete("dire", "tovani-mivo-1");
  // The account alone goes to pro-3, the highest number of the three, although it is busy and the
  // others are idle.
  r.Action = "pro";
  r.Texte = " le fichier est prêt ";
  EXPECT_EQ(local(r), (ReponseLocale{true, "Envoyé à tovani-pro-3 (Travaille, il le lira à la fin de son tour)."}));
  EXPECT_TRUE(ecranContient("tovani-pro-3", "[Message de l'agent tovani-mivo-1, via Tovani] le fichier est prêt"));
  // The sender is a known agent, so the message also says how to reply to it.
  EXPECT_TRUE(ecranContient("tovani-pro-3", "(Pour lui répondre : tovani dire tovani-mivo-1 \"…\")"));
  EXPECT_EQ(sessions_.Ecran("tovani-pro-2")->find("fichier"), std::string::npos);

  std::vector<std::string> ids;
  for (const auto& a : g_->Destinataires(false)) ids.push_back(a.ID);
  // Without busy agents pro-3 is left out; the call with true counts all four.
  EXPECT_EQ(ids, (std::vector<std::string>{"tovani-mivo-1", "tovani-pro-1", "tovani-pro-2"}));
  EXPECT_EQ(g_->Destinataires(true).size(), 4u);
}

// Builds a hook payload by hand. The session identifier is fixed, so successive events belong to
// one session. extra is inserted as it stands and must start with its own comma to keep the JSON
// valid.
std::string charge(std::string_view evenement, std::string_view extra = {}) {
  std::string s = R"({"session_id":"1a2b3c4d-f23e-4c3b-a124-9ed56f09ab45","cwd":"/home/u/proj","hook_event_name":")";
  s += evenement;
  s += '"';
  s += extra;
  s += '}';
  return s;
}

// A session started outside the host has no agent identifier; it is known by its hooks alone. Its
// entry is named after the first eight characters of its session identifier, and its account comes
// from the configuration folder.
TEST_F(CommandesLocales, HookDUneSessionExterieure) {
  creer();
  auto r = requete("hook");
  r.Config = (racine_ / ".claude-pro").string();
  r.Hook = charge("SessionStart");
  EXPECT_EQ(local(r), (ReponseLocale{true, ""}));
  g_->Rafraichir();
  EXPECT_TRUE(g_->Liste().empty());  // an event that changes nothing

  struct Etape {
    std::string evenement, extra;
    std::string etat;
    bool question;
  } etapes[] = {
      {"UserPromptSubmit", "", "travaille", false},
      {"Notification", R"(,"message":"Claude needs your permission")", "permission", true},
      {"StopFailure", R"(,"error":"server_error")", "attend", false},
  };
  const auto avant = pendule_();
  for (const auto& e : etapes) {
    r.Hook = charge(e.evenement, e.extra);
    // Each event arrives five seconds after the last, so the first-seen time stays at 5 s while
    // later events come at 10 and 15 s.
    pendule_.avancer(5s);
    local(r);
    g_->Rafraichir();
    const auto a = agent("ext-1a2b3c4d");
    ASSERT_TRUE(a) << e.evenement;
    EXPECT_EQ(a->Etat.valeur, e.etat) << e.evenement;
    EXPECT_EQ(a->Question.has_value(), e.question) << e.evenement;
    EXPECT_EQ(a->Nom, "pro · autre terminal");
    EXPECT_EQ(a->Compte, "pro");
    EXPECT_EQ(a->Dossier, "/home/u/proj");
    EXPECT_EQ(a->Depuis, Date(avant + 5s));  // first seen
    EXPECT_EQ(a->Conversation, "1a2b3c4d-f23e-4c3b-a124-9ed56f09ab45");
  }
  // The event given by the command wins; a payload that does not decode still counts.
  r.Evenement = "SessionEnd";
  r.Hook = "{pas du json";
  r.Dossier = "/ailleurs";
  local(r);
  g_->Rafraichir();
  ASSERT_EQ(g_->Liste().size(), 2u);
  const auto l = g_->Liste();
  // The list's order is not assumed; the new entry is whichever one is not the first session.
  const auto x = std::find_if(l.begin(), l.end(), [](const Agent& a) { return a.ID != "ext-1a2b3c4d"; });
  // "ext-" and eight more characters make 12.
  EXPECT_TRUE(x->ID.starts_with("ext-") && x->ID.size() == 12) << x->ID;  // a session of its own
  EXPECT_EQ(x->Etat, etats::Arrete);
  EXPECT_EQ(x->Dossier, "/ailleurs");
  EXPECT_EQ(x->Compte, "pro");
}

// For an agent of the host, hooks update its own record: the state, the conversation and the
// question. They must not create a second entry for the same session.
TEST_F(CommandesLocales, HookDUnAgentDeLHote) {
  creer();
  const std::string id = "tovani-mivo-1";
  fixe(id);
  // Paused beforehand, to show that submitting a prompt lifts the pause.
  g_->MajInfos(id, [](Infos& i) { i.Pause = true; });
  auto r = requete("hook", id);
  r.Hook = charge("UserPromptSubmit");
  local(r);
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->Etat, etats::Travaille);  // the idle screen does not say otherwise
  EXPECT_EQ(agent(id)->Conversation, "1a2b3c4d-f23e-4c3b-a124-9ed56f09ab45");
  {
    std::lock_guard v(etat().mu);
    EXPECT_FALSE(etat().infos.at(id).Pause);
  }
  r.Hook = charge("Notification", R"(,"message":"Lequel ?")");
  local(r);
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->Etat, etats::Question);
  EXPECT_EQ(agent(id)->Question->Texte, "Lequel ?");
  r.Hook = charge("Notification", R"(,"message":"Claude needs your permission")");
  local(r);
  {
    std::lock_guard v(etat().mu);
    EXPECT_FALSE(etat().infos.at(id).Question);  // read from the screen instead
  }
  // Puts the agent back to work, so that the failed turn has a working state to end.
  r.Hook = charge("UserPromptSubmit");
  local(r);
  // A failed turn ends the work; the agent is not shown working forever.
  r.Hook = charge("StopFailure", R"(,"error":"server_error")");
  local(r);
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->Etat, etats::Attend);
  EXPECT_TRUE(g_->Liste().size() == 1u);  // no external agent for it

  // The last hook of an ended session leaves no record for the next agent
  // of that name.
  sessions_.Fermer(id);
  // Waits until the session has really left the list; only then are the late hook and the status
  // command late.
  ASSERT_TRUE(attendreQue([&] { return g_->Liste().empty(); }));
  r.Hook = charge("SessionEnd");
  local(r);
  // Accepted although the agent is gone, but the check below shows that it must not bring the
  // record back.
  EXPECT_TRUE(local(requete("etat", id)).Ok);
  std::lock_guard v(etat().mu);
  EXPECT_FALSE(etat().infos.contains(id));
}

// What a hook said no longer holds once the screen, for two passes, shows
// neither work nor a dialog: a dialog refused at the computer and a turn
// withdrawn by Esc fire no hook. A question of the companion tool holds on.
TEST_F(CommandesLocales, LEcranCalmeLEmporteSurUnHookPerime) {
  creer();
  struct Cas {
    std::string invite, evenement, extra, touche, apres;
    EtatAgent pendant;
    bool rapportApres;  // the report reaches the host after the key, as when no pass saw the work
    std::string env;
  };
  const std::vector<Cas> cas{
      {"demande la permission", "Notification", R"(,"message":"Claude needs your permission")", "4",
       "Rejected command", etats::Permission, false, "FAUX_CLAUDE_REFLEXION=0"},
      {"travail lent", "UserPromptSubmit", R"(,"prompt":"travail lent")", "Escape", "❯\u00A0travail lent",
       etats::Travaille, true, "FAUX_CLAUDE_REFLEXION=5000"},  // Esc comes before the first token
  };
  int n = 0;
  for (const auto& c : cas) {
    const std::string id = "tovani-mivo-" + std::to_string(++n);
    claude(id, {c.env});
    ASSERT_TRUE(g_->Donner(id, c.invite));
    // Waits until the expected state shows before the key is pressed, so that the key answers a
    // real dialog or interrupts a real turn.
    ASSERT_TRUE(passeJusqua(id, c.pendant)) << sessions_.Ecran(id).value_or("");
    auto r = requete("hook", id);
    r.Hook = charge(c.evenement, c.extra);
    // In the first case the hook arrives while the dialog is up; in the second it arrives once the
    // screen is calm again, the harder order, because no screen ever confirmed it.
    if (!c.rapportApres) local(r);
    // The user answers at the computer.
    ASSERT_TRUE(sessions_.Touches(id, {c.touche}));
    // The passes below count calm screens, so the effect of the key must be visible before the
    // first of them.
    ASSERT_TRUE(ecranContient(id, c.apres)) << sessions_.Ecran(id).value_or("");
    if (c.rapportApres) local(r);
    g_->Rafraichir();
    EXPECT_EQ(agent(id)->Etat, c.pendant) << c.invite;  // one calm pass is not enough
    pendule_.avancer(1s);
    g_->Rafraichir();
    EXPECT_EQ(agent(id)->Etat, etats::Attend) << c.invite;
    EXPECT_FALSE(agent(id)->Question) << c.invite;
    std::lock_guard v(etat().mu);
    // The hook's state is erased from the record rather than hidden, so it cannot come back on a
    // later pass.
    EXPECT_FALSE(etat().infos.at(id).EtatHook) << c.invite;
  }

  // A report that comes again starts the count again.
  const std::string id = "tovani-mivo-1";
  auto r = requete("hook", id);
  r.Hook = charge("Notification", R"(,"message":"Claude needs your permission")");
  local(r);
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->Etat, etats::Permission);
  pendule_.avancer(1s);
  // One calm pass has already been counted. The repeated report sets the count back to zero, so
  // the next pass is again the first and the permission holds.
  local(r);
  g_->Rafraichir();
  EXPECT_EQ(agent(id)->Etat, etats::Permission);

  // The companion tool's question is no dialog of the screen: it holds.
  const Question rq{"rq-1234abcd", "question", "On publie ?", std::vector<OptionQuestion>{{"oui", "Oui"}}};
  {
    std::lock_guard v(etat().mu);
    // Placed directly in the shared state: only the display is tested, and no caller is waiting
    // for an answer.
    etat().demandes[id] = detail::Demande{rq};
  }
  // Three calm passes, one more than it takes to drop a hook's state.
  for (int i = 0; i < 3; ++i) {
    pendule_.avancer(1s);
    g_->Rafraichir();
    EXPECT_EQ(agent(id)->Etat, etats::Question);
    EXPECT_EQ(agent(id)->Question, rq);
  }
}

// Limits are stored per account, not per agent: one status line from the pro profile reaches both
// pro agents and leaves mivo without any.
TEST_F(CommandesLocales, StatutDonneSesLimitesAuxAgentsDuCompte) {
  creer();
  fixe("tovani-pro-1");
  fixe("tovani-pro-2");
  fixe("tovani-mivo-1");
  // One hour ahead of the test clock, in seconds since the epoch, so the window is still open when
  // the limits are shown.
  const auto reprise = std::chrono::duration_cast<std::chrono::seconds>((pendule_() + 1h).time_since_epoch()).count();
  auto r = requete("statut");
  r.Config = (racine_ / ".claude-pro").string();
  r.Hook = fmt::format(R"({{"session_id":"s","rate_limits":{{"five_hour":{{"used_percentage":42,"resets_at":{}}},)"
                       R"("seven_day":{{"used_percentage":17,"resets_at":{}}}}}}})",
                       reprise, reprise + 86400);
  EXPECT_EQ(local(r), (ReponseLocale{true, ""}));
  g_->Rafraichir();
  for (const char* id : {"tovani-pro-1", "tovani-pro-2"}) {
    const auto a = agent(id);
    ASSERT_TRUE(a->Jetons) << id;
    EXPECT_EQ(a->Jetons->CinqHeuresPct, 42);
    EXPECT_EQ(a->Jetons->SemainePct, 17);
    // The overall figure here is 42, the higher of 42 and 17.
    EXPECT_EQ(a->Jetons->UtilisePct, 42);
  }
  EXPECT_FALSE(agent("tovani-mivo-1")->Jetons);
  const auto fichier = donnees() / "limites.json";
  const auto texte = lire(fichier);
  EXPECT_TRUE(texte.starts_with(R"({"pro":{"utilisePct":42,)")) << texte;
  // Only the owner may read or write the file.
  EXPECT_EQ(fs::status(fichier).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The same limits again, or none, or broken JSON: nothing stored or written.
  fs::remove(fichier);
  // Called directly, because the command answers the same whether or not anything was stored.
  EXPECT_FALSE(detail::noterLimites(etat(), r.Hook, r.Config));
  for (const char* autre : {R"({"session_id":"s"})", "{cassé"}) {
    r.Hook = autre;
    EXPECT_EQ(local(r), (ReponseLocale{true, ""}));
  }
  EXPECT_FALSE(fs::exists(fichier));
  g_->Rafraichir();
  // A status line without limits does not erase those already known.
  EXPECT_EQ(agent("tovani-pro-1")->Jetons->CinqHeuresPct, 42);

  // Read back by the next manager.
  r.Hook = R"({"rate_limits":{"five_hour":{"used_percentage":50}}})";
  local(r);
  // The first manager is destroyed before the second is created, so the value can only come from
  // the saved file.
  g_.reset();
  creer();
  std::lock_guard v(etat().mu);
  EXPECT_EQ(etat().jetons.at("pro").CinqHeuresPct, 50);
}

// The text form is checked line by line, first for an agent of the host and then for an unknown
// one, and the JSON form by its keys and values.
TEST_F(CommandesLocales, ContexteEnTexteEtEnJSON) {
  creer();
  fixe("tovani-mivo-1");
  fixe("tovani-pro-1", "✽ Stewing… · esc to interrupt");
  g_->MajInfos("tovani-pro-1", [](Infos& i) {
    i.Tache = "Refonte";
    i.Avancement = 40;
  });
  {
    std::lock_guard v(etat().mu);
    etat().jetons["pro"] = essai::limites(30, 30, 12);
  }
  g_->Rafraichir();
  {
    std::lock_guard v(hote_.mu);
    hote_.inactif = 42.9;
  }
  const auto texte = local(requete("contexte", "tovani-pro-1"));
  ASSERT_TRUE(texte.Ok);
  // Blank lines are kept, since they separate the sections and count in the sizes expected below.
  const auto lignes = [](const std::string& t) {
    std::vector<std::string> l;
    std::istringstream s(t);
    for (std::string x; std::getline(s, x);) l.push_back(x);
    return l;
  };
  auto l = lignes(texte.Texte);
  // Nine lines: there is no battery line because the host has given no energy state, and one other
  // agent is listed.
  ASSERT_EQ(l.size(), 9u) << texte.Texte;
  EXPECT_TRUE(l[0].starts_with("Tovani, ")) << l[0];
  EXPECT_EQ(l[1], "Toi : tovani-pro-1 (compte pro, dossier ~/projet), limites 30 % / 12 %");
  // 42.9 seconds are cut to 42, not rounded up.
  EXPECT_EQ(l[2], "Présence : au PC (actif il y a 42 s)");
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l[4], "Autres agents (évite de modifier les mêmes fichiers qu'eux) :");
  EXPECT_EQ(l[5], "- tovani-mivo-1 [Disponible] compte mivo, ~/projet");
  EXPECT_EQ(l[6], "");
  EXPECT_EQ(l[7], "Limites des comptes (5 h / 7 jours) :");
  EXPECT_EQ(l[8], "- pro, limites 30 % / 12 %");

  // Both idle times count as away from the computer: 3725 s reads 1 h 02 and 300 s reads 5 min. An
  // energy state without a battery level is shown as mains power.
  struct Cas {
    double inactif;
    int telephones;
    std::optional<Energie> energie;
    std::string presence, batterie;
  } cas[] = {
      {3725, 0, Energie{.Batterie = 64}, "Présence : loin du PC depuis 1 h 02, iPhone non ouvert (les notifications arrivent quand même)",
       "PC : batterie 64 %"},
      {300, 1, Energie{}, "Présence : loin du PC depuis 5 min, Tovani ouvert sur l'iPhone", "PC : batterie secteur"},
  };
  for (const auto& c : cas) {
    {
      std::lock_guard v(hote_.mu);
      hote_.inactif = c.inactif;
      hote_.telephones = c.telephones;
      hote_.energie = c.energie;
    }
    l = lignes(g_->Contexte("tovani-inconnu", false));
    // Two lines more than before: the battery, and a second agent, since an unknown caller is not
    // taken out of the list.
    ASSERT_EQ(l.size(), 11u);
    EXPECT_TRUE(l[1].starts_with("Toi : agent hors de Tovani")) << l[1];
    EXPECT_EQ(l[2], c.presence);
    EXPECT_EQ(l[3], c.batterie);
    EXPECT_EQ(l[7], "- tovani-pro-1 [Travaille] compte pro, ~/projet : Refonte (40 %)");
    EXPECT_EQ(l.back(), "- pro, limites 30 % / 12 %");
  }

  auto r = requete("contexte", "tovani-mivo-1");
  r.Action = "json";
  const auto j = local(r);
  ASSERT_TRUE(j.Ok);
  auto doc = json::Document::Lire(j.Texte);
  ASSERT_TRUE(doc) << j.Texte;
  const auto racine = doc->Racine();
  std::vector<std::string> cles;
  for (const auto& [k, v] : racine.Membres()) cles.push_back(k);
  EXPECT_EQ(cles, (std::vector<std::string>{"autres", "energie", "inactifSecondes", "limites", "moi", "telephonesConnectes"}));
  EXPECT_EQ(racine.Membre("moi").Membre("id").Texte(), "tovani-mivo-1");
  EXPECT_EQ(racine.Membre("autres").Taille(), 1u);
  // These values are the ones left by the last case above: 300 seconds idle and one phone.
  EXPECT_EQ(racine.Membre("inactifSecondes").Entier(), 300);
  EXPECT_EQ(racine.Membre("telephonesConnectes").Entier(), 1);
  EXPECT_EQ(racine.Membre("limites").Membre("pro").Membre("semainePct").Entier(), 12);
  EXPECT_FALSE(racine.Membre("energie").EstNul());
  // With no caller there is no agent to describe, so its entry is null and both agents count as
  // others.
  r.Agent.clear();
  doc = json::Document::Lire(local(r).Texte);
  EXPECT_TRUE(doc->Racine().Membre("moi").EstNul());
  EXPECT_EQ(doc->Racine().Membre("autres").Taille(), 2u);
}

}  // namespace
}  // namespace tovani::agents
