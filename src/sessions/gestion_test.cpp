/*
 * Exercises the session manager in two ways: with real shell programs in pseudo-terminals, and
 * with a fake console handed to it through Lancer. Both kinds share one fixture, which shortens
 * the manager's waits and records each session end that SurFin reports. Programs and the manager's
 * tasks run on their own threads, so tests poll for a screen text or an end before they check
 * anything that depends on it. Real programs print "pret" once their terminal mode is set, and
 * input is sent after that. The fake blocks its reads until a test or a close releases it and logs
 * each write, which makes order, spacing and refusals exact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "sessions/sessions.h"

namespace tovani::sessions {
namespace {

using Horloge = std::chrono::steady_clock;

// Polls until cond holds; the limit only keeps a broken build from hanging.
template <class F>
bool attendreQue(F&& cond) {
  auto fin = Horloge::now() + std::chrono::seconds(10);
  while (!cond()) {
    // The deadline is looked at only after cond has failed, so a condition that is already true
    // passes without sleeping.
    if (Horloge::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Base of both test families. SurFin can run on a thread of the manager, so finies is touched only
// under mu.
struct Fixture : testing::Test {
  std::mutex mu;
  std::vector<std::string> finies;
  Gestion g;  // last: its sessions end, and call SurFin, before the rest goes

  Fixture() {
    // In field order: 300 ms for Fermer, 5 ms between paste and Enter, 20 ms of drain after an
    // exit, 1 ms between keys. The write and turn bounds keep their defaults of 10 s and 30 s.
    g.delais = Delais{std::chrono::milliseconds(300), std::chrono::milliseconds(5),
                      std::chrono::milliseconds(20), std::chrono::milliseconds(1)};
    g.SurFin = [this](const std::string& nom) {
      std::lock_guard v(mu);
      finies.push_back(nom);
    };
  }
  // Returns a copy, so callers compare it without holding mu while another end is being recorded.
  std::vector<std::string> fins() {
    std::lock_guard v(mu);
    return finies;
  }
  // A missing session yields a marker instead of an exception, so a failed comparison shows what
  // happened.
  std::string ecran(const std::string& nom) { return g.Ecran(nom).value_or("<absente>"); }
  bool ecranContient(const std::string& nom, std::string_view motif) {
    return attendreQue([&] { return ecran(nom).find(motif) != std::string::npos; });
  }
  // ASSERT_TRUE needs a function returning void. When it fails it leaves this helper only, and the
  // calling test goes on.
  void ouvrir(const std::string& nom, std::vector<std::string> commande, int colonnes = 80, int lignes = 24) {
    auto r = g.Ouvrir(nom, std::move(commande), "", {}, colonnes, lignes);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
};

// A zombie counts as dead: its /proc entry remains until its parent reaps it, though it no longer
// runs.
bool vivant(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string ligne;
  if (!std::getline(f, ligne)) return false;
  // The command name sits in parentheses and may itself hold spaces or ")", so the last ")" is the
  // reliable mark. In "42 (sh) S 1" it is at index 6 and the state letter at 8.
  auto p = ligne.rfind(')');
  return p != std::string::npos && ligne.size() > p + 2 && ligne[p + 2] != 'Z';
}

using Reel = Fixture;

TEST_F(Reel, TailleParDefautEcranVideEtSortieDuProgramme) {
  // One zero dimension is enough to drop both: the 30 rows asked for are ignored too, and the
  // session gets 160 by 48.
  ouvrir("a", {"cat"}, 0, 30);
  auto s = g.Sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Nom, "a");
  EXPECT_EQ(s[0].Colonnes, 160);
  EXPECT_EQ(s[0].Lignes, 48);
  EXPECT_EQ(ecran("a"), std::string(48, '\n'));
  auto grille = g.GrilleDe("a");
  ASSERT_TRUE(grille);
  EXPECT_EQ(grille->Rangs.size(), 48u);
  for (const auto& r : grille->Rangs) EXPECT_TRUE(r.empty());
  EXPECT_TRUE(g.Ecrire("a", "bonjour\r"));
  // The line shows twice: once as the terminal's echo of the input, once as printed by cat. The
  // terminal turns the carriage return into the line feed cat waits for.
  EXPECT_TRUE(ecranContient("a", "bonjour\nbonjour\n"));
  EXPECT_FALSE(g.Ecrire("b", "x"));
  EXPECT_FALSE(g.Ecran("b"));
  EXPECT_FALSE(g.GrilleDe("b"));
}

TEST_F(Reel, UnNomOuvertEstRefusePuisReutilisableApresLaFin) {
  ouvrir("a", {"sh", "-c", "read x"});
  auto r = g.Ouvrir("a", {"cat"}, "", {}, 80, 24);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "session déjà ouverte : a");
  EXPECT_TRUE(g.Ecrire("a", "\r"));
  // Waits on SurFin and not on Existe, so the next check proves that the name is already gone when
  // the end is reported.
  ASSERT_TRUE(attendreQue([&] { return !fins().empty(); }));
  EXPECT_FALSE(g.Existe("a"));
  EXPECT_EQ(fins(), std::vector<std::string>{"a"});
  ouvrir("a", {"cat"});
  EXPECT_TRUE(g.Existe("a"));
}

TEST_F(Reel, UnProgrammeIntrouvableNEnregistreRien) {
  auto r = g.Ouvrir("x", {"pas-un-programme-tovani"}, "", {}, 80, 24);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "programme introuvable : pas-un-programme-tovani");
  EXPECT_FALSE(g.Existe("x"));
  // The failed launch must not leave the name reserved, or this second opening would be refused.
  ouvrir("x", {"cat"});
}

TEST_F(Reel, TouchesDansLesDeuxModesDuCurseur) {
  // cat -v shows every byte it receives.
  ouvrir("n", {"sh", "-c", "stty raw -echo; printf pret; cat -vT"});
  // The printf turns on application cursor mode, in which Down is sent as ESC O B instead of ESC [
  // B. Raw mode keeps the terminal from turning C-c into a signal, so cat receives it as a byte.
  ouvrir("app", {"sh", "-c", "printf '\\033[?1h'; stty raw -echo; printf pret; cat -vT"});
  ASSERT_TRUE(ecranContient("n", "pret"));
  ASSERT_TRUE(ecranContient("app", "pret"));
  for (const auto& nom : {"n", "app"}) EXPECT_TRUE(g.Touches(nom, {"Down", "Enter", "é", "C-c", "Tab"}));
  // "é" is the bytes C3 A9, which cat -v prints as M-C and M-). Enter is ^M, and -T makes the tab
  // visible as ^I.
  EXPECT_TRUE(ecranContient("n", "pret^[[B^MM-CM-)^C^I")) << ecran("n");
  EXPECT_TRUE(ecranContient("app", "pret^[OB^MM-CM-)^C^I"));
  EXPECT_FALSE(g.Touches("aucune", {"Enter"}));
}

// A program that stops reading its terminal: a big paste blocks, and the
// writer in line behind it too; both end at the first bound.
TEST_F(Reel, UnCollageBloqueFinitALArretALEcheanceOuALaFermeture) {
  enum class Fin { Arret, Echeance, Fermeture };
  for (Fin fin : {Fin::Arret, Fin::Echeance, Fin::Fermeture}) {
    SCOPED_TRACE(static_cast<int>(fin));
    // Only the cause under test may end the write quickly. The other bounds are set to 60 s, well
    // past the 5 s allowed below, so they cannot be what makes a round pass.
    g.delais.ecriture = fin == Fin::Echeance ? std::chrono::milliseconds(200) : std::chrono::milliseconds(60000);
    g.delais.tour = std::chrono::milliseconds(60000);
    ouvrir("a", {"sh", "-c", "stty raw -echo; printf pret; exec sleep 100000"});
    ASSERT_TRUE(ecranContient("a", "pret"));
    std::stop_source source;
    // 40 KiB is more than the terminal accepts while nothing reads it, so the write has to wait.
    const std::string gros(40 * 1024, 'x');
    auto premier = std::async(std::launch::async, [&] { return g.Coller("a", gros, true, source.get_token()); });
    // Still pending after 100 ms means the paste is blocked and holds the line. The second writer
    // is started only then, so it is sure to queue behind it.
    ASSERT_EQ(premier.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    auto second = std::async(std::launch::async, [&] { return g.Touches("a", {"Enter"}, source.get_token()); });
    if (fin == Fin::Arret) source.request_stop();
    if (fin == Fin::Fermeture) g.Fermer("a");
    ASSERT_EQ(premier.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(premier.get());
    if (fin == Fin::Echeance) source.request_stop();  // the second then waits no more than the first
    ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(second.get());
    g.Fermer("a");
    // The next round opens "a" again, so the name must be free first.
    ASSERT_TRUE(attendreQue([&] { return !g.Existe("a"); }));
  }
}

TEST_F(Reel, CollerEnveloppeEtNormalise) {
  ouvrir("a", {"sh", "-c", "stty raw -echo; printf pret; cat -v"});
  ASSERT_TRUE(ecranContient("a", "pret"));
  // The text holds "e" plus a combining accent, which must arrive composed as C3 A9, and an
  // end-of-paste sequence, which must be dropped or the program would take the rest as typed
  // input.
  EXPECT_TRUE(g.Coller("a", "e\xCC\x81\x1b[201~!", true));
  EXPECT_TRUE(ecranContient("a", "pret^[[200~M-CM-)!^[[201~^M"));
  EXPECT_FALSE(g.Coller("aucune", "x", false));
}

TEST_F(Reel, LeTerminalRepondAuxQuestionsDuProgramme) {
  // Moves the cursor to row 3, column 5, then asks for its position. The emulator's answer goes to
  // the program's input, where cat -v makes it visible.
  ouvrir("a", {"sh", "-c", "stty raw -echo; printf '\\033[3;5H\\033[6n'; cat -v"});
  EXPECT_TRUE(ecranContient("a", "^[[3;5R"));
}

TEST_F(Reel, RedimensionnerAtteintLeProgramme) {
  // stty prints rows before columns, so 80 by 24 reads "24 80". The read between the two calls
  // holds the second one back until the resize is done.
  ouvrir("a", {"sh", "-c", "stty size; read x; stty size; read y"});
  ASSERT_TRUE(ecranContient("a", "24 80"));
  auto avant = g.Changements("a");
  EXPECT_TRUE(g.Redimensionner("a", 100, 30));
  EXPECT_GT(g.Changements("a"), avant);
  EXPECT_TRUE(g.Ecrire("a", "\r"));
  EXPECT_TRUE(ecranContient("a", "30 100"));
  EXPECT_EQ(g.Sessions()[0].Colonnes, 100);
  EXPECT_EQ(g.Sessions()[0].Lignes, 30);
  EXPECT_EQ(g.GrilleDe("a")->Colonnes, 100);
}

TEST_F(Reel, UnCaractereCoupeParLaSortieNApparaitQuEntier) {
  // The octal bytes 342 202 254 are the three bytes of "€", cut after the second. Echo is off so
  // that the Enter that releases the rest does not put a line break between them.
  ouvrir("a", {"sh", "-c", "stty -echo; printf 'a\\342\\202'; read x; printf '\\254b'; read y"});
  ASSERT_TRUE(ecranContient("a", "a"));
  EXPECT_EQ(ecran("a").find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_TRUE(g.Ecrire("a", "\r"));
  EXPECT_TRUE(ecranContient("a", "a€b")) << ecran("a");
  EXPECT_EQ(ecran("a").find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(Reel, TitreEtChangementsDansLesListes) {
  ouvrir("a", {"sh", "-c", "printf '\\033]0;Claude Code\\007'; cat"});
  ouvrir("b", {"cat"});
  ASSERT_TRUE(attendreQue([&] { return g.Sessions()[0].Titre == "Claude Code"; }));
  auto s = g.Sessions();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Nom, "a");
  EXPECT_EQ(s[1].Nom, "b");

  std::uint64_t v1 = 0, v2 = 0;
  std::string t1 = g.Ecran("b", &v1).value();
  // Nothing is printed between the two reads, so both must give the same count and the same text.
  // Callers rely on this to skip screens they have already seen.
  std::string t2 = g.Ecran("b", &v2).value();
  EXPECT_EQ(v1, v2);
  EXPECT_EQ(t1, t2);
  const std::string avant = g.GrilleJSON("b").value();
  EXPECT_TRUE(g.Ecrire("b", "x"));
  ASSERT_TRUE(ecranContient("b", "x"));
  g.Ecran("b", &v2);
  EXPECT_GT(v2, v1);
  EXPECT_EQ(g.Changements("b"), v2);
  EXPECT_FALSE(g.Changements("c"));
  // The encoded grid follows the screen as the text does.
  EXPECT_NE(g.GrilleJSON("b"), avant);
  EXPECT_EQ(g.GrilleJSON("b"), JSON(*g.GrilleDe("b")));
  EXPECT_FALSE(g.GrilleJSON("c"));
}

TEST_F(Reel, LesPetitsEnfantsMeurentAvecLaSession) {
  // The first sleep stays in the shell's process group. setsid gives the second a session of its
  // own, so a signal to that group alone would miss it.
  ouvrir("a", {"sh", "-c", "sleep 300 & echo p=$!; setsid sleep 301 & echo q=$!; wait"});
  ASSERT_TRUE(ecranContient("a", "q="));
  std::string e = ecran("a");
  pid_t p = std::stoi(e.substr(e.find("p=") + 2)), q = std::stoi(e.substr(e.find("q=") + 2));
  ASSERT_TRUE(vivant(p));
  ASSERT_TRUE(vivant(q));
  g.Fermer("a");
  EXPECT_FALSE(g.Existe("a"));
  EXPECT_TRUE(attendreQue([&] { return !vivant(p) && !vivant(q); }));
  EXPECT_TRUE(attendreQue([&] { return !fins().empty(); }));
  EXPECT_EQ(fins(), std::vector<std::string>{"a"});
}

TEST(Gestion, SurFinUneSeuleFoisQuelQueSoitLeChemin) {
  // Declared outside the block because the manager's destructor may still report ends, and the
  // counter must outlive it.
  std::atomic<int> fins = 0;
  {
    Gestion g;
    g.delais.vidange = std::chrono::milliseconds(20);
    g.SurFin = [&](const std::string&) { ++fins; };
    // One session for each way to end: its program exits, Fermer closes it by name, FermerTout
    // closes what is left.
    ASSERT_TRUE(g.Ouvrir("fin", {"sh", "-c", "echo au revoir"}, "", {}, 80, 24));
    ASSERT_TRUE(g.Ouvrir("fermee", {"cat"}, "", {}, 80, 24));
    ASSERT_TRUE(g.Ouvrir("tout", {"cat"}, "", {}, 80, 24));
    ASSERT_TRUE(attendreQue([&] { return !g.Existe("fin"); }));
    g.Fermer("fermee");
    g.FermerTout();
    EXPECT_TRUE(g.Sessions().empty());
  }  // every reader and waiter joined here
  EXPECT_EQ(fins, 3);
}

// A console under the test's control.
struct Faux {
  std::mutex mu;
  std::condition_variable cv;
  bool liberee = false;      // Read and Attendre end
  bool ignoreKill = false;   // Fermer does not end them
  bool fermee = false;
  bool refuseTaille = false;
  // sorties counts returns from the blocking calls. One session makes two, its Read and its
  // Attendre.
  int fermetures = 0, redimensions = 0, sorties = 0;
  std::vector<std::pair<std::string, Horloge::time_point>> ecrits;

  void liberer() {
    std::lock_guard v(mu);
    liberee = true;
    cv.notify_all();
  }
  std::vector<std::string> octets() {
    std::lock_guard v(mu);
    std::vector<std::string> o;
    for (auto& [s, t] : ecrits) o.push_back(s);
    return o;
  }

  struct Con : console::Console {
    std::shared_ptr<Faux> f;
    explicit Con(std::shared_ptr<Faux> x) : f(std::move(x)) {}
    void bloquer() {
      std::unique_lock v(f->mu);
      // A close normally wakes both calls. With ignoreKill set, only liberer does, which imitates
      // a program that survives its kill.
      f->cv.wait(v, [&] { return f->liberee || (f->fermee && !f->ignoreKill); });
      ++f->sorties;
    }
    Resultat<int> Attendre() override {
      bloquer();
      return 0;
    }
    Resultat<> Fermer() override {
      std::lock_guard v(f->mu);
      f->fermee = true;
      ++f->fermetures;
      f->cv.notify_all();
      return {};
    }
    int Pid() const override { return 0; }
    // Gives no output: it blocks, then fails, so the screen of a fake session stays blank.
    Resultat<std::size_t> Read(std::span<char>) override {
      bloquer();
      return echec("fin");
    }
    Resultat<> Redimensionner(int, int) override {
      std::lock_guard v(f->mu);
      ++f->redimensions;
      if (f->refuseTaille) return echec("refusé");
      return {};
    }
    // Takes all the bytes at once and ignores the bound, so one logged entry is exactly one write
    // by the manager.
    Resultat<std::size_t> Write(std::string_view o, const console::Borne&) override {
      std::lock_guard v(f->mu);
      f->ecrits.emplace_back(std::string(o), Horloge::now());
      return o.size();
    }
  };
};

struct AvecFaux : Fixture {
  std::shared_ptr<Faux> f = std::make_shared<Faux>();
  AvecFaux() {
    // The launcher holds its own reference to the fake, and sessions opened through it share that
    // one log.
    g.Lancer = [f = f](const console::Programme&) -> Resultat<std::unique_ptr<console::Console>> {
      return std::make_unique<Faux::Con>(f);
    };
  }
  // Runs before the base fixture destroys g, whose destructor joins the session tasks. With
  // ignoreKill set, those tasks would otherwise stay blocked and the join would not return.
  ~AvecFaux() override { f->liberer(); }
};

TEST_F(AvecFaux, UnProgrammeQuiIgnoreLeKillNeGardePasSonNom) {
  f->ignoreKill = true;
  ouvrir("a", {"x"});
  auto debut = Horloge::now();
  g.Fermer("a");
  // The kill has no effect, so Fermer must wait its full 300 ms before it gives up and drops the
  // session.
  EXPECT_GE(Horloge::now() - debut, g.delais.fermeture);
  EXPECT_TRUE(g.Sessions().empty());
  EXPECT_EQ(fins(), std::vector<std::string>{"a"});
  EXPECT_EQ(f->fermetures, 1);

  // The name is free again; the old session's tasks, ending late, must not
  // remove the new one.
  auto suivant = std::make_shared<Faux>();
  g.Lancer = [suivant](const console::Programme&) -> Resultat<std::unique_ptr<console::Console>> {
    return std::make_unique<Faux::Con>(suivant);
  };
  ouvrir("a", {"x"});
  f->liberer();
  ASSERT_TRUE(attendreQue([&] {
    std::lock_guard v(f->mu);
    // Two returns mean that both the reader and the waiter of the old session have been released.
    return f->sorties == 2;
  }));
  // 60 ms, three times the drain delay, gives the old tasks time to finish and to do any removal
  // they might wrongly attempt.
  std::this_thread::sleep_for(g.delais.vidange * 3);
  EXPECT_TRUE(g.Existe("a"));
  EXPECT_EQ(fins(), std::vector<std::string>{"a"});
  suivant->liberer();
  EXPECT_TRUE(attendreQue([&] { return fins().size() == 2; }));
}

TEST_F(AvecFaux, DeuxOuvertureDuMemeNomNeSEnregistrentPasToutesDeux) {
  std::promise<void> entre, sortir;
  auto sortie = sortir.get_future().share();
  std::atomic<int> lancements = 0;
  g.Lancer = [&](const console::Programme&) -> Resultat<std::unique_ptr<console::Console>> {
    // Only the first launch is held and made to fail. Setting the promise a second time would
    // throw.
    if (++lancements == 1) {
      entre.set_value();
      sortie.wait();
      return echec("lancement raté");
    }
    return std::make_unique<Faux::Con>(f);
  };
  auto premier = std::async(std::launch::async, [&] { return g.Ouvrir("a", {"x"}, "", {}, 80, 24); });
  // Past this point the first opening is inside the launcher, so the second surely meets a name
  // that is reserved but not yet live.
  entre.get_future().wait();
  // Reserved, yet invisible.
  auto second = g.Ouvrir("a", {"x"}, "", {}, 80, 24);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "session déjà ouverte : a");
  EXPECT_FALSE(g.Existe("a"));
  EXPECT_TRUE(g.Sessions().empty());
  EXPECT_FALSE(g.Ecran("a"));
  EXPECT_FALSE(g.GrilleDe("a"));
  sortir.set_value();
  auto r = premier.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "lancement raté");
  // A failed launch gives the name back.
  ouvrir("a", {"x"});
  // The failed launch and the last one. The refused opening never reached the launcher.
  EXPECT_EQ(lancements, 2);
}

TEST_F(AvecFaux, TouchesEnOrdreEspaceesEtArreteesALaPremiereInconnue) {
  // Raised from 1 ms so that the gap between two keys can be measured.
  g.delais.entreTouches = std::chrono::milliseconds(30);
  ouvrir("a", {"x"});
  EXPECT_TRUE(g.Touches("a", {"Down", "Enter"}));
  EXPECT_FALSE(g.Touches("a", {"ab"}));
  EXPECT_FALSE(g.Touches("a", {"F1"}));
  // Keys go out as the list is read: "Up" is already written when "F1" is found unknown, and
  // "Enter" is never sent. The empty list below succeeds without a write.
  EXPECT_FALSE(g.Touches("a", {"Up", "F1", "Enter"}));
  EXPECT_TRUE(g.Touches("a", {}));
  EXPECT_EQ(f->octets(), (std::vector<std::string>{"\x1b[B", "\r", "\x1b[A"}));
  std::lock_guard v(f->mu);
  EXPECT_GE(f->ecrits[1].second - f->ecrits[0].second, g.delais.entreTouches);
}

TEST_F(AvecFaux, CollerEcritUneFoisPuisEntree) {
  ouvrir("a", {"x"});
  EXPECT_TRUE(g.Coller("a", "un\r\ndeux", true));
  EXPECT_TRUE(g.Coller("a", "", true));
  EXPECT_TRUE(g.Coller("a", "", false));
  // Three writes for three calls: the first gives the wrapped text, its CR LF reduced to LF, then
  // Enter. The empty text with Enter gives a lone carriage return with no empty wrapper, and
  // without Enter it writes nothing.
  EXPECT_EQ(f->octets(), (std::vector<std::string>{"\x1b[200~un\ndeux\x1b[201~", "\r", "\r"}));
}

// Pastes sent together land whole, each followed by its Enter; with places
// taken in order, in that order whatever the threads do.
TEST_F(AvecFaux, LesCollagesDUneSessionNeSeMelentPas) {
  ouvrir("a", {"x"});
  constexpr int n = 8;
  auto texte = [](int i) { return std::string(1000, static_cast<char>('A' + i)); };
  auto attendu = [&](int i) { return "\x1b[200~" + texte(i) + "\x1b[201~"; };

  std::vector<std::thread> fils;
  for (int i = 0; i < n; ++i) fils.emplace_back([&, i] { EXPECT_TRUE(g.Coller("a", texte(i), true)); });
  for (auto& t : fils) t.join();
  auto o = f->octets();
  ASSERT_EQ(o.size(), 2u * n);
  std::set<std::string> vus;
  for (std::size_t i = 0; i < o.size(); i += 2) {
    EXPECT_EQ(o[i + 1], "\r") << i;
    // Eight distinct texts in eight slots prove that none was lost or doubled. Their order is left
    // free here.
    vus.insert(o[i]);
  }
  EXPECT_EQ(vus.size(), static_cast<std::size_t>(n));

  {
    // The lock ends with this block, as the writers started below need it to log.
    std::lock_guard v(f->mu);
    f->ecrits.clear();
  }
  std::vector<Tour> tours;
  for (int i = 0; i < n; ++i) tours.push_back(g.PrendreTour("a"));
  fils.clear();
  // Started last to first: the places, not the threads, set the order.
  for (int i = n - 1; i >= 0; --i) {
    // The place moves into the thread that waits for it and is given back when the closure is
    // destroyed, which lets the next one go. Thread 7 starts first and still writes last.
    fils.emplace_back([&, i, t = std::move(tours[static_cast<std::size_t>(i)])]() mutable {
      EXPECT_TRUE(g.AttendreTour(t));
      EXPECT_TRUE(g.Coller("a", texte(i), true));  // this thread's place: no queuing again
    });
  }
  for (auto& t : fils) t.join();
  o = f->octets();
  ASSERT_EQ(o.size(), 2u * n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(o[2 * static_cast<std::size_t>(i)], attendu(i)) << i;
    EXPECT_EQ(o[2 * static_cast<std::size_t>(i) + 1], "\r") << i;
  }
  // A place given back unused, or after its session ended, holds no one up.
  { Tour inutile = g.PrendreTour("a"); }
  // If the unused place still held the line, this call would wait for its turn up to the 30 s
  // bound and fail.
  EXPECT_TRUE(g.Touches("a", {"Up"}));
  Tour vide = g.PrendreTour("aucune");
  EXPECT_FALSE(g.AttendreTour(vide));
}

TEST_F(AvecFaux, RedimensionnerDansSesBornes) {
  ouvrir("a", {"x"});
  struct Cas {
    int colonnes, lignes;
    bool ok;
  };
  // Each refused size is one step outside a single limit; the two accepted ones are the limits
  // themselves, 10 by 3 and 1000 by 500. Only those two reach the console.
  const Cas cas[] = {{9, 24, false}, {80, 2, false}, {1001, 24, false}, {80, 501, false}, {10, 3, true}, {1000, 500, true}};
  for (const auto& c : cas) EXPECT_EQ(g.Redimensionner("a", c.colonnes, c.lignes), c.ok) << c.colonnes << "x" << c.lignes;
  EXPECT_EQ(f->redimensions, 2);
  EXPECT_TRUE(g.Redimensionner("a", 1000, 500));  // unchanged: the console is not asked
  EXPECT_EQ(f->redimensions, 2);
  f->refuseTaille = true;
  EXPECT_FALSE(g.Redimensionner("a", 80, 24));
  // After a refusal by the console, the listing and the grid must both keep the old size, or they
  // would disagree with what the program sees.
  EXPECT_EQ(g.Sessions()[0].Colonnes, 1000);
  EXPECT_EQ(g.GrilleDe("a")->Lignes, 500);
  EXPECT_FALSE(g.Redimensionner("b", 80, 24));
}

}  // namespace
}  // namespace tovani::sessions
