// The rules of the refresh pass, as pure functions.
#include <gtest/gtest.h>

#include "agents/interne.h"

namespace tovani::agents::detail {
namespace {

// The rows settle which source wins. A screen in Travaille, Permission or SansJetons overrides the
// hook, while a screen in Attend yields to it: hook Question over screen Attend gives Question.
// With the pause on, waiting, questions and permission dialogs all come out as Pause, but
// Travaille stays visible.
TEST(EtatRetenu, LEcranLEmportePourTravailPermissionEtJetons) {
  struct Cas {
    // Empty means no hook state; without a pause the screen state then comes out as it is.
    std::optional<EtatAgent> hook;
    EtatAgent ecran;
    bool pause;
    EtatAgent attendu;
  };
  const Cas cas[] = {
      {std::nullopt, etats::Attend, false, etats::Attend},
      {etats::Attend, etats::Travaille, false, etats::Travaille},
      {etats::Question, etats::Attend, false, etats::Question},
      {etats::Question, etats::Permission, false, etats::Permission},
      {etats::Travaille, etats::SansJetons, false, etats::SansJetons},
      {etats::Arrete, etats::Attend, false, etats::Arrete},
      {etats::Travaille, etats::Attend, false, etats::Travaille},  // a hook may say it works
      {std::nullopt, etats::Travaille, true, etats::Travaille},    // pause shows only when idle
      {std::nullopt, etats::Attend, true, etats::Pause},
      {etats::Question, etats::Attend, true, etats::Pause},
      {std::nullopt, etats::Permission, true, etats::Pause},
  };
  for (const auto& c : cas) {
    // An absent hook prints as "-", so a failing row can be recognised from its three inputs.
    EXPECT_EQ(etatRetenu(c.hook, c.ecran, c.pause), c.attendu)
        << c.hook.value_or(EtatAgent{"-"}).valeur << " " << c.ecran.valeur << " " << c.pause;
  }
}

// Passes one after another, each with the screen state it read and how far
// after the first it ran; the hook state ends on the second calm pass a
// second or more after the first, and only "travaille" and "permission" end.
TEST(HookPerime, DeuxPassesCalmesAUneSecondeDIntervalle) {
  using namespace std::chrono_literals;
  struct Passe {
    EtatAgent ecran;
    std::chrono::milliseconds apres;
    bool perime;
  };
  struct Cas {
    std::optional<EtatAgent> hook;
    std::vector<Passe> passes;
  };
  const std::vector<Cas> cas{
      {etats::Permission, {{etats::Attend, 0ms, false}, {etats::Attend, 1s, true}}},
      {etats::Travaille, {{etats::Attend, 0ms, false}, {etats::Attend, 400ms, false}, {etats::Attend, 1s, true}}},
      // A dialog or work seen in between starts the count again.
      {etats::Permission, {{etats::Attend, 0ms, false}, {etats::Permission, 1s, false}, {etats::Attend, 2s, false},
                           {etats::Attend, 3s, true}}},
      {etats::Travaille, {{etats::Attend, 0ms, false}, {etats::SansJetons, 1s, false}, {etats::Attend, 2s, false}}},
      {etats::Question, {{etats::Attend, 0ms, false}, {etats::Attend, 5s, false}}},
      {etats::Attend, {{etats::Attend, 0ms, false}, {etats::Attend, 5s, false}}},
      {std::nullopt, {{etats::Attend, 0ms, false}, {etats::Attend, 5s, false}}},
  };
  // The time of a pass is handed over as an argument, so a fixed origin does and the test never
  // waits for a real clock.
  const Instant debut{};
  for (const auto& c : cas) {
    // Kept outside the pass loop because hookPerime must find at each pass what it noted at the
    // one before. A new variable for each case stops one row's calm from leaking into the next.
    std::optional<Instant> calme;
    for (const auto& p : c.passes) {
      // The 400 ms row shows where the second is measured from: the third pass comes only 600 ms
      // after the second, yet the hook ends, because 1 s has gone by since the first calm pass. In
      // the row with a dialog at 1 s, the calm starts again at 2 s and ends the hook at 3 s.
      EXPECT_EQ(hookPerime(c.hook, p.ecran, calme, debut + p.apres), p.perime)
          << c.hook.value_or(EtatAgent{"-"}).valeur << " " << p.ecran.valeur << " " << p.apres.count();
    }
  }
}

std::vector<Todo> todos(int total, int faits) {
  std::vector<Todo> l;
  for (int i = 0; i < total; ++i) l.push_back({std::to_string(i), "t", i < faits});
  return l;
}

// Two of three is 66.67 % and must give 66. An empty list has no percentage at all, which callers
// can tell apart from 0 %.
TEST(PctTodo, PartDesElementsFaitsArrondieVersLeBas) {
  EXPECT_EQ(pctTodo(todos(4, 1)), 25);
  EXPECT_EQ(pctTodo(todos(3, 2)), 66);
  EXPECT_EQ(pctTodo(todos(2, 2)), 100);
  EXPECT_EQ(pctTodo({}), std::nullopt);
}

TEST(Choisir, TranscriptPuisDeclarationPuisTodoPuisTitre) {
  const Titre titre{"titre", 10};
  const Declare transcript{"transcript", 90, todos(1, 0)};
  // Present but blank, unlike the null pointer used in later rows; both have to fall through to
  // the declared infos.
  const Declare transcriptVide{};
  Infos declare;
  declare.Tache = "déclarée";
  declare.Avancement = 50;
  declare.Todo = todos(4, 1);
  Infos todoSeul;
  todoSeul.Todo = todos(4, 1);

  struct Cas {
    const char* nom;
    const Declare* transcript;
    Infos infos;
    std::optional<std::string> tache;
    std::optional<std::int64_t> avancement;
    std::size_t todos;
  };
  const Cas cas[] = {
      {"transcript", &transcript, declare, "transcript", 90, 1},
      {"transcript muet", &transcriptVide, declare, "déclarée", 50, 4},
      {"déclaration", nullptr, declare, "déclarée", 50, 4},
      {"todo seul", nullptr, todoSeul, "titre", 25, 4},
      {"titre", nullptr, Infos{}, "titre", 10, 0},
  };
  for (const auto& c : cas) {
    const auto d = choisir(c.transcript, c.infos, titre);
    EXPECT_EQ(d.Tache, c.tache) << c.nom;
    EXPECT_EQ(d.Avancement, c.avancement) << c.nom;
    // Stops the test before the optional is dereferenced below. The list is expected to be set
    // even when nothing declared one, with 0 items in the last row.
    ASSERT_TRUE(d.Todo) << c.nom;
    EXPECT_EQ(d.Todo->size(), c.todos) << c.nom;
  }
}

// The rows sit on both sides of each limit: 9 and 11 minutes for Arrete, 11 and 13 hours for
// Attend. Travaille at 11 minutes shows that the short limit does not reach a working agent.
TEST(Expire, ArreteDixMinutesAutresDouzeHeures) {
  using namespace std::chrono;
  const Instant maintenant = Horloge::now();
  struct Cas {
    EtatAgent etat;
    seconds silence;
    bool parti;
  };
  const Cas cas[] = {
      {etats::Arrete, 11min, true},  {etats::Arrete, 9min, false}, {etats::Attend, 11h, false},
      {etats::Attend, 13h, true},    {etats::Travaille, 11min, false},
  };
  for (const auto& c : cas) {
    Externe x;
    x.etat = c.etat;
    // Counted back from the same instant that expire receives, so the silence is exact however
    // slowly the test runs.
    x.vu = maintenant - c.silence;
    EXPECT_EQ(expire(x, maintenant), c.parti) << c.etat.valeur << " " << c.silence.count();
  }
}

// Two comparisons run on the same pairs. Both ignore TravailAujourdhuiS, but memesSaufTravail
// still notices a date moved by 3 µs and memesAgents does not.
TEST(MemesAgents, LeCompteurDeTravailSeulNeChangeRien) {
  Agent a;
  a.ID = "tovani-mivo-1";
  a.Etat = etats::Travaille;
  // A whole millisecond, so the 3 µs added further down cannot cross into the next one.
  a.Depuis = Date(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
  // Changes a copy and leaves `a` intact, so each row differs from it only by its own change.
  const auto avec = [&](auto change) {
    auto b = a;
    change(b);
    return b;
  };
  const struct {
    const char* cas;
    std::vector<Agent> apres;
    bool memes, enregistrementsEgaux;
  } cas[] = {
      {"compteur", {avec([](Agent& b) { b.TravailAujourdhuiS = 42; })}, true, true},
      {"état", {avec([](Agent& b) { b.Etat = etats::Attend; })}, false, false},
      {"état et compteur", {avec([](Agent& b) { b.Etat = etats::Attend, b.TravailAujourdhuiS = 3; })}, false, false},
      // Below the millisecond a date encodes alike: the list published is the same.
      {"date sous la milliseconde", {avec([](Agent& b) { b.Depuis = b.Depuis + std::chrono::microseconds(3); })},
       true, false},
      {"longueur", {a, a}, false, false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(memesAgents({a}, c.apres), c.memes) << c.cas;
    EXPECT_EQ(memesSaufTravail({a}, c.apres), c.enregistrementsEgaux) << c.cas;
  }
  EXPECT_TRUE(memesAgents({}, {}));
}

TEST(LireInfos, GardeLesEntreesLisiblesEtIgnoreLeReste) {
  const auto infos = LireInfos(
      R"({"tovani-mivo-1":{"Tache":"menu","avancement":40,"todo":[{"id":"1","texte":"a","fait":true}],)"
      R"("pause":true,"travailS":12,"jour":"2025-3-7","etatHook":"question","sessionClaude":"abc"},)"
      R"("tovani-mivo-2":{"travailS":"beaucoup"},"tovani-mivo-3":{}})");
  // The two are mivo-1 and mivo-3: a text in travailS drops the whole mivo-2 entry but not its
  // neighbours, and an empty object is kept with default values.
  ASSERT_EQ(infos.size(), 2u);
  const auto& i = infos.at("tovani-mivo-1");
  EXPECT_EQ(i.Tache, "menu");
  EXPECT_EQ(i.Avancement, 40);
  ASSERT_EQ(i.Todo.size(), 1u);
  EXPECT_TRUE(i.Todo[0].Fait);
  EXPECT_TRUE(i.Pause);
  EXPECT_EQ(i.TravailS, 12);
  EXPECT_EQ(i.EtatHook, etats::Question);
  EXPECT_EQ(i.SessionClaude, "abc");
  EXPECT_TRUE(infos.contains("tovani-mivo-3"));
  // A cut document and a valid one whose root is not an object end alike, with an empty map and no
  // exception.
  for (const char* casse : {"", "{", "[1,2]", "null", "\"texte\""}) EXPECT_TRUE(LireInfos(casse).empty()) << casse;
}

TEST(LireLimites, ParCompte) {
  const auto l = LireLimites(R"({"mivo":{"utilisePct":43,"cinqHeuresPct":43},"pro":{"utilisePct":"x"}})");
  // "pro" is dropped because its percentage is a text; "mivo" beside it is kept.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l.at("mivo").UtilisePct, 43);
}

}  // namespace
}  // namespace tovani::agents::detail
