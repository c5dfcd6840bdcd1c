// The file endpoints as a phone's HTTP stack sees them: curl over real TLS
// against a started host.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "boite/boite.h"
#include "boite/transfert.h"
#include "hote/essai_hote_test.h"

// POSIX leaves this declaration to the program; lancer hands it to posix_spawnp so that curl
// inherits the test's environment.
extern char** environ;

namespace tovani::hote::essai {
namespace {

using namespace std::chrono_literals;

// Bytes that show where a slice came from.
std::string motif(std::size_t n) {
  std::string s(n, '\0');
  // 7 and 26 share no factor, so 26 neighbours within a block are all different letters, and i /
  // 251 shifts the sequence by one more letter every 251 bytes. Byte 0 is 'a', byte 1 is 'h', byte
  // 251 is 'q' ((1757 + 1) % 26 = 16). The pattern comes round again after 6526 bytes.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// What curl left of one answer. The status stays 0 when no status line was written, and reading an
// absent header through operator[] gives "", which the tests use to check that a header is
// missing.
struct Sortie {
  int statut = 0;
  std::map<std::string, std::string> entetes;  // lower-case names, of the last answer
  std::string corps;
};

// Runs the real curl program against a started, paired host. A request goes through arguments,
// lancer, attendre and resultat in that order; curl() chains the four, while tests that need two
// requests at once, or one cut short, call the steps themselves.
class Curl : public HoteEssai {
 protected:
  void SetUp() override {
    HoteEssai::SetUp();
    demarrer([](Hote& hote) { hote.Boite->Periode = 1h; });
    jeton = jumeler();
    fs::create_directories(dossier / "curl");
  }

  // curl's arguments for one request to the host; its answer in files under `nom`.
  std::vector<std::string> arguments(const std::string& methode, const std::string& chemin,
                                     std::vector<std::string> plus, const std::string& nom) {
    // An empty token sends no Authorization header at all.
    std::vector<std::string> a{"curl", "-sk", "--path-as-is", "-H",
                               jeton.empty() ? "Authorization:" : "Authorization: Bearer " + jeton,
                               "-H", "Expect:", "-o", (dossier / "curl" / (nom + ".corps")).string(),
                               "-D", (dossier / "curl" / (nom + ".tete")).string()};
    // HEAD needs -I: with -X HEAD curl would wait for a body that does not come. The other methods
    // are named outright because --data-binary alone would make a POST.
    if (methode == "HEAD") {
      a.push_back("-I");
    } else if (methode != "GET") {
      a.insert(a.end(), {"-X", methode});
    }
    // The request's own options come after the common ones and the URL last, so `plus` may bring a
    // whole earlier transfer with its own URL and -T.
    a.insert(a.end(), plus.begin(), plus.end());
    a.push_back("https://127.0.0.1:" + std::to_string(h->Port()) + chemin);
    return a;
  }

  // Starts curl without waiting for it. The caller owes the process an attendre, and must not read
  // its files before that.
  pid_t lancer(const std::vector<std::string>& a) {
    std::vector<char*> argv;
    // These pointers borrow the strings of `a`, which outlives the call; posix_spawnp does not
    // write to them, hence the cast. The list must end with a null pointer.
    for (const auto& s : a) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }

  // Reaps the process. Its exit status is dropped: the tests judge by the answer's files and by
  // what the host stored.
  static void attendre(pid_t pid) {
    int statut = 0;
    ::waitpid(pid, &statut, 0);
  }

  // Reads back the two files that arguments() named. Call it after attendre, when curl has
  // finished writing them.
  Sortie resultat(const std::string& nom) {
    Sortie s;
    s.corps = lire(dossier / "curl" / (nom + ".corps"));
    std::istringstream tete(lire(dossier / "curl" / (nom + ".tete")));
    for (std::string ligne; std::getline(tete, ligne);) {
      if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
      // One head file can hold several answers, as when one command makes two requests. Each
      // status line starts afresh, so the last answer wins; the code is the three digits after the
      // first space, 206 in "HTTP/1.1 206 ...".
      if (ligne.starts_with("HTTP/")) {
        s.entetes.clear();
        s.statut = std::stoi(ligne.substr(ligne.find(' ') + 1, 3));
        continue;
      }
      // The cut is at the first colon, so a date keeps the colons of its time. The blank line that
      // ends a head has none and is skipped.
      auto deux = ligne.find(':');
      if (deux == std::string::npos) continue;
      std::string cle = ligne.substr(0, deux);
      for (auto& c : cle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      s.entetes[cle] = ligne.substr(ligne.find_first_not_of(' ', deux + 1));
    }
    return s;
  }

  // One request from start to end. The counter gives it files of its own, so an earlier answer
  // cannot be taken for this one.
  Sortie curl(const std::string& methode, const std::string& chemin, std::vector<std::string> plus = {}) {
    const std::string nom = std::to_string(++compte);
    attendre(lancer(arguments(methode, chemin, std::move(plus), nom)));
    return resultat(nom);
  }

  // A PUT of a file's bytes from `depart`, as a resuming phone sends them.
  Sortie envoyer(const std::string& nomURL, const fs::path& source, std::size_t taille, std::size_t depart) {
    // -C makes curl skip the first `depart` bytes of the source, and the query tells the host the
    // same offset. With a size of 30000 and an offset of 5, the body is bytes 5 to 29999.
    return curl("PUT", "/v1/fichiers/" + nomURL + "?taille=" + std::to_string(taille) + "&depart=" +
                           std::to_string(depart),
                {"-C", std::to_string(depart), "-T", source.string()});
  }

  // The ID the host gives to a file of this name, "" when it lists none. The folder is reread
  // first, so a file the test has just written can be found.
  std::string id(const std::string& nom) {
    h->Boite->Relire(false);
    for (const auto& f : h->Boite->Fichiers()) {
      if (f.Nom == nom) return f.ID;
    }
    return "";
  }

  // Read anew for each request by arguments(), so a test can change it between two calls.
  std::string jeton;
  int compte = 0;
};

// Every shape of download: whole, ranges, conditions; previews; the listing.
TEST_F(Curl, TelechargementsApercusEtListe) {
  const std::string contenu = motif(100000);
  std::ofstream(h->Boite->Dossier / "donnees.bin", std::ios::binary) << contenu;
  // Four bytes a pixel, all of the same value. The size is twice that of the preview expected
  // below, on both sides.
  boite::Image image{1024, 768, std::vector<std::uint8_t>(1024 * 768 * 4, 90)};
  std::ofstream(h->Boite->Dossier / "photo.jpg", std::ios::binary) << *boite::EncoderJPEG(image, 80);
  const std::string ident = id("donnees.bin");
  ASSERT_FALSE(ident.empty());
  const std::string url = "/v1/fichiers/" + ident;
  struct stat st{};
  ASSERT_EQ(::stat((h->Boite->Dossier / "donnees.bin").c_str(), &st), 0);
  // The expected date comes from the file on disk, in whole seconds, since an HTTP date carries
  // nothing finer.
  const std::string derniere = boite::transfert::DateHTTP(std::chrono::system_clock::from_time_t(st.st_mtime));

  auto liste = curl("GET", "/v1/fichiers");
  EXPECT_EQ(liste.statut, 200);
  EXPECT_EQ(liste.corps, json::Encoder(h->Boite->Fichiers()));

  // Request headers as curl's -H takes them, then the expected answer. An empty contentRange means
  // the answer must not carry a range.
  struct Cas {
    const char* quoi;
    std::vector<std::string> entetes;
    int statut;
    std::string corps;
    std::string contentRange;
  };
  const std::string n = std::to_string(contenu.size());
  // Both ends of a range count: 1000-1999 is 1000 bytes. "-500" asks for the last 500, 99500 to
  // 99999, and "99990-" for the last ten. 100000 is one past the last byte, so nothing can be
  // served and the 416 gives just the size. An If-Range date that no longer matches makes the host
  // ignore the range and send the whole file.
  const Cas cas[] = {
      {"entier", {}, 200, contenu, ""},
      {"une plage", {"Range: bytes=1000-1999"}, 206, contenu.substr(1000, 1000), "bytes 1000-1999/" + n},
      {"suffixe", {"Range: bytes=-500"}, 206, contenu.substr(contenu.size() - 500), "bytes 99500-99999/" + n},
      {"ouverte", {"Range: bytes=99990-"}, 206, contenu.substr(99990), "bytes 99990-99999/" + n},
      {"insatisfiable", {"Range: bytes=100000-"}, 416, "", "bytes */" + n},
      {"pas modifié", {"If-Modified-Since: " + derniere}, 304, "", ""},
      {"modifié depuis", {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"}, 200, contenu, ""},
      {"If-Range tenu", {"Range: bytes=0-9", "If-Range: " + derniere}, 206, contenu.substr(0, 10), "bytes 0-9/" + n},
      {"If-Range périmé", {"Range: bytes=0-9", "If-Range: Sun, 06 Nov 1994 08:49:37 GMT"}, 200, contenu, ""},
  };
  for (const auto& c : cas) {
    std::vector<std::string> plus;
    for (const auto& e : c.entetes) plus.insert(plus.end(), {"-H", e});
    auto r = curl("GET", url, plus);
    EXPECT_EQ(r.statut, c.statut) << c.quoi;
    // Compared inside EXPECT_TRUE so that a failure prints a size, not 100000 bytes of body.
    EXPECT_TRUE(r.corps == c.corps) << c.quoi << " : " << r.corps.size() << " octets";
    EXPECT_EQ(r.entetes["content-range"], c.contentRange) << c.quoi;
    // Checked for every case, the 304 and the 416 included.
    EXPECT_EQ(r.entetes["last-modified"], derniere) << c.quoi;
    if (c.statut == 200) {
      EXPECT_EQ(r.entetes["content-type"], "application/octet-stream") << c.quoi;
      EXPECT_EQ(r.entetes["accept-ranges"], "bytes") << c.quoi;
    }
  }

  // Several ranges: one multipart body, each part with its own range.
  auto r = curl("GET", url, {"-H", "Range: bytes=0-4,50000-50009"});
  EXPECT_EQ(r.statut, 206);
  const std::string type = r.entetes["content-type"];
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // What follows the first '=' is the boundary, which the expected body is then built with.
  const std::string f = type.substr(type.find('=') + 1);
  // Compared byte for byte: no line break before the first delimiter, one before each later one,
  // and two more dashes to close the last.
  EXPECT_EQ(r.corps, "--" + f + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-4/" + n +
                         "\r\n\r\n" + contenu.substr(0, 5) + "\r\n--" + f +
                         "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 50000-50009/" + n +
                         "\r\n\r\n" + contenu.substr(50000, 10) + "\r\n--" + f + "--\r\n");
  // The length must count the delimiters and the part headers, not just the 15 bytes of the file
  // that were asked for.
  EXPECT_EQ(r.entetes["content-length"], std::to_string(r.corps.size()));

  // Each download left its two lines, the Range on the first.
  const std::string journal = lire(dossier / "donnees" / "transferts.log");
  EXPECT_NE(journal.find(" debut " + ident + " bytes=1000-1999\n"), std::string::npos) << journal;
  std::size_t debuts = 0, fins = 0;
  // Moving on by one from each match finds the next one without counting any twice.
  for (std::size_t i = 0; (i = journal.find(" debut " + ident, i)) != std::string::npos; ++i) ++debuts;
  for (std::size_t i = 0; (i = journal.find(" fin " + ident + " en ", i)) != std::string::npos; ++i) ++fins;
  // Nine cases and the multipart request make ten. The log was read before the requests below, so
  // these do not count, and answers without file content, such as 304 and 416, have their lines
  // too.
  EXPECT_EQ(debuts, std::size(cas) + 1);
  EXPECT_EQ(fins, debuts);

  auto apercu = curl("GET", "/v1/fichiers/" + id("photo.jpg") + "/apercu");
  EXPECT_EQ(apercu.statut, 200);
  EXPECT_EQ(apercu.entetes["content-type"], "image/jpeg");
  auto decode = boite::Decoder(apercu.corps);
  ASSERT_TRUE(decode) << decode.error().message;
  // 1024 by 768 comes down to 512 by 384: the sides are halved and the 4:3 shape is kept.
  EXPECT_EQ(decode->Largeur, 512);
  EXPECT_EQ(decode->Hauteur, 384);
  EXPECT_EQ(curl("GET", url + "/apercu").corps, R"({"erreur":"apercu"})");
  EXPECT_EQ(curl("GET", "/v1/fichiers/00000000000000000000").corps, R"({"erreur":"introuvable"})");

  // A listed file swapped for a link to elsewhere is not served.
  std::ofstream(dossier / "secret.txt") << "secret";
  // The ID was taken before the swap and is used again after it. The answer must be the one an
  // unknown ID gets, so that it tells nothing about the link.
  fs::remove(h->Boite->Dossier / "donnees.bin");
  fs::create_symlink(dossier / "secret.txt", h->Boite->Dossier / "donnees.bin");
  r = curl("GET", url);
  EXPECT_EQ(r.statut, 404);
  EXPECT_EQ(r.corps, R"({"erreur":"introuvable"})");
}

// Without a token, or with one no phone holds, every method is refused.
TEST_F(Curl, SansJetonValideToutEstRefuse) {
  std::ofstream(h->Boite->Dossier / "a.txt") << "a";
  const std::string chemins[][2] = {
      {"GET", "/v1/fichiers"},          {"GET", "/v1/fichiers/" + id("a.txt")},
      {"GET", "/v1/fichiers/x/apercu"}, {"HEAD", "/v1/fichiers/a.txt?taille=1"},
      {"PUT", "/v1/fichiers/a.txt?taille=1&depart=0"}, {"DELETE", "/v1/fichiers/a.txt"},
  };
  // id() asks the host object directly and needs no token; the real one is put aside here and
  // restored after the loop.
  const std::string valide = jeton;
  for (const std::string faux : {"", "pas-un-jeton"}) {
    jeton = faux;
    for (const auto& [methode, chemin] : chemins) {
      // PUT gets a one-byte body, so that a host which accepted it would have something to store;
      // the checks after the loop look for that.
      auto r = curl(methode, chemin, methode == "PUT" ? std::vector<std::string>{"--data-binary", "z"}
                                                      : std::vector<std::string>{});
      EXPECT_EQ(r.statut, 401) << methode << " " << chemin << " [" << faux << "]";
      // An answer to HEAD has no body to compare.
      if (methode != "HEAD") {
        EXPECT_EQ(r.corps, R"({"erreur":"jeton"})") << methode << " " << chemin;
      }
    }
  }
  jeton = valide;
  EXPECT_FALSE(fs::exists(h->Boite->CheminPartiel("a.txt")));
  EXPECT_TRUE(fs::is_empty(h->Boite->Recus));
}

// Uploads: the probe, the offset rules, names, two phones at once.
TEST_F(Curl, EnvoisSondesEtNoms) {
  const std::string contenu = motif(30000);
  const fs::path source = dossier / "source.bin";
  std::ofstream(source, std::ios::binary) << contenu;
  const std::string n = std::to_string(contenu.size());

  auto sonde = curl("HEAD", "/v1/fichiers/rapport.bin?taille=" + n);
  EXPECT_EQ(sonde.statut, 200);
  EXPECT_EQ(sonde.entetes["tovani-recu"], "0");
  // The host holds nothing yet, so an offset of 5 would leave a hole. The 409 gives the offset to
  // resume from, in the body and in the header alike.
  auto r = envoyer("rapport.bin", source, contenu.size(), 5);
  EXPECT_EQ(r.statut, 409);
  EXPECT_EQ(r.corps, R"({"recu":0})");
  EXPECT_EQ(r.entetes["tovani-recu"], "0");
  r = envoyer("rapport.bin", source, contenu.size(), 0);
  EXPECT_EQ(r.statut, 200);
  // The count is a JSON string in this success answer but a number in the 409 answers: a client
  // has to read both.
  EXPECT_EQ(r.corps, R"({"recu":")" + n + R"(","fichier":"rapport.bin"})");
  EXPECT_TRUE(lire(h->Boite->Recus / "rapport.bin") == contenu);
  // Already there: the probe says so, and another upload is turned away.
  EXPECT_EQ(curl("HEAD", "/v1/fichiers/rapport.bin?taille=" + n).entetes["tovani-recu"], n);
  r = envoyer("rapport.bin", source, contenu.size(), 0);
  EXPECT_EQ(r.statut, 409);
  EXPECT_EQ(r.corps, R"({"recu":)" + n + "}");
  // A size of zero is answered with 409 and a count of 0, and no empty file is made.
  r = curl("PUT", "/v1/fichiers/vide.bin?taille=0&depart=0", {"--data-binary", ""});
  EXPECT_EQ(r.statut, 409);
  EXPECT_EQ(r.corps, R"({"recu":0})");
  EXPECT_FALSE(fs::exists(h->Boite->Recus / "vide.bin"));
  // The dots reach the host because of --path-as-is; curl would otherwise resolve them itself and
  // ask for another path.
  EXPECT_EQ(curl("HEAD", "/v1/fichiers/..?taille=1").statut, 400);
  EXPECT_EQ(curl("PUT", "/v1/fichiers/x.bin?taille=-1&depart=0", {"--data-binary", "x"}).corps,
            R"({"erreur":"requete"})");
  EXPECT_EQ(curl("DELETE", "/v1/fichiers/x.bin").corps, R"({"erreur":"methode"})");

  // Bodies longer than the size stop at it, with a length or chunked.
  const std::pair<const char*, std::vector<std::string>> longs[] = {
      {"long.bin", {"-T", source.string()}},
      {"morceaux.bin", {"-H", "Transfer-Encoding: chunked", "-T", source.string()}},
  };
  // 30000 bytes are sent under a declared size of 1000: the first 1000 are kept and the upload
  // succeeds. The chunked one announces no length, so the size in the query is the only limit.
  for (const auto& [nom, plus] : longs) {
    r = curl("PUT", std::string("/v1/fichiers/") + nom + "?taille=1000&depart=0", plus);
    EXPECT_EQ(r.statut, 200) << nom;
    EXPECT_EQ(r.corps, std::string(R"({"recu":"1000","fichier":")") + nom + R"("})");
    EXPECT_TRUE(lire(h->Boite->Recus / nom) == contenu.substr(0, 1000)) << nom;
  }

  // Behind what a partial file holds: refused, the file left as it was.
  std::ofstream(h->Boite->CheminPartiel("suite.bin"), std::ios::binary) << contenu.substr(0, 700);
  // The host holds 700 bytes and the phone offers to go on from 300. The offset must equal what is
  // held, so even an overlap is refused, and the partial file is not cut back.
  r = envoyer("suite.bin", source, contenu.size(), 300);
  EXPECT_EQ(r.statut, 409);
  EXPECT_EQ(r.corps, R"({"recu":700})");
  EXPECT_EQ(r.entetes["tovani-recu"], "700");
  EXPECT_TRUE(lire(h->Boite->CheminPartiel("suite.bin")) == contenu.substr(0, 700));

  // A partial file planted as a link is never written through.
  std::ofstream(dossier / "dehors.txt") << "intact";
  // The link stands where the host would put its partial file. Following it would write "abc" over
  // a file outside the box.
  fs::create_symlink(dossier / "dehors.txt", h->Boite->CheminPartiel("piege.txt"));
  r = curl("PUT", "/v1/fichiers/piege.txt?taille=3&depart=0", {"--data-binary", "abc"});
  EXPECT_EQ(r.statut, 500);
  EXPECT_EQ(r.corps, R"({"erreur":"ecriture"})");
  EXPECT_EQ(lire(dossier / "dehors.txt"), "intact");
  // A name too long for the disk: refused, nothing written.
  r = curl("PUT", "/v1/fichiers/" + std::string(400, 'n') + "?taille=3&depart=0", {"--data-binary", "abc"});
  EXPECT_EQ(r.statut, 500);
  EXPECT_EQ(r.corps, R"({"erreur":"ecriture"})");
  fs::remove(h->Boite->CheminPartiel("piege.txt"));
  fs::remove(h->Boite->CheminPartiel("suite.bin"));

  // A whole upload leaves the connection open for the next one, with a
  // length or chunked.
  const fs::path trace = dossier / "curl" / "trace.txt";
  for (const std::string maniere : {"longueur", "morceaux"}) {
    auto chemin = [&](const char* nom) {
      return "/v1/fichiers/" + std::string(nom) + "-" + maniere + ".bin?taille=" + n + "&depart=0";
    };
    // Headers count for both requests, each -T for its own.
    std::vector<std::string> plus{"-v", "--stderr", trace.string(), "-o", "/dev/null"};
    if (maniere == "morceaux") plus.insert(plus.end(), {"-H", "Transfer-Encoding: chunked"});
    // curl pairs options with URLs in order. The first -T and URL are here; the second -T gets the
    // URL that arguments() adds at the end. The first body goes to the usual file and the second
    // to /dev/null.
    plus.insert(plus.end(), {"-T", source.string(), "https://127.0.0.1:" + std::to_string(h->Port()) + chemin("premier"),
                             "-T", source.string()});
    r = curl("PUT", chemin("second"), plus);
    // This is the second answer's status, the last in the head file. The first upload is checked
    // by its stored file below.
    EXPECT_EQ(r.statut, 200) << maniere;
    // curl prints this when it sends the second request on the first one's connection. Had the
    // host closed it, curl would have opened another.
    EXPECT_NE(lire(trace).find("Re-using existing connection"), std::string::npos) << maniere << "\n" << lire(trace);
    for (const char* nom : {"premier", "second"}) {
      EXPECT_TRUE(lire(h->Boite->Recus / (nom + ("-" + maniere) + ".bin")) == contenu) << nom << " " << maniere;
    }
  }

  // Names as they come on the wire, decoded once.
  const std::pair<const char*, const char*> noms[] = {
      {"note%20du%20jour.txt", "note du jour.txt"},
      {"a%2Fb.txt", "b.txt"},
      {"a%252Fb.txt", "a%2Fb.txt"},
      {"..%5C..%5Cx.txt", "x.txt"},
      {"what%3F.txt", "what-.txt"},
      {"LPT1.log", "_LPT1.log"},
  };
  const fs::path petit = dossier / "petit.txt";
  std::ofstream(petit) << "abc";
  // After one decoding, the part behind the last slash or backslash is kept: "a/b.txt" gives
  // "b.txt", while %252F gives a literal "%2F" that is not decoded again. A '?' becomes '-', and a
  // Windows device name gets an underscore in front.
  for (const auto& [url, nom] : noms) {
    r = envoyer(url, petit, 3, 0);
    EXPECT_EQ(r.statut, 200) << url;
    EXPECT_EQ(r.corps, std::string(R"({"recu":"3","fichier":")") + nom + R"("})") << url;
    EXPECT_EQ(lire(h->Boite->Recus / nom), "abc") << url;
  }
  // "..", "/etc/" and a dot with a space leave no usable name and are refused. A name with a zero
  // byte after the 'a' is still accepted.
  const std::pair<const char*, int> sondes[] = {{"%2E%2E", 400}, {"%2Fetc%2F", 400}, {".%20", 400}, {"a%00", 200}};
  for (const auto& [url, statut] : sondes) {
    EXPECT_EQ(curl("HEAD", std::string("/v1/fichiers/") + url + "?taille=3").statut, statut) << url;
  }
  for (const auto& e : fs::directory_iterator(h->Boite->Recus)) {
    EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
  }

  // Two phones sending the same file under one name at once: one copy, whole.
  const std::string gros = motif(400000);
  const fs::path sourceGros = dossier / "gros.bin";
  std::ofstream(sourceGros, std::ios::binary) << gros;
  const std::string ng = std::to_string(gros.size());
  std::vector<pid_t> pids;
  for (const char* nom : {"un", "deux"}) {
    // Both are started before either is waited for, so that they can overlap. Their answers go to
    // files named after them, apart from the numbered ones of curl().
    pids.push_back(lancer(arguments("PUT", "/v1/fichiers/double.bin?taille=" + ng + "&depart=0",
                                    {"-T", sourceGros.string()}, nom)));
  }
  for (pid_t p : pids) attendre(p);
  for (const char* nom : {"un", "deux"}) {
    const int statut = resultat(nom).statut;
    // Which one wins depends on timing, so a 409 is as good as a 200; the stored file is what must
    // be whole.
    EXPECT_TRUE(statut == 200 || statut == 409) << nom << " " << statut;
  }
  EXPECT_TRUE(lire(h->Boite->Recus / "double.bin") == gros);
  // Both may have been taken from the same offset: then each is whole.
  if (fs::exists(h->Boite->Recus / "double 2.bin")) {
    EXPECT_TRUE(lire(h->Boite->Recus / "double 2.bin") == gros);
  }
  EXPECT_FALSE(fs::exists(h->Boite->CheminPartiel("double.bin")));
}

// curl killed in the middle of an upload: what reached the host stays, the
// probe tells where to resume, and the rest completes the file.
TEST_F(Curl, EnvoiTueEnRoutePuisRepris) {
  const std::string contenu = motif(3 << 20);
  const fs::path source = dossier / "film.bin";
  std::ofstream(source, std::ios::binary) << contenu;
  const std::string n = std::to_string(contenu.size());
  // 3 MiB at 2 MiB a second takes about a second and a half, which leaves time to kill curl on the
  // way.
  const pid_t pid = lancer(arguments("PUT", "/v1/fichiers/film.bin?taille=" + n + "&depart=0",
                                     {"--limit-rate", "2M", "-T", source.string()}, "tue"));
  // curl's position in the file it sends.
  auto position = [pid] {
    const fs::path fd = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    // The error code keeps a process that has already gone from throwing when its folder is
    // opened; the position is then 0.
    for (const auto& e : fs::directory_iterator(fd, ec)) {
      if (fs::read_symlink(e.path(), ec).filename() != "film.bin") continue;
      std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + e.path().filename().string());
      std::string cle;
      long long pos = 0;
      // The first line of fdinfo is "pos:" followed by the offset, so two reads are enough.
      info >> cle >> pos;
      return pos;
    }
    return 0LL;
  };
  // Waits for half the file, 1572864 bytes, to be read, but for no more than 1000 naps of 5 ms.
  for (int i = 0; i < 1000 && position() < (3 << 20) / 2; ++i) std::this_thread::sleep_for(5ms);
  ::kill(pid, SIGKILL);
  attendre(pid);

  std::size_t tenu = 0;
  // The host may not have counted the bytes yet when curl dies, so the probe is repeated, at once
  // and then every 10 ms, until it reports some.
  for (int i = 0; i < 500 && tenu == 0; ++i) {
    if (i) std::this_thread::sleep_for(10ms);
    tenu = std::stoull(curl("HEAD", "/v1/fichiers/film.bin?taille=" + n).entetes["tovani-recu"]);
  }
  // Nothing held or everything held would mean that the upload was not cut midway, and the
  // resumption below would prove nothing.
  ASSERT_GT(tenu, 0u);
  ASSERT_LT(tenu, contenu.size());
  // The phone's loop: a 409 says where the host stands.
  Sortie r;
  // The count can still move after the probe, for instance while the host finishes with the dead
  // connection. Each 409 then gives the offset for the next of at most five tries.
  for (int essai = 0; essai < 5; ++essai) {
    r = envoyer("film.bin", source, contenu.size(), tenu);
    if (r.statut != 409) break;
    tenu = std::stoull(r.entetes["tovani-recu"]);
  }
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, R"({"recu":")" + n + R"(","fichier":"film.bin"})");
  EXPECT_TRUE(lire(h->Boite->Recus / "film.bin") == contenu);
}

// Bodies of many blocks both ways on one connection, new keys asked for in
// the middle of each: every byte arrives, and the host's answers after its
// own new keys still read.
TEST_F(Curl, GrosCorpsEtNouvellesCles) {
  constexpr std::size_t morceau = 300000;
  const std::string contenu = motif((5 << 20) + 12345);
  const std::string n = std::to_string(contenu.size());
  std::ofstream(h->Boite->Dossier / "gros.bin", std::ios::binary) << contenu;
  const std::string url = "/v1/fichiers/" + id("gros.bin");
  // Left without its closing blank line, so that the PUT can add a Content-Length before ending
  // the head.
  const std::string tete = "Host: 127.0.0.1\r\nAuthorization: Bearer " + jeton + "\r\n";
  auto c = Connexion::Ouvrir(h->Port(), Options{});
  ASSERT_TRUE(c);

  ASSERT_TRUE(c->Ecrire("PUT /v1/fichiers/recu.bin?taille=" + n + "&depart=0 HTTP/1.1\r\n" + tete +
                        "Content-Length: " + n + "\r\n\r\n"));
  for (std::size_t fait = 0; fait < contenu.size(); fait += morceau) {
    // 5255225 bytes make 18 writes, numbered 0 to 17, the last of 155225 bytes. 17 / 2 is 8, so
    // the new keys are asked for just before byte 2400000.
    if (fait / morceau == contenu.size() / morceau / 2) {
      ASSERT_TRUE(c->MettreAJourCles());
    }
    ASSERT_TRUE(c->Ecrire(contenu.substr(fait, morceau)));
  }
  auto r = c->LireReponse();
  EXPECT_EQ(r.statut, 200) << r.corps;
  EXPECT_TRUE(lire(h->Boite->Recus / "recu.bin") == contenu);

  ASSERT_TRUE(c->Ecrire("GET " + url + " HTTP/1.1\r\n" + tete + "\r\n"));
  r = c->LireReponse(contenu.size() / 2);
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps.size(), contenu.size());
  EXPECT_TRUE(r.corps == contenu);

  // A third request on the same connection: the host must have read the first two exactly to their
  // ends to find where this one begins.
  ASSERT_TRUE(c->Ecrire("GET /v1/fichiers HTTP/1.1\r\n" + tete + "\r\n"));
  r = c->LireReponse();
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, json::Encoder(h->Boite->Fichiers()));
}

}  // namespace
}  // namespace tovani::hote::essai
