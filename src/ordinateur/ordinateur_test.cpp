/*
 * Checks the actions' rules without a desktop: entries, links, a made-up /proc and history files
 * go through the real parsers, and the replies are compared as encoded JSON. The Dossier fixture
 * gives its tests a temporary folder and a fixed UTC zone, on which the expected hours depend.
 * Faux stands in for the machine: its Systeme records the calls made by Executer and returns
 * results that a test can change between two calls.
 */
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boite/boite.h"
#include "ordinateur/ordinateur.h"

namespace tovani::ordinateur {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Makes the parent folders too, so a test only names the file. Binary mode and a std::string keep
// the NUL bytes of a command line.
void ecrire(const fs::path& f, const std::string& texte) {
  fs::create_directories(f.parent_path());
  std::ofstream(f, std::ios::binary) << texte;
}

// Each test gets a folder of its own, removed afterwards. TZ is set for the whole process and not
// restored.
class Dossier : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, which must therefore be a writable array
    // and not a literal.
    char modele[] = "/tmp/tovani-ordinateur-XXXXXX";
    racine = ::mkdtemp(modele);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(racine, ec);
  }
  fs::path racine;
};

// Surrounds the useful keys with decoys: a comment, a localized name and an action group with its
// own Name and Exec. What is given as plus lands in the main group and must end with a line break,
// or the next header would be glued to it.
std::string entree(const std::string& nom, const std::string& exec, const std::string& plus = "") {
  return "# a comment\n[Desktop Entry]\nType=Application\nName=" + nom + "\nName[fr]=Localisé\nExec=" + exec + "\n" +
         plus + "[Desktop Action nouvelle]\nName=Autre\nExec=autre\n";
}

// Covers codes alone and inside an argument, quoting with its four escapes, and the two failures:
// an open quote and a text without arguments. Single quotes have no meaning here, so 'echo;rm'
// keeps them.
TEST(EntreesBureau, ExecDecoupeSansSesCodes) {
  struct Cas {
    std::string exec;
    std::optional<std::vector<std::string>> args;
  };
  const Cas cas[] = {
      {"firefox %u", std::vector<std::string>{"firefox"}},
      {"gedit %U --new-window", std::vector<std::string>{"gedit", "--new-window"}},
      {R"("/opt/My App/bin/app" --title "a \"b\" \$c \\d" 100%%)",
       std::vector<std::string>{"/opt/My App/bin/app", "--title", R"(a "b" $c \d)", "100%"}},
      {"sh -c 'echo;rm' %f", std::vector<std::string>{"sh", "-c", "'echo;rm'"}},
      {"app --icon%i x%fy", std::vector<std::string>{"app", "--icon", "xy"}},
      {R"(app "unterminated)", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(DecouperExec(c.exec), c.args) << c.exec;
  // The string-level escapes come first.
  auto e = LireEntreeBureau("[Desktop Entry]\nName=Mon\\sApp\nExec=app\\sdeux\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Nom, "Mon App");
  // The "\s" became a space on reading the entry, before the split, hence two arguments.
  EXPECT_EQ(DecouperExec(e->Exec), (std::vector<std::string>{"app", "deux"}));
  // Keys before any group header don't make an entry.
  EXPECT_FALSE(LireEntreeBureau("Name=sans groupe\n"));
}

TEST_F(Dossier, ApplicationsFiltreesEtPremiereTrouveeGagne) {
  // The system folder comes first in the list, so its Firefox must win over the user's.
  const fs::path systeme = racine / "usr", utilisateur = racine / "local";
  ecrire(systeme / "firefox.desktop", entree("Firefox", "firefox %u"));
  ecrire(systeme / "kde" / "zed.desktop", entree("zed", "zed"));
  ecrire(systeme / "unins.desktop", entree("Uninstall Thing", "x"));
  ecrire(systeme / "lisez.desktop", entree("Lisez-moi README", "x"));
  ecrire(systeme / "des.desktop", entree("Désinstaller truc", "x"));
  ecrire(systeme / "cache.desktop", entree("Caché", "x", "NoDisplay=true\n"));
  ecrire(systeme / "masque.desktop", entree("Masqué", "x", "Hidden=true\n"));
  // Left out for its Type; the next file for its extension, though its content is a valid entry.
  ecrire(systeme / "lien.desktop", "[Desktop Entry]\nType=Link\nName=Un lien\nURL=http://x\n");
  ecrire(systeme / "notes.txt", "[Desktop Entry]\nName=Pas une entrée\n");
  ecrire(utilisateur / "ff.desktop", entree("Firefox", "mon-firefox"));
  // An extension in capitals still counts.
  ecrire(utilisateur / "Alpha.DESKTOP", entree("alpha", "alpha"));
  fs::create_directories(racine / "ailleurs");
  // A folder that doesn't exist must not stop the others from being listed.
  const std::vector<fs::path> dossiers{systeme, utilisateur, racine / "absent"};

  // Neither byte order, which puts Firefox first, nor the order of the folders.
  EXPECT_THAT(Apps(dossiers), ElementsAre("alpha", "Firefox", "zed"));
  EXPECT_EQ(Raccourcis(dossiers).at("Firefox"), systeme / "firefox.desktop");
  // gio, else gtk-launch, else the entry's own command.
  auto aucun = [](std::string_view) { return false; };
  auto gtk = [](std::string_view p) { return p == "gtk-launch"; };
  // Says yes to gtk-launch as well, which shows that gio is preferred.
  auto gio = [](std::string_view) { return true; };
  const fs::path ff = systeme / "firefox.desktop";
  EXPECT_EQ(CommandeLancement(ff, gio), (std::vector<std::string>{"gio", "launch", ff.string()}));
  EXPECT_EQ(CommandeLancement(ff, gtk), (std::vector<std::string>{"gtk-launch", "firefox.desktop"}));
  // The %u is gone: nothing is passed in its place.
  EXPECT_EQ(CommandeLancement(ff, aucun), (std::vector<std::string>{"firefox"}));
}

TEST(Liens, SeulementHTTPEtHTTPS) {
  // The scheme's case doesn't matter, and user information or a port may surround the host.
  for (const char* bon : {"https://exemple.fr/a?b=c", "http://exemple.fr", "HTTPS://Exemple.fr", "https://u@h:8080/"}) {
    EXPECT_TRUE(LienAccepte(bon)) << bon;
  }
  // Another scheme, no scheme, no host, a space, a line break: each is refused for a reason of its
  // own.
  for (const char* mauvais : {"ftp://exemple.fr", "exemple.fr", "https://", "https:///chemin", "file:///etc/passwd",
                              "https://a b", "javascript:alert(1)", "https://x\n--bad", ""}) {
    EXPECT_FALSE(LienAccepte(mauvais)) << mauvais;
  }
}

TEST_F(Dossier, BuildsDepuisUnProcFactice) {
  const auto maintenant = Horloge::from_time_t(1'000'000'000);
  // Booted 10 000 s before now; 100 ticks a second.
  ecrire(racine / "stat", "cpu  1 2 3\nbtime 999990000\nprocesses 5\n");
  // Takes the start in seconds after boot and writes it in ticks, 100 to the second.
  auto processus = [&](int pid, const std::string& cmdline, long long depuisDemarrage) {
    ecrire(racine / std::to_string(pid) / "cmdline", cmdline);
    // The name holds a space and parentheses, to catch a reader that stops at the first one. After
    // it come S and 18 numbers, which puts the start at the 20th place.
    ecrire(racine / std::to_string(pid) / "stat",
           std::to_string(pid) + " (nom (bizarre) x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 " +
               std::to_string(depuisDemarrage * 100) + " 20 21\n");
  };
  // The length is given because a plain literal would end at its first NUL. Started 9280 s after
  // boot, 720 s before now.
  processus(10, std::string("npm\0run\0build\0", 14), 10'000 - 12 * 60);          // 12 min ago
  // Capitals in the command still match the lowercase pattern; 3900 s are 65 minutes.
  processus(11, std::string("/usr/bin/FFMPEG\0-i\0a.mp4\0", 25), 10'000 - 3900);  // 1 h 05 ago
  processus(12, std::string("node\0next\0build\0", 16), 10'000 - 12 * 60 - 30);   // same line as 10 once
  // 730 s round down to 12 minutes, so the line equals that of process 10 and is listed once.
  processus(13, std::string("npm\0run\0build\0", 14), 10'000 - 12 * 60 - 10);     // a duplicate line
  processus(14, std::string("bash\0", 5), 0);
  processus(15, "", 0);  // a kernel thread
  // Would show as a Vite build if names other than numbers were read.
  ecrire(racine / "self" / "cmdline", std::string("vite\0build\0", 11));
  ecrire(racine / "16" / "cmdline", std::string("cargo\0build\0", 12));  // no stat: started now
  fs::create_directories(racine / "17" / "cmdline");                    // unreadable

  const auto p = LireProcessus(racine, 100, maintenant);
  // Processes 10 to 14 and 16; the kernel thread, "self" and the unreadable one are left out.
  EXPECT_EQ(p.size(), 6u);
  // Byte order again: the lowercase "ffmpeg" comes after the capitals. The shell matches no
  // pattern.
  EXPECT_THAT(Builds(p, maintenant), ElementsAre("Build Next.js · depuis 12 min", "Build Rust · depuis 0 min",
                                                 "Build npm · depuis 12 min", "ffmpeg · depuis 1 h 05"));
  EXPECT_EQ(Duree(std::chrono::seconds(59)), "0 min");
  EXPECT_EQ(Duree(std::chrono::minutes(60)), "1 h 00");
  EXPECT_EQ(Duree(std::chrono::minutes(125) + std::chrono::seconds(59)), "2 h 05");
}

TEST_F(Dossier, HistoriqueDuJour) {
  // 2026-12-21 10:00 UTC.
  const auto maintenant = Horloge::from_time_t(1'797'847'200);
  const auto debut = DebutDuJour(maintenant);
  // Exactly 36 000 s, ten hours, before now.
  EXPECT_EQ(Horloge::to_time_t(debut), 1'797'811'200);
  const long long minuit = 1'797'811'200;
  // The cast prints the time as a whole number, without decimals. The extra key checks that
  // unknown ones don't spoil a line.
  auto ligne = [](double t, const std::string& display, const std::string& projet) {
    return "{\"timestamp\":" + std::to_string(static_cast<long long>(t)) + ",\"display\":\"" + display +
           "\",\"project\":\"" + projet + "\",\"autre\":1}\n";
  };
  // Six lines of which two remain: yesterday's, the slash command, the empty prompt and the broken
  // line are dropped. The last one has its time in seconds, the others in milliseconds.
  std::string mivo = ligne((minuit - 60) * 1000.0, "hier soir", "/p/a") +  // 23:59 yesterday
                     ligne((minuit + 3600) * 1000.0, "/clear", "/p/a") + ligne((minuit + 3660) * 1000.0, "", "/p/a") +
                     "pas du JSON\n" + ligne((minuit + 7200) * 1000.0, "bonjour", "C:\\\\Users\\\\moi\\\\projet") +
                     ligne(minuit + 7260, "en secondes", "/home/moi/site/");
  ecrire(racine / ".claude" / "history.jsonl", mivo);
  // 1000 entries today: only the last 400 lines are read (from the end, in
  // more than one block), 200 kept; the newest entry is too far up to be seen.
  std::string pro = ligne((minuit + 20000) * 1000.0, "trop haut", "/x");
  // The long project path takes each line past 250 bytes, so 400 lines exceed 100 000 bytes, more
  // than one block of 64 KiB.
  for (int i = 0; i < 1000; ++i) {
    pro += ligne((minuit + 10 * i) * 1000.0, "n" + std::to_string(i), "/" + std::string(200, 'p') + "/x");
  }
  ecrire(racine / ".claude-pro" / "history.jsonl", pro);
  ecrire(racine / ".claude-long" / "history.jsonl", ligne((minuit + 36000) * 1000.0, std::string(2100, 'e'), "/l"));
  // ".clauder" only begins like a profile: without the dash it is not one.
  ecrire(racine / ".clauder" / "history.jsonl", ligne(minuit + 60, "pas un profil", "/x"));
  // A directory where the file should be gives no lines and no failure.
  fs::create_directories(racine / ".claude-vide" / "history.jsonl");

  const auto lignes = Historique(debut, racine);
  ASSERT_EQ(lignes.size(), 200u);
  // The prompt of 2100 letters is cut to 2000.
  EXPECT_EQ(lignes[0], "10:00 · long · l · " + std::string(2000, 'e'));
  // The entry "n999" is 9990 s after midnight, 02:46:30. The one at 20 000 s would come before it,
  // had it been read.
  EXPECT_EQ(lignes[1], "02:46 · pro · x · n999");
  // One line of "long" and 199 of "pro", n999 down to n801, make 200. The "mivo" prompts, older
  // than 02:13, fall beyond the limit.
  EXPECT_EQ(lignes[199], "02:13 · pro · x · n801");
  // With the two larger profiles gone, the lines of the first one come within the limit.
  fs::remove_all(racine / ".claude-pro");
  fs::remove_all(racine / ".claude-long");
  EXPECT_THAT(Historique(debut, racine), ElementsAre("02:01 · mivo · site · en secondes", "02:00 · mivo · projet · bonjour"));
  EXPECT_THAT(Historique(debut, racine / "absent"), IsEmpty());
}

TEST(Capture, CouleursRemisesDansLOrdreEtReduiteA1600) {
  // Blue, green, red, unused; rows padded to a longer stride.
  constexpr int l = 3200, h = 1800;
  // The 64 bytes more than a row needs would shift every row if the stride were taken for the
  // width.
  constexpr std::size_t pas = l * 4 + 64;
  std::vector<std::uint8_t> bgrx(pas * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < l; ++x) {
      std::uint8_t* p = &bgrx[pas * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 4];
      p[0] = 10, p[1] = 20, p[2] = 200;
    }
  }
  auto jpeg = EncoderCapture(bgrx.data(), l, h, pas);
  ASSERT_TRUE(jpeg);
  auto image = boite::Decoder(std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
  ASSERT_TRUE(image);
  // Halved on both sides: 3200 by 1800 fits 1600 with its proportions kept.
  EXPECT_EQ(image->Largeur, 1600);
  EXPECT_EQ(image->Hauteur, 900);
  // The pixel in the middle, at column 800 of row 450, four bytes each.
  const std::uint8_t* milieu = &image->Pixels[(450 * 1600 + 800) * 4];
  // Red first now. JPEG loses a little, so the values are only near.
  EXPECT_NEAR(milieu[0], 200, 4);
  EXPECT_NEAR(milieu[1], 20, 4);
  EXPECT_NEAR(milieu[2], 10, 4);
}

// The machine as a record of what was asked of it.
struct Faux {
  // The functions made by systeme hold this object's address, so it must stay in place and outlive
  // them. They read the results when called: changing verrou, pp or capture later affects a
  // Systeme already made.
  std::vector<std::vector<std::string>> lances;
  std::vector<std::string> colles;
  std::vector<std::chrono::milliseconds> plusTard;
  std::function<void()> enAttente;
  int suspendu = 0;
  Resultat<> verrou;
  Resultat<std::string> pp = std::string("du texte");
  Resultat<std::vector<std::uint8_t>> capture = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF};

  Systeme systeme(const fs::path& racine) {
    Systeme s;
    s.Lancer = [this](const std::vector<std::string>& a) -> Resultat<> {
      lances.push_back(a);
      // The call is recorded before it is refused, so a failed start shows in lances too.
      if (a[0] == "absent") return echec("absent : introuvable");
      return {};
    };
    // Without gio or gtk-launch the entry's own Exec is used, which makes the recorded arguments
    // predictable.
    s.Present = [](std::string_view) { return false; };
    s.Verrouiller = [this] { return verrou; };
    s.Suspendre = [this]() -> Resultat<> {
      ++suspendu;
      return {};
    };
    s.PlusTard = [this](std::chrono::milliseconds d, std::function<void()> f) {
      plusTard.push_back(d);
      // Kept instead of run, so the test decides when the delay is over; a second request would
      // replace the first.
      enAttente = std::move(f);
    };
    s.LirePressePapiers = [this] { return pp; };
    s.Coller = [this](const std::string& t) -> Resultat<> {
      colles.push_back(t);
      return {};
    };
    s.Capture = [this] { return capture; };
    s.Applications = {racine / "apps"};
    s.Proc = racine / "proc";
    s.Maison = racine / "maison";
    return s;
  }
};

// It shares its name with the json namespace, yet json::Encoder inside still finds the namespace:
// a lookup before :: ignores functions.
std::vector<std::string> json(const std::vector<MessageHote>& r) {
  std::vector<std::string> t;
  for (const auto& m : r) t.push_back(json::Encoder(m));
  return t;
}

TEST_F(Dossier, ChaqueActionEtSaReponse) {
  ecrire(racine / "apps" / "gimp.desktop", entree("GIMP", "gimp-2.10 %U"));
  ecrire(racine / "apps" / "absent.desktop", entree("Absent", "absent"));
  // A boot time but no process folders: the list of builds is empty.
  ecrire(racine / "proc" / "stat", "btime 0\n");
  Faux f;
  const Systeme s = f.systeme(racine);
  auto executer = [&](const std::string& nom, const std::string& valeur = "") { return json(Executer(s, "d1", nom, valeur)); };

  EXPECT_THAT(executer("apps"), ElementsAre(R"({"demande":"d1","noms":["Absent","GIMP"],"t":"apps"})"));
  EXPECT_THAT(executer("lancer", "GIMP"), ElementsAre(R"({"demande":"d1","t":"ok"})"));
  // Names are matched with their case, as sent in the list.
  EXPECT_THAT(executer("lancer", "gimp"), ElementsAre(R"({"demande":"d1","message":"App introuvable sur ce PC.","t":"erreur"})"));
  EXPECT_THAT(executer("lancer", "Absent"),
              ElementsAre(R"({"demande":"d1","message":"Lancement impossible : absent : introuvable","t":"erreur"})"));
  EXPECT_THAT(executer("lien", "ftp://exemple.fr"),
              ElementsAre(R"({"demande":"d1","message":"Lien non pris en charge.","t":"erreur"})"));
  EXPECT_THAT(executer("lien", "https://exemple.fr/x"), ElementsAre(R"({"demande":"d1","t":"ok"})"));
  EXPECT_THAT(executer("texte", "à coller"), ElementsAre(R"({"demande":"d1","t":"ok"})"));
  // Three starts, the failed one included; the refused ftp link appears neither here nor among the
  // copied texts.
  EXPECT_THAT(f.lances, ElementsAre(std::vector<std::string>{"gimp-2.10"}, std::vector<std::string>{"absent"},
                                    std::vector<std::string>{"xdg-open", "https://exemple.fr/x"}));
  EXPECT_THAT(f.colles, ElementsAre("https://exemple.fr/x", "à coller"));

  EXPECT_THAT(executer("copier"), ElementsAre(R"({"t":"pp","texte":"du texte"})", R"({"demande":"d1","t":"ok"})"));
  f.pp = echec("pas d'écran");
  EXPECT_THAT(executer("copier"),
              ElementsAre(R"({"demande":"d1","message":"Presse-papiers illisible : pas d'écran","t":"erreur"})"));
  EXPECT_THAT(executer("builds"), ElementsAre(R"({"demande":"d1","lignes":[],"nom":"builds","t":"liste"})"));
  EXPECT_THAT(executer("historique"), ElementsAre(R"({"demande":"d1","lignes":[],"nom":"historique","t":"liste"})"));
  // The three bytes FF D8 FF in base64.
  EXPECT_THAT(executer("capture"), ElementsAre(R"({"demande":"d1","jpeg":"/9j/","t":"capture"})"));
  f.capture = echec("pas d'écran");
  EXPECT_THAT(executer("capture"), ElementsAre(R"({"demande":"d1","message":"Capture impossible : pas d'écran","t":"erreur"})"));
  EXPECT_THAT(executer("verrouiller"), ElementsAre(R"({"demande":"d1","t":"ok"})"));
  f.verrou = echec("verrouillage : logind : refusé");
  EXPECT_THAT(executer("verrouiller"),
              ElementsAre(R"({"demande":"d1","message":"Verrouillage impossible : verrouillage : logind : refusé","t":"erreur"})"));
  // Without a request id the reply has no "demande" key at all, rather than an empty one.
  EXPECT_THAT(json(Executer(s, std::nullopt, "inconnue", "")),
              ElementsAre(R"({"message":"Action inconnue : inconnue","t":"erreur"})"));

  // The sleep comes a second after its reply, not before.
  EXPECT_THAT(executer("veille"), ElementsAre(R"({"demande":"d1","t":"ok"})"));
  EXPECT_EQ(f.suspendu, 0);
  EXPECT_THAT(f.plusTard, ElementsAre(std::chrono::milliseconds(1000)));
  // Running the kept function plays the part of the scheduler.
  f.enAttente();
  EXPECT_EQ(f.suspendu, 1);
}

}  // namespace
}  // namespace tovani::ordinateur
