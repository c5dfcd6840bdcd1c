// The built tool, run as Claude Code and the agents run it, against a fake
// host on 127.0.0.1.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "essai.h"
#include "outil.h"

namespace tovani::outil {
namespace {

using namespace std::chrono_literals;
using essai::Reglage;
using essai::Sortie;

// Far above the 0.5 s and 2 s limits, below the 11 s of ordinary commands.
constexpr auto borneCourte = 8s;
// decrire writes this token to the description file; the tests then expect it in the authorization
// header and nowhere in the error output.
constexpr std::string_view jeton = "jeton-secret-0123";
// The help text must end with these three usage lines, which carry no description.
constexpr std::string_view finAide = "\n\ntovani hook <evenement>\ntovani code\ntovani installer-hooks [--ecrire]\n";

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. quoi must not be empty, since an empty pattern matches at every position.
std::string remplacer(std::string s, std::string_view quoi, std::string_view par) {
  for (auto p = s.find(quoi); p != std::string::npos; p = s.find(quoi, p + par.size())) s.replace(p, quoi.size(), par);
  return s;
}

// GoogleTest builds a new fixture for each test, so folders, environment and description file are
// not shared between tests.
class Outil : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may be reached through a link, while the tool reports its current
    // folder resolved. canonical gives the expected paths the same form.
    maison = fs::canonical(tmp.Chemin()) / "maison";
    travail = fs::canonical(tmp.Chemin()) / "travail";
    fs::create_directories(maison);
    fs::create_directories(travail);
    // The tool sees these variables and no others, so the settings of whoever runs the tests
    // cannot change a result. TOVANI_LOCAL names a file that does not exist until decrire writes
    // it, so a test that skips decrire runs without a host.
    env = {{"PATH", std::getenv("PATH")}, {"HOME", maison.string()}, {"TOVANI_LOCAL", (tmp.Chemin() / "hote-local.json").string()}};
  }

  void decrire(int port) { ecrire(tmp.Chemin() / "hote-local.json", fmt::format(R"({{"port":{},"jeton":"{}"}})", port, jeton)); }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the tool starts. Binary mode keeps the bytes as given.
  static void ecrire(const fs::path& p, std::string_view texte) { std::ofstream(p, std::ios::binary) << texte; }

  // An empty entree closes the tool's input at once. A run longer than borne is killed and comes
  // back with fini false.
  Sortie lancer(std::vector<std::string> args, std::string entree = "", std::chrono::seconds borne = 60s) {
    return essai::Lancer({std::move(args), env, std::move(entree), travail, borne});
  }

  essai::Dossier tmp;
  fs::path maison, travail;
  std::map<std::string, std::string> env;
};

// One command line with the exact body it must produce. Bodies are compared as text, so the order
// of the members counts as well as their values.
struct CasRequete {
  std::vector<std::string> arguments;
  std::string entree;
  std::string corps;  // $D: the working folder, $M: the home folder
};

// Every command's request, member by member, as the host receives it.
TEST_F(Outil, ChaqueCommandeEnvoieSaRequete) {
  // The three members Commune fills in, for commands that keep them all. The values match the
  // variables set after the table.
  const std::string A = R"("agent":"tovani-mivo-1","config":"/p/.claude","dossier":"$D")";
  // "definir" puts each argument on its own line, so "a b" and "c" give "a b\nc", while "ajouter"
  // joins its words with spaces. "fait deux" sends no number because "deux" is none. For
  // "demander" the last "--choix" wins, and a "--delai" with no value after it stays in the text.
  // "statut" carries neither agent nor folder, and "envoyer" carries only the path.
  const CasRequete cas[] = {
      {{"todo"}, "", R"({"commande":"todo",)" + A + R"(,"action":"liste"})"},
      {{"todo", "definir", "a b", "c"}, "", R"({"commande":"todo",)" + A + R"(,"texte":"a b\nc","action":"definir"})"},
      {{"todo", "fait", "deux"}, "", R"({"commande":"todo",)" + A + R"(,"action":"fait"})"},
      {{"todo", "fait", "2", "x"}, "", R"({"commande":"todo",)" + A + R"(,"action":"fait","numero":2})"},
      {{"todo", "encours", "3"}, "", R"({"commande":"todo",)" + A + R"(,"action":"encours","numero":3})"},
      {{"todo", "ajouter", "faire", "le", "café"}, "", R"({"commande":"todo",)" + A + R"(,"texte":"faire le café","action":"ajouter"})"},
      {{"todo", "vider"}, "", R"({"commande":"todo",)" + A + R"(,"action":"vider"})"},
      {{"etat", "Compilation", "--pct", "40", "en", "cours"}, "", R"({"commande":"etat",)" + A + R"(,"texte":"Compilation en cours","pct":40})"},
      // Only the first "--pct" with a value is taken, even when it is no number.
      {{"etat", "--pct", "beaucoup", "fin", "--pct", "7"}, "", R"({"commande":"etat",)" + A + R"(,"texte":"fin --pct 7"})"},
      {{"etat", "presque", "--pct"}, "", R"({"commande":"etat",)" + A + R"(,"texte":"presque --pct"})"},
      {{"demander", "Quelle", "base ?", "--choix", "Postgres|SQLite", "--delai", "3"}, "",
       R"({"commande":"demander","hook":"Postgres|SQLite",)" + A + R"(,"texte":"Quelle base ?","numero":3})"},
      {{"demander", "--choix", "A|B", "--choix", "C|D", "q", "--delai"}, "",
       R"({"commande":"demander","hook":"C|D",)" + A + R"(,"texte":"q --delai"})"},
      {{"demander", "q", "--delai", "60", "--delai", "bientôt"}, "", R"({"commande":"demander",)" + A + R"(,"texte":"q","numero":60})"},
      // 0 cannot travel (it reads as absent, 540 s): the host's clamp of it is sent.
      {{"demander", "q", "--delai", "0"}, "", R"({"commande":"demander",)" + A + R"(,"texte":"q","numero":0})"},
      {{"notif", "Build", "fini"}, "", R"({"commande":"notif",)" + A + R"(,"texte":"Build fini"})"},
      {{"dire", "tovani-mivo-2", "le", "fichier", "est", "prêt"}, "",
       R"({"commande":"dire",)" + A + R"(,"texte":"le fichier est prêt","action":"tovani-mivo-2"})"},
      {{"nouveau", "pro", "~/projet", "corrige", "les", "tests"}, "",
       R"({"commande":"nouveau","agent":"tovani-mivo-1","config":"/p/.claude","dossier":"$M/projet","texte":"corrige les tests","action":"pro"})"},
      {{"nouveau", "pro"}, "", R"({"commande":"nouveau",)" + A + R"(,"action":"pro"})"},
      {{"nouveau", "pro", "sous/../autre"}, "",
       R"({"commande":"nouveau","agent":"tovani-mivo-1","config":"/p/.claude","dossier":"$D/autre","action":"pro"})"},
      {{"contexte", "--json"}, "", R"({"commande":"contexte",)" + A + R"(,"action":"json"})"},
      {{"contexte", "court", "--json"}, "", R"({"commande":"contexte",)" + A + "}"},
      {{"agents"}, "", R"({"commande":"agents",)" + A + "}"},
      {{"code"}, "", R"({"commande":"code",)" + A + "}"},
      {{"lancer-agents"}, "", R"({"commande":"lancer-agents",)" + A + "}"},
      {{"hook", "Stop"}, R"({"hook_event_name":"Stop"})",
       R"({"commande":"hook","evenement":"Stop","hook":"{\"hook_event_name\":\"Stop\"}",)" + A + "}"},
      {{"statut", "--suite", "true"}, R"({"model":{}})", R"({"commande":"statut","hook":"{\"model\":{}}","config":"/p/.claude"})"},
      {{"envoyer", "note.txt"}, "", R"({"commande":"envoyer","texte":"$D/note.txt"})"},
  };
  env["TOVANI_AGENT"] = "tovani-mivo-1";
  env["CLAUDE_CONFIG_DIR"] = "/p/.claude";
  for (const auto& c : cas) {
    const std::string nom = c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : "");
    // A new host for each case keeps its request list down to this run. Its 200 answer is what
    // makes exit code 0 the expected result for every command here.
    essai::FauxHote hote({200, "réponse"});
    decrire(hote.Port());
    Sortie s = lancer(c.arguments, c.entree);
    // A killed run would make the checks below meaningless, so the test stops here.
    ASSERT_TRUE(s.fini) << nom;
    EXPECT_EQ(s.code, 0) << nom << "\n" << s.erreur;
    const auto recues = hote.Requetes();
    // Exactly one request is expected, and the count must be known before the first element is
    // used.
    ASSERT_EQ(recues.size(), 1u) << nom;
    const auto& r = recues[0];
    EXPECT_EQ(r.methode, "POST") << nom;
    EXPECT_EQ(r.chemin, "/local") << nom;
    // The fake host stores header names in lower case. at() throws when the header is missing,
    // which fails the test.
    EXPECT_EQ(r.entetes.at("authorization"), "Bearer " + std::string(jeton)) << nom;
    EXPECT_EQ(r.entetes.at("content-type"), "application/json") << nom;
    // The placeholders are filled in here because the folders are known only once the fixture
    // exists.
    EXPECT_EQ(r.corps, remplacer(remplacer(c.corps, "$D", travail.string()), "$M", maison.string())) << nom;
    EXPECT_EQ(s.erreur.find(jeton), std::string::npos) << nom;
  }
}

// Two spaces count as blank and the member is left out, while " tovani-a " is sent with its
// spaces: blankness is tested but nothing is trimmed. The folder is sent in both cases.
TEST_F(Outil, AgentEtProfilBlancsNeSontPasEnvoyes) {
  const std::pair<std::string, std::string> cas[] = {
      {"  ", R"({"commande":"agents","dossier":"$D"})"},
      {" tovani-a ", R"({"commande":"agents","agent":" tovani-a ","config":" tovani-a ","dossier":"$D"})"},
  };
  for (const auto& [valeur, attendu] : cas) {
    // Both variables get the same value, so one run checks the agent and the profile together.
    env["TOVANI_AGENT"] = valeur;
    env["CLAUDE_CONFIG_DIR"] = valeur;
    essai::FauxHote hote;
    decrire(hote.Port());
    lancer({"agents"});
    ASSERT_EQ(hote.Requetes().size(), 1u);
    EXPECT_EQ(hote.Requetes()[0].corps, remplacer(attendu, "$D", travail.string())) << "«" << valeur << "»";
  }
}

// A 200 answer goes to standard output with a line break, or prints nothing when empty. Other
// statuses go to standard error behind "Tovani : " with exit code 1, and an empty refusal gets a
// text of its own.
TEST_F(Outil, ReponseDeLHoteSelonSonStatut) {
  struct Cas {
    int statut;
    std::string reponse, sortie, erreur;
    int code;
  };
  const Cas cas[] = {
      {200, "État noté.", "État noté.\n", "", 0},
      {200, "", "", "", 0},
      {422, "TOVANI_AGENT absent : agent lancé hors de Tovani.", "", "Tovani : TOVANI_AGENT absent : agent lancé hors de Tovani.\n", 1},
      {400, "requête illisible", "", "Tovani : requête illisible\n", 1},
      {401, "", "", "Tovani : pas de réponse\n", 1},
  };
  for (const auto& c : cas) {
    essai::FauxHote hote({c.statut, c.reponse});
    decrire(hote.Port());
    // The same command runs in each case, so only the host's answer can change the outcome.
    Sortie s = lancer({"etat", "tâche"});
    EXPECT_EQ(s.sortie, c.sortie) << c.statut;
    EXPECT_EQ(s.erreur, c.erreur) << c.statut;
    EXPECT_EQ(s.code, c.code) << c.statut;
  }
}

// Three failures have three messages: no usable file at the path, a file whose content is not
// valid, and a valid file whose port refuses the connection. A folder in the file's place counts
// as no file, and port 0 as invalid content.
TEST_F(Outil, HoteAbsentOuFichierIllisible) {
  const fs::path fichier = tmp.Chemin() / "hote-local.json";
  const std::string pasLance = "Tovani : Tovani n'est pas lancé sur cet ordinateur\n";
  const std::string illisible = "Tovani : fichier du canal local illisible\n";
  struct Cas {
    std::string nom;
    // Runs just before its case rather than when the table is built, so each case sets the file up
    // from nothing.
    std::function<void()> preparer;
    std::string erreur;
  };
  const Cas cas[] = {
      {"sans fichier", [] {}, pasLance},
      {"dossier à la place", [&] { fs::create_directory(fichier); }, pasLance},
      {"pas du JSON", [&] { ecrire(fichier, "port=47801"); }, illisible},
      {"port 0", [&] { ecrire(fichier, R"({"port":0,"jeton":"x"})"); }, illisible},
      {"rien n'écoute", [&] { decrire(essai::PortLibre()); }, "Tovani : pas de réponse de l'hôte\n"},
  };
  for (const auto& c : cas) {
    std::error_code ec;
    // remove_all is needed because one case leaves a folder at this path. The error code form
    // accepts a path that is already gone.
    fs::remove_all(fichier, ec);
    c.preparer();
    Sortie s = lancer({"notif", "fini"});
    EXPECT_EQ(s.sortie, "") << c.nom;
    EXPECT_EQ(s.erreur, c.erreur) << c.nom;
    EXPECT_EQ(s.code, 1) << c.nom;
  }
}

// Usage goes to standard output, yet the exit code is 1. "dire" with a recipient and no message
// counts as incomplete too.
TEST_F(Outil, ArgumentsManquantsDonnentLUsageSansContacterLHote) {
  const std::pair<std::vector<std::string>, std::string> cas[] = {
      {{"dire"}, "tovani dire <agent|compte> \"message\"\n"},
      {{"dire", "tovani-mivo-2"}, "tovani dire <agent|compte> \"message\"\n"},
      {{"nouveau"}, "tovani nouveau <compte> [dossier] [\"<consigne>\"]\n"},
      {{"envoyer"}, "tovani envoyer <fichier>...\n"},
  };
  // One host serves the whole table, so the single check at the end proves that none of the runs
  // reached it.
  essai::FauxHote hote;
  decrire(hote.Port());
  for (const auto& [args, usage] : cas) {
    Sortie s = lancer(args);
    EXPECT_EQ(s.sortie, usage) << args.size();
    EXPECT_EQ(s.code, 1);
  }
  EXPECT_TRUE(hote.Requetes().empty());
}

TEST_F(Outil, AideEtCommandesInconnues) {
  essai::FauxHote hote;
  decrire(hote.Port());
  const std::pair<std::vector<std::string>, int> cas[] = {
      {{}, 0}, {{"aide"}, 0}, {{"help"}, 0}, {{"-h"}, 0}, {{"--help"}, 0}, {{"inconnue"}, 1}, {{"Todo"}, 1},
  };
  for (const auto& [args, code] : cas) {
    Sortie s = lancer(args);
    const std::string nom = args.empty() ? "(rien)" : args[0];
    EXPECT_EQ(s.code, code) << nom;
    EXPECT_TRUE(s.sortie.starts_with("Tovani : commandes pour les agents")) << nom;
    EXPECT_TRUE(s.sortie.ends_with(finAide)) << nom;
    // A command's description follows its usage on the next line, indented by four spaces.
    EXPECT_NE(s.sortie.find("\ntovani dire <agent|compte> \"message\"\n    Prévenir"), std::string::npos) << nom;
    // An unknown command is named on standard error; help alone says nothing there.
    EXPECT_EQ(s.erreur, code == 0 ? "" : "Commande inconnue : " + nom + "\n") << nom;
  }
  EXPECT_TRUE(hote.Requetes().empty());
}

// The JSON form lists ten commands, each with its usage and a text on when to use it. "tovani
// hook" closes the plain help but must not appear here.
TEST_F(Outil, AideJSONDonneLesDixCommandes) {
  Sortie s = lancer({"aide", "--json"});
  EXPECT_EQ(s.code, 0);
  auto doc = json::Document::Lire(s.sortie);
  // doc is used through its pointer below, so a parse failure has to end the test.
  ASSERT_TRUE(doc) << s.sortie;
  const json::Noeud liste = doc->Racine();
  ASSERT_TRUE(liste.EstListe());
  ASSERT_EQ(liste.Taille(), 10u);
  for (std::size_t i = 0; i < liste.Taille(); ++i) {
    EXPECT_TRUE(liste.Element(i).Membre("usage").Texte().starts_with("tovani ")) << i;
    EXPECT_FALSE(liste.Element(i).Membre("quand").Texte().empty()) << i;
  }
  EXPECT_EQ(s.sortie.find("tovani hook"), std::string::npos);
}

// Whatever the host does, Claude Code sees a silent success.
TEST_F(Outil, HookMuetEtReussiQuoiQueFasseLHote) {
  const fs::path fichier = tmp.Chemin() / "hote-local.json";
  // Declared outside the table so that a host made by a case stays alive while the tool runs.
  std::unique_ptr<essai::FauxHote> hote;
  // The first case finds no file to remove, which fs::remove accepts. The silent host reads the
  // request and keeps the connection open, so that run ends only through the tool's own 2 s limit.
  const std::pair<std::string, std::function<void()>> cas[] = {
      {"sans fichier", [&] { fs::remove(fichier); }},
      {"rien n'écoute", [&] { decrire(essai::PortLibre()); }},
      {"refus", [&] { hote = std::make_unique<essai::FauxHote>(Reglage{422, "Commande inconnue : hook"}); decrire(hote->Port()); }},
      {"hôte muet", [&] { hote = std::make_unique<essai::FauxHote>(Reglage{200, "", true}); decrire(hote->Port()); }},
  };
  for (const auto& [nom, preparer] : cas) {
    preparer();
    // A hook run under the ordinary 11 s limit would pass this 8 s bound and be killed, which the
    // check on fini then reports.
    Sortie s = lancer({"hook", "Stop"}, R"({"hook_event_name":"Stop"})", borneCourte);
    EXPECT_TRUE(s.fini) << nom;
    EXPECT_EQ(s.code, 0) << nom;
    EXPECT_EQ(s.sortie + s.erreur, "") << nom;
    // Stops the server and closes the connections it kept before the next case prepares its own.
    hote.reset();
  }
}

TEST_F(Outil, HookCoupeSonEntreeA4Mio) {
  essai::FauxHote hote;
  decrire(hote.Port());
  // 5 MiB go in and the tool keeps the first 4 MiB, that is 4,194,304 characters. The rest meets a
  // closed pipe, which the runner accepts.
  Sortie s = lancer({"hook", "PreToolUse"}, std::string(maxEntree + 1024 * 1024, 'a'));
  const auto recues = hote.Requetes();
  ASSERT_EQ(recues.size(), 1u);
  const auto& r = recues[0];
  // The body is decoded rather than compared as text, so the length is that of the member itself,
  // without JSON quoting.
  auto lu = json::Decoder<RequeteLocale>(r.corps);
  ASSERT_TRUE(lu) << lu.error().message;
  EXPECT_EQ(lu->Hook.size(), maxEntree);
  // A big body must go at once, not after a wait for "100 Continue".
  EXPECT_EQ(r.entetes.count("expect"), 0u);
}

// With no description file and no "--suite" there is nothing to contact and nothing to chain, so
// the run ends quietly with 0.
TEST_F(Outil, StatutSansHoteNAfficheRien) {
  Sortie s = lancer({"statut"}, R"({"model":{}})", borneCourte);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.sortie + s.erreur, "");
}

// No host is described here, so these cases also show that the chained command runs after a failed
// request.
TEST_F(Outil, StatutEnchaineLaCommandeDeLUtilisateur) {
  const fs::path faux = tmp.Chemin() / "faux-bash";
  ecrire(faux, "#!/bin/sh\necho \"faux shell: $*\"\n");
  // The script is started directly through its first line, which needs the execute permission.
  fs::permissions(faux, fs::perms::owner_all);
  // With this empty folder as PATH no bash can be found, which leads to /bin/sh. The command still
  // works because echo is built into the shell.
  const fs::path vide = tmp.Chemin() / "vide";
  fs::create_directory(vide);
  struct Cas {
    std::string nom;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> variables;
    std::string sortie;
    int code;
  };
  // "cat" must give this text back unchanged, with no line break added, since the chained command
  // reads the same data the host was sent.
  const std::string donnees = R"({"session_id":"s1","rate_limits":{}})";
  // The first "--suite" with a value wins, so "echo deux" never runs. One at the very end has no
  // value and is ignored, and the exit code 3 of the chained command becomes the tool's own.
  const Cas cas[] = {
      {"echo", {"statut", "--suite", "echo ok"}, {}, "ok\n", 0},
      {"mêmes données en entrée", {"statut", "--suite", "cat"}, {}, donnees, 0},
      {"code de sortie", {"statut", "--suite", "exit 3"}, {}, "", 3},
      {"première paire", {"statut", "x", "--suite", "echo un", "--suite", "echo deux"}, {}, "un\n", 0},
      {"--suite sans valeur", {"statut", "--suite"}, {}, "", 0},
      {"shell choisi", {"statut", "--suite", "echo ok"}, {{"CLAUDE_CODE_GIT_BASH_PATH", faux.string()}}, "faux shell: -c echo ok\n", 0},
      {"shell choisi absent", {"statut", "--suite", "echo ok"}, {{"CLAUDE_CODE_GIT_BASH_PATH", (tmp.Chemin() / "absent").string()}}, "ok\n", 0},
      {"ni bash ni PATH", {"statut", "--suite", "echo ok"}, {{"PATH", vide.string()}}, "ok\n", 0},
  };
  const auto base = env;
  for (const auto& c : cas) {
    // Starting again from the saved copy keeps one case's variables out of the next.
    env = base;
    for (const auto& [k, v] : c.variables) env[k] = v;
    Sortie s = lancer(c.arguments, donnees, borneCourte);
    EXPECT_TRUE(s.fini) << c.nom;
    EXPECT_EQ(s.sortie, c.sortie) << c.nom;
    EXPECT_EQ(s.code, c.code) << c.nom << "\n" << s.erreur;
  }
}

// The status line must show even when the host holds the request.
TEST_F(Outil, StatutNAttendPasUnHoteMuet) {
  essai::FauxHote hote({200, "", true});
  decrire(hote.Port());
  // The host never answers, so the tool drops the request at its 500 ms limit and then runs the
  // command.
  Sortie s = lancer({"statut", "--suite", "echo ok"}, "{}", borneCourte);
  EXPECT_TRUE(s.fini);
  EXPECT_EQ(s.sortie, "ok\n");
  // The request did reach the host, so the line was drawn after a real wait and not after a failed
  // connection.
  EXPECT_EQ(hote.Requetes().size(), 1u);
}

// Messages name the file as it was typed, "~/b.pdf", while the request carries its absolute path.
// The second file is still sent after the first is refused.
TEST_F(Outil, EnvoyerUneRequeteParFichier) {
  struct Cas {
    int statut;
    std::string reponse, sortie, erreur;
    int code;
  };
  const Cas cas[] = {
      {200, "Envoyé au téléphone : x", "Envoyé au téléphone : x\nEnvoyé au téléphone : x\n", "", 0},
      {422, "fichier introuvable", "", "a.txt : fichier introuvable\n~/b.pdf : fichier introuvable\n", 1},
  };
  for (const auto& c : cas) {
    essai::FauxHote hote({c.statut, c.reponse});
    decrire(hote.Port());
    // Neither file exists: when the host answers, the tool leaves checking them to it.
    Sortie s = lancer({"envoyer", "a.txt", "~/b.pdf"});
    EXPECT_EQ(s.sortie, c.sortie);
    EXPECT_EQ(s.erreur, c.erreur);
    EXPECT_EQ(s.code, c.code);
    const auto r = hote.Requetes();
    // Two files make two requests, in the order of the arguments.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].corps, R"({"commande":"envoyer","texte":")" + (travail / "a.txt").string() + R"("})");
    EXPECT_EQ(r[1].corps, R"({"commande":"envoyer","texte":")" + (maison / "b.pdf").string() + R"("})");
  }
}

// Without the host each file goes straight into the box folder; a file that
// cannot go says why, and the others still go.
TEST_F(Outil, EnvoyerSansHotePasseParLeDepot) {
  // These two variables keep the box and its data folder inside the test's own folder. decrire is
  // not called, so every request fails and the files take the direct way.
  env["TOVANI_DONNEES"] = (tmp.Chemin() / "donnees").string();
  env["TMPDIR"] = tmp.Chemin().string();
  ecrire(travail / "a.txt", "a");
  ecrire(travail / "b.txt", "bb");
  Sortie s = lancer({"envoyer", "a.txt", "b.txt"});
  EXPECT_EQ(s.sortie, "Envoyé : a.txt (1 octets)\nEnvoyé : b.txt (2 octets)\n");
  EXPECT_EQ(s.erreur, "");
  EXPECT_EQ(s.code, 0);
  const fs::path boite = tmp.Chemin() / "donnees" / "Tovani" / "Boîte";
  std::ifstream a(boite / "a.txt"), b(boite / "b.txt");
  // Content is compared for one file; for the other, being able to open it is enough.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(b), {}), "bb");
  EXPECT_TRUE(a.good());

  // The name "a.txt" is taken by the first run, so this copy is stored as "a 2.txt". The missing
  // file and the folder each give their reason, and the exit code is 1 although one file went
  // through.
  s = lancer({"envoyer", "a.txt", "absent.txt", travail.string()});
  EXPECT_EQ(s.sortie, "Envoyé : a 2.txt (1 octets)\n");
  EXPECT_TRUE(s.erreur.starts_with("absent.txt : ")) << s.erreur;
  EXPECT_NE(s.erreur.find("\n" + travail.string() + " : pas un fichier : " + travail.string() + "\n"), std::string::npos)
      << s.erreur;
  EXPECT_EQ(s.code, 1);
}

TEST_F(Outil, LeJetonNePassePasParUnProxy) {
  // Nothing listens at this proxy address, so a tool that obeyed the variables would get no
  // answer. Receiving "ok" shows that it connected to the host directly.
  const std::string proxy = fmt::format("http://127.0.0.1:{}", essai::PortLibre());
  // Both spellings are set because HTTP clients differ in which one they read.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env[v] = proxy;
  essai::FauxHote hote({200, "ok"});
  decrire(hote.Port());
  Sortie s = lancer({"code"});
  EXPECT_EQ(s.sortie, "ok\n");
  EXPECT_EQ(hote.Requetes().size(), 1u);
}

TEST_F(Outil, ReponseCoupeeA8Mio) {
  essai::FauxHote hote({200, std::string(maxReponse + 4096, 'r')});
  decrire(hote.Port());
  Sortie s = lancer({"agents"});
  EXPECT_EQ(s.code, 0);
  // Of the 8,392,704 bytes sent, 8,388,608 are kept; the one extra byte is the line break printed
  // after an answer.
  EXPECT_EQ(s.sortie.size(), maxReponse + 1);
}

// Three runs on one home folder: a preview that names the file, the installation, and a second
// preview that finds no more work.
TEST_F(Outil, InstallerHooksMontrePuisEcrit) {
  const fs::path profil = maison / ".claude";
  // The profile folder exists but holds no settings file, so the installation has to create it.
  fs::create_directories(profil);
  Sortie apercu = lancer({"installer-hooks"});
  EXPECT_EQ(apercu.code, 0) << apercu.erreur;
  EXPECT_NE(apercu.sortie.find((profil / "settings.json").string()), std::string::npos) << apercu.sortie;
  EXPECT_FALSE(fs::exists(profil / "settings.json"));  // a preview writes nothing

  Sortie ecrit = lancer({"installer-hooks", "--ecrire"});
  EXPECT_EQ(ecrit.code, 0) << ecrit.erreur;
  std::ifstream in(profil / "settings.json");
  // The extra parentheses make this a variable; without them C++ would read the line as a function
  // declaration.
  const std::string texte((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two hook events, the status-line key and parts of the installed commands are looked for,
  // rather than the whole text, so the layout of the file may change.
  for (const char* attendu : {"UserPromptSubmit", "StopFailure", "statusLine", "hook Stop", "statut"}) {
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  }
  // Installed already: nothing left to change.
  Sortie encore = lancer({"installer-hooks"});
  EXPECT_EQ(encore.code, 0);
  EXPECT_EQ(encore.sortie.find("settings.json"), std::string::npos) << encore.sortie;
}

TEST(Limite, ParCommande) {
  // Leaving numero out keeps the member absent, which is not the same as a wait of 0.
  auto requete = [](std::string c, std::optional<std::int64_t> numero = std::nullopt) {
    RequeteLocale r;
    r.Commande = std::move(c);
    r.Numero = numero;
    return r;
  };
  const std::pair<RequeteLocale, std::chrono::milliseconds> cas[] = {
      {requete("hook"), 2s},          {requete("statut"), 500ms},        {requete("envoyer"), 60s},
      {requete("todo"), 11s},         {requete("demander"), 545s},       {requete("demander", 3), 10s},
      {requete("demander", -4), 10s}, {requete("demander", 3600), 1805s}, {requete("demander", 600), 605s},
      {requete("lancer-agents"), 45s},
  };
  // The -1 only labels a missing number in a failure message.
  for (const auto& [r, limite] : cas) EXPECT_EQ(Limite(r), limite) << r.Commande << " " << r.Numero.value_or(-1);
}

}  // namespace
}  // namespace tovani::outil
