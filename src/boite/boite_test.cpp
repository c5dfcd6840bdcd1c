/*
 * Checks the box against real files in a temporary folder: what it indexes, announces, expires,
 * stores as received and serves as previews. A test changes the disk, then has the box look again
 * with Relire, or lets the task begun by Demarrer find the change, and compares Fichiers and the
 * messages given to Annoncer. Annonces gathers those messages under a mutex, since they may come
 * from the watch's task while the test's own thread waits for them. Clocks and periods are members
 * of the box that a test replaces before the rescans they should govern, so that seven days pass
 * without waiting.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "boite/essai_boite_test.h"
#include "systeme/systeme.h"

namespace tovani::boite {
namespace {

using namespace std::chrono_literals;
using essai::Ecrire;
using essai::Lire;

// The messages given to Annoncer: their type and, for "fichier", the file's name.
struct Annonces {
  // Guards vues and listes. The handler takes it for each message, so a test must not hold it
  // while calling something that announces.
  std::mutex mu;
  // Woken after each message, of whatever type; a waiter tests vues again under mu.
  std::condition_variable cv;
  std::vector<std::string> vues;
  // The decoded content of each "fichiers" message. prendre leaves it alone, so back() is the last
  // list published in the whole test.
  std::vector<std::vector<tovani::Fichier>> listes;

  // Replaces the box's Annoncer. The handler keeps a pointer to this object, which must therefore
  // outlive the last announcement. Fields hold raw JSON text, so the type is compared with its
  // quotes included: "fichier" in quotes, not the bare word.
  void brancher(Boite& b) {
    b.Annoncer = [this](const tovani::MessageHote& m) {
      std::lock_guard verrou(mu);
      const std::string t = m.at("t").texte;
      if (t == R"("fichier")") vues.push_back("fichier " + json::Decoder<tovani::Fichier>(m.at("fichier").texte)->Nom);
      if (t == R"("fichiers")") {
        vues.push_back("fichiers");
        listes.push_back(*json::Decoder<std::vector<tovani::Fichier>>(m.at("fichiers").texte));
      }
      cv.notify_all();
    };
  }
  // Takes the messages and leaves vues empty, so that each check sees only what came since the
  // previous one. Calling it just to drop the result is how a test forgets the messages of its
  // preparation.
  std::vector<std::string> prendre() {
    std::lock_guard verrou(mu);
    return std::exchange(vues, {});
  }
};

// A box on disk whose messages are recorded. A test that starts the watch stops it before ending:
// annonces belongs to this class and is destroyed before what Racine holds, while the box's
// handler points into it.
class BoiteDisque : public essai::Racine {
 protected:
  void SetUp() override {
    // Must come first: the next line dereferences boite, which the base provides.
    Racine::SetUp();
    annonces.brancher(*boite);
  }
  // Names in the index, sorted so that no test depends on the order in which Fichiers gives them.
  std::vector<std::string> noms() {
    std::vector<std::string> r;
    for (const auto& f : boite->Fichiers()) r.push_back(f.Nom);
    std::sort(r.begin(), r.end());
    return r;
  }
  Annonces annonces;
};

TEST_F(BoiteDisque, DossiersPrivesSousLaRacineEtLesDonnees) {
  for (const fs::path& p : {tmp.Chemin() / "racine" / "Boîte", tmp.Chemin() / "racine" / "Reçus", Donnees() / "apercus"}) {
    struct stat s{};
    ASSERT_EQ(::stat(p.c_str(), &s), 0) << p;
    // The mask drops the file type bits and keeps the permissions: a folder's 040700 becomes 0700.
    EXPECT_EQ(s.st_mode & 0777, 0700u) << p;
  }
  EXPECT_EQ(boite->Dossier, tmp.Chemin() / "racine" / "Boîte");
  EXPECT_EQ(boite->Recus, tmp.Chemin() / "racine" / "Reçus");
}

// Hidden and system names, folders, links (even to a real file) and FIFOs
// never enter the index.
TEST_F(BoiteDisque, SeulsLesFichiersOrdinairesSontListes) {
  const fs::path d = boite->Dossier;
  Ecrire(tmp.Chemin() / "secret.txt", "secret");
  // "Thumbs.DB" and "photo.JPG" check that case counts neither for the excluded names nor for the
  // type drawn from the extension. Each file holds one byte, hence the size of 1 expected below.
  for (const char* n : {".env", "desktop.ini", "Thumbs.DB", "vu.txt", "photo.JPG"}) Ecrire(d / n, "x");
  fs::create_directory(d / "sous-dossier");
  fs::create_symlink(tmp.Chemin() / "secret.txt", d / "lien.txt");
  fs::create_symlink(tmp.Chemin() / "absent", d / "pendant.txt");
  ASSERT_EQ(::mkfifo((d / "tube").c_str(), 0600), 0);
  boite->Relire(false);
  EXPECT_EQ(noms(), (std::vector<std::string>{"photo.JPG", "vu.txt"}));

  const auto f = boite->Fichiers();
  // The index promises no order, so the photo is looked for in both places.
  const auto& photo = f[0].Nom == "photo.JPG" ? f[0] : f[1];
  EXPECT_EQ(photo.Type, "image/jpeg");
  EXPECT_TRUE(photo.Apercu);
  EXPECT_EQ(photo.Source, "PC");
  EXPECT_EQ(photo.Taille, 1);
  // 168 hours are seven days, counted from the file's creation and not from the scan that found
  // it.
  EXPECT_EQ(photo.Expire - photo.Cree, std::chrono::nanoseconds(168h));
  EXPECT_EQ(photo.ID.size(), 20u);
  EXPECT_EQ(photo.ID.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(photo.Pour);
  auto trouve = boite->Chemin(photo.ID);
  ASSERT_TRUE(trouve);
  EXPECT_EQ(trouve->chemin, d / "photo.JPG");
  // Well formed, twenty hexadecimal digits, but in no index: the form of an identifier is not
  // enough to get a path.
  EXPECT_FALSE(boite->Chemin("0123456789abcdef0123"));
}

// The identifier depends on the bare name and the whole second of creation. Folder, size,
// recipient and fraction of a second do not count: t + 900ms still falls in second 1700000000, t +
// 1s does not.
TEST(FichierDe, IdentifiantDuNomEtDeLaSecondeDeCreation) {
  const auto t = Horloge::time_point(std::chrono::seconds(1700000000));
  // A recipient made only of spaces counts as none, as an empty one does.
  const auto a = FichierDe("/x/a.pdf", 1, t, "  ");
  EXPECT_EQ(a.ID, FichierDe("/y/a.pdf", 99, t + 900ms, "").ID);
  EXPECT_NE(a.ID, FichierDe("/x/b.pdf", 1, t, "").ID);
  EXPECT_NE(a.ID, FichierDe("/x/a.pdf", 1, t + 1s, "").ID);
  EXPECT_FALSE(a.Pour);
  EXPECT_EQ(FichierDe("/x/a.pdf", 1, t, "Ana").Pour, "Ana");
  EXPECT_EQ(a.Type, "application/pdf");
  EXPECT_FALSE(a.Apercu);
  // SHA-256 of "a.pdf|1700000000", first ten bytes.
  EXPECT_EQ(a.ID, "03611b24cc2e59b1b5fb");
}

TEST_F(BoiteDisque, DeposerCopieSousUnNomLibre) {
  const fs::path src = tmp.Chemin() / "report.pdf";
  Ecrire(src, "%PDF");
  auto a = boite->Deposer(src, "");
  auto b = boite->Deposer(src, "");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Nom, "report.pdf");
  // The number goes before the extension and starts at 2; the first copy keeps the plain name.
  EXPECT_EQ(b->Nom, "report 2.pdf");
  EXPECT_EQ(b->Taille, 4);
  EXPECT_EQ(Lire(boite->Dossier / "report 2.pdf"), "%PDF");
  struct stat s{};
  ASSERT_EQ(::stat((boite->Dossier / "report 2.pdf").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  // Each deposit sends the new file first, then the whole list, so a waiter that has seen
  // "fichiers" already has the "fichier" messages of the same rescan.
  EXPECT_EQ(annonces.prendre(),
            (std::vector<std::string>{"fichier report.pdf", "fichiers", "fichier report 2.pdf", "fichiers"}));
  const std::string log = Lire(Donnees() / "transferts.log");
  // The search begins at the space before "annonce": what precedes it on the line is not checked.
  // Then come the identifier, the size in bytes and the name given in the box, not the source's
  // path.
  EXPECT_NE(log.find(" annonce " + a->ID + " 4 report.pdf\n"), std::string::npos) << log;
}

// The copy is made before the index is asked for it. A hidden name is therefore copied and then
// not found, which gives an error although the copy stays in the box; a folder or an absent source
// fails without adding anything to the index.
TEST_F(BoiteDisque, DeposerSesRefus) {
  Ecrire(tmp.Chemin() / ".cache", "c");
  auto cache = boite->Deposer(tmp.Chemin() / ".cache", "");
  ASSERT_FALSE(cache);
  EXPECT_EQ(cache.error().message, "fichier déposé mais pas retrouvé");
  EXPECT_TRUE(fs::exists(boite->Dossier / ".cache"));

  auto dossier = boite->Deposer(tmp.Chemin(), "");
  ASSERT_FALSE(dossier);
  EXPECT_EQ(dossier.error().message, "pas un fichier : " + tmp.Chemin().string());

  EXPECT_FALSE(boite->Deposer(tmp.Chemin() / "absent.txt", ""));
  EXPECT_EQ(noms(), std::vector<std::string>{});
}

TEST_F(BoiteDisque, LeDestinataireEstGardeEtRelu) {
  Ecrire(tmp.Chemin() / "plan.txt", "p");
  auto f = boite->Deposer(tmp.Chemin() / "plan.txt", "Ana");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Pour, "Ana");
  // A second box over the same folders knows nothing of the first one's memory, so the recipient
  // it shows was read back from the data folder.
  auto autre = Boite::Nouvelle(tmp.Chemin() / "racine", Donnees());
  autre->Relire(false);
  ASSERT_EQ(autre->Fichiers().size(), 1u);
  EXPECT_EQ(autre->Fichiers()[0].Pour, "Ana");

  // A damaged recipients file starts empty.
  Ecrire(Donnees() / "destinataires.json", "{pas du json");
  auto abime = Boite::Nouvelle(tmp.Chemin() / "racine", Donnees());
  abime->Relire(false);
  // The file itself is still listed; only its recipient is lost.
  EXPECT_FALSE(abime->Fichiers().at(0).Pour);
}

// The clock of the folder's listings either stands still, so that each rescan
// lists the folder, or moves one timestamp tick per reading, so that from the
// third rescan on a folder left as it was is trusted without listing it.
class Relecture : public BoiteDisque, public ::testing::WithParamInterface<std::chrono::seconds> {
 protected:
  void SetUp() override {
    BoiteDisque::SetUp();
    // The reading is advanced before it is returned, and by nothing when the parameter is 0s. The
    // step is held in the closure, the position in the fixture.
    boite->Instant = [this, pas = GetParam()] { return instant += pas; };
  }
  Monotone::time_point instant;
};

TEST_P(Relecture, CroissanceAjoutRenommageEtExpiration) {
  Ecrire(boite->Dossier / "a.txt", "a");
  boite->Relire(true);
  const std::string id = boite->Fichiers().at(0).ID;
  EXPECT_EQ(annonces.prendre(), (std::vector<std::string>{"fichier a.txt", "fichiers"}));

  // Nothing changed: nothing published.
  boite->Relire(true);
  EXPECT_TRUE(annonces.prendre().empty());

  // Written in place, the file changes and its folder does not.
  Ecrire(boite->Dossier / "a.txt", "abc");
  boite->Relire(true);
  EXPECT_EQ(annonces.prendre(), std::vector<std::string>{"fichiers"});
  // The same name and creation second give the same identifier, so growth publishes the list
  // alone, without a "fichier" message.
  EXPECT_EQ(boite->Fichiers().at(0).ID, id);
  EXPECT_EQ(boite->Fichiers().at(0).Taille, 3);

  // Added after a rescan that did not list the folder, then taken away.
  Ecrire(boite->Dossier / "n.txt", "n");
  boite->Relire(true);
  EXPECT_EQ(annonces.prendre(), (std::vector<std::string>{"fichier n.txt", "fichiers"}));
  // Nothing has changed since the previous rescan, so this one adds no message, and the removal
  // that follows is sought from a state already known.
  boite->Relire(true);
  fs::remove(boite->Dossier / "n.txt");
  boite->Relire(true);
  EXPECT_EQ(annonces.prendre(), std::vector<std::string>{"fichiers"});
  ASSERT_EQ(boite->Fichiers().size(), 1u);

  fs::rename(boite->Dossier / "a.txt", boite->Dossier / "b.txt");
  boite->Relire(true);
  // The identifier is drawn from the name, so a renamed file counts as a new one: it is announced,
  // and its old entry leaves the index.
  EXPECT_EQ(annonces.prendre(), (std::vector<std::string>{"fichier b.txt", "fichiers"}));
  ASSERT_EQ(boite->Fichiers().size(), 1u);
  EXPECT_NE(boite->Fichiers()[0].ID, id);

  // Just before the seventh day it stays; just after it goes.
  const auto cree = boite->Fichiers()[0].Cree.Point();
  boite->Maintenant = [cree] { return cree + dureeVie - 1s; };
  boite->Relire(true);
  boite->Relire(true);
  EXPECT_TRUE(fs::exists(boite->Dossier / "b.txt"));
  boite->Maintenant = [cree] { return cree + dureeVie + 1s; };
  boite->Relire(true);
  EXPECT_FALSE(fs::exists(boite->Dossier / "b.txt"));
  // Expiry publishes the shortened list only; the file that goes has no message of its own.
  EXPECT_EQ(annonces.prendre(), std::vector<std::string>{"fichiers"});
  EXPECT_TRUE(annonces.listes.back().empty());
  EXPECT_TRUE(boite->Fichiers().empty());
}

// The generator gives each run a readable name. GoogleTest wants these unique and made of letters,
// digits or underscores, so the duration itself would not do.
INSTANTIATE_TEST_SUITE_P(Horloges, Relecture, ::testing::Values(0s, std::chrono::seconds(grainHorodatage)),
                         [](const auto& info) { return info.param == 0s ? "ListeeAChaqueFois" : "AuRepos"; });

// After rescans that heard nothing, each way of changing the box is found by
// the next one, and a link or a folder put in place of a file never shows.
TEST_F(BoiteDisque, CeQuiChangeApresUneRelectureCalme) {
  const fs::path dehors = tmp.Chemin() / "dehors.txt";
  Ecrire(dehors, "dehors");
  struct Cas {
    const char* quoi;
    // Run on the box's folder after the calm rescans; the single rescan after it must find the
    // result.
    std::function<void(const fs::path& boite)> changer;
    // Expected names and sizes, written in name order since the result is sorted before it is
    // compared.
    std::vector<std::pair<std::string, std::int64_t>> vus;
    // Run before the first scan, for cases that need more than a.txt in place; does nothing by
    // default.
    std::function<void(const fs::path& boite)> preparer = [](const fs::path&) {};
  };
  const Cas cas[] = {
      {"written in place",
       [](const fs::path& d) { std::fstream(d / "a.txt", std::ios::in | std::ios::out | std::ios::ate) << "bc"; },
       {{"a.txt", 3}}},
      {"truncated", [](const fs::path& d) { fs::resize_file(d / "a.txt", 0); }, {{"a.txt", 0}}},
      {"grown by allocation",
       [](const fs::path& d) {
         // Allocation lengthens the file from 1 to 4096 bytes without any data being written. A
         // failed ASSERT leaves only this lambda, which must return void for it to compile.
         const int fd = ::open((d / "a.txt").c_str(), O_WRONLY);
         ASSERT_EQ(::posix_fallocate(fd, 0, 4096), 0);
         ::close(fd);
       },
       {{"a.txt", 4096}}},
      {"moved in from outside",
       [&](const fs::path& d) {
         // Copied beside the box first, so that the folder sees one finished file arrive by
         // renaming and no writing. The parent is on the same file system, which rename needs.
         fs::copy_file(dehors, d.parent_path() / "b.txt");
         fs::rename(d.parent_path() / "b.txt", d / "b.txt");
       },
       {{"a.txt", 1}, {"b.txt", 6}}},
      {"hard link", [&](const fs::path& d) { fs::create_hard_link(d / "a.txt", d / "c.txt"); },
       {{"a.txt", 1}, {"c.txt", 1}}},
      {"written through another name, outside",
       [&](const fs::path&) { std::ofstream(tmp.Chemin() / "autre-nom.txt", std::ios::app) << "bcd"; },
       {{"a.txt", 1}, {"lie.txt", 4}},
       [&](const fs::path& d) {
         // Both names share one inode. Three bytes appended through the outer name bring lie.txt
         // from 1 to 4 bytes without touching the box's folder.
         Ecrire(tmp.Chemin() / "autre-nom.txt", "a");
         fs::create_hard_link(tmp.Chemin() / "autre-nom.txt", d / "lie.txt");
       }},
      {"replaced by a link", [&](const fs::path& d) {
         // Renaming the link over a.txt replaces the file in one step, so there is no moment when
         // the name is absent.
         fs::create_symlink(dehors, d / "lien");
         fs::rename(d / "lien", d / "a.txt");
       }, {}},
      {"replaced by a folder", [](const fs::path& d) {
         fs::remove(d / "a.txt");
         fs::create_directory(d / "a.txt");
       }, {}},
      {"the folder itself replaced", [](const fs::path& d) {
         // The watched folder lives on under its new name, so a watch tied to it hears nothing of
         // n.txt: the path has to be checked again too.
         fs::rename(d, d.string() + ".ancien");
         fs::create_directory(d);
         Ecrire(d / "n.txt", "nn");
       }, {{"n.txt", 2}}},
      {"its parent replaced", [](const fs::path& d) {
         // Here the watched folder is not renamed itself, only the one above it, yet its path now
         // leads to another folder.
         fs::rename(d.parent_path(), d.parent_path().string() + ".ancien");
         fs::create_directories(d);
         Ecrire(d / "p.txt", "ppp");
       }, {{"p.txt", 3}}},
      {"many events, past the watch's queue", [](const fs::path& d) {
         Ecrire(d / ".autre", "");
         // Writing to two files in turn keeps identical events from following one another, which
         // the system may merge into one. The flush makes each character a write of its own. Odd
         // turns go to a.txt: 10000 bytes after its first one make 10001, while the hidden file
         // never shows.
         std::ofstream a(d / "a.txt", std::ios::app), b(d / ".autre");
         for (int i = 0; i < 20000; ++i) (i % 2 ? a : b) << 'x' << std::flush;
       }, {{"a.txt", 10001}}},
  };
  int n = 0;
  for (const auto& c : cas) {
    auto b = Boite::Nouvelle(tmp.Chemin() / ("cas" + std::to_string(++n)) / "racine", Donnees());
    Ecrire(b->Dossier / "a.txt", "a");
    c.preparer(b->Dossier);
    b->Relire(false);
    b->Relire(false);
    b->Relire(false);
    c.changer(b->Dossier);
    b->Relire(false);
    std::vector<std::pair<std::string, std::int64_t>> vus;
    for (const auto& f : b->Fichiers()) vus.emplace_back(f.Nom, f.Taille);
    std::sort(vus.begin(), vus.end());
    EXPECT_EQ(vus, c.vus) << c.quoi;
    // Once more, to see that the result holds after the change has been taken in.
    b->Relire(false);
    EXPECT_EQ(b->Fichiers().size(), c.vus.size()) << c.quoi;
  }
  // No case wrote through the link that replaced a.txt.
  EXPECT_EQ(Lire(dehors), "dehors");
}

TEST_F(BoiteDisque, SupprimerEnleveLeFichierEtSonApercu) {
  Ecrire(boite->Dossier / "x.png", "pas une image");
  boite->Relire(false);
  const std::string id = boite->Fichiers().at(0).ID;
  annonces.prendre();
  // Stands in the place where the preview cache keeps this file's image, under its identifier, so
  // that the removal has something to take away.
  Ecrire(Donnees() / "apercus" / (id + ".jpg"), "jpeg");
  EXPECT_FALSE(boite->Supprimer("inconnu"));
  EXPECT_TRUE(boite->Supprimer(id));
  EXPECT_FALSE(fs::exists(boite->Dossier / "x.png"));
  EXPECT_FALSE(fs::exists(Donnees() / "apercus" / (id + ".jpg")));
  EXPECT_TRUE(boite->Fichiers().empty());
  EXPECT_EQ(annonces.prendre(), std::vector<std::string>{"fichiers"});
}

// The first scan is silent; later ones announce each new file.
TEST_F(BoiteDisque, LaVeilleAnnonceLesNouveauxFichiers) {
  Ecrire(boite->Dossier / "avant.txt", "a");
  boite->Periode = 1ms;
  boite->Demarrer();
  // Read at once, without waiting: the first scan is over when Demarrer returns.
  EXPECT_EQ(noms(), std::vector<std::string>{"avant.txt"});
  Ecrire(boite->Dossier / "apres.txt", "b");
  {
    std::unique_lock verrou(annonces.mu);
    // The limit of 30 seconds only bounds a failure; the wait ends with the message.
    ASSERT_TRUE(annonces.cv.wait_for(verrou, 30s, [&] {
      return std::find(annonces.vues.begin(), annonces.vues.end(), "fichier apres.txt") != annonces.vues.end();
    }));
  }
  boite->Arreter();
  // Stopping a watch already stopped must do nothing.
  boite->Arreter();
  const auto vues = annonces.prendre();
  EXPECT_EQ(std::count(vues.begin(), vues.end(), "fichier avant.txt"), 0);
  // At a period of 1 ms many rescans may have seen the file; it is announced once all the same.
  EXPECT_EQ(std::count(vues.begin(), vues.end(), "fichier apres.txt"), 1);
}

// A deposit finds its file and its recipient in the index, even when the
// watch's rescan heard the copy first and is still at work on it.
TEST_F(BoiteDisque, DeposerPendantLaVeille) {
  Ecrire(tmp.Chemin() / "plan.txt", "p");
  boite->Periode = 1ms;
  boite->Demarrer();
  for (int i = 0; i < 50; ++i) {
    auto f = boite->Deposer(tmp.Chemin() / "plan.txt", "Ana");
    // The message is evaluated only when the check fails, so error() is not asked of a successful
    // result.
    EXPECT_TRUE(f) << f.error().message;
    // Without a value, reading f->Pour below would be invalid.
    if (!f) break;
    EXPECT_EQ(f->Pour, "Ana");
  }
  boite->Arreter();
  EXPECT_EQ(boite->Fichiers().size(), 50u);
}

// Waits until `vu` accepts the messages gathered, or gives false after 30 seconds. `vu` runs with
// mu held: it must look at the vector it is given and not call prendre, which would lock the same
// mutex again.
bool Attendre(Annonces& a, const std::function<bool(const std::vector<std::string>&)>& vu) {
  std::unique_lock verrou(a.mu);
  return a.cv.wait_for(verrou, 30s, [&] { return vu(a.vues); });
}

bool Contient(const std::vector<std::string>& vues, const std::string& v) {
  return std::find(vues.begin(), vues.end(), v) != vues.end();
}

// While the watch hears every change, the task sleeps on it: a burst of
// changes right after a rescan comes to one rescan a period later, and a
// change after a rest is announced at once, without waiting for a period.
TEST_F(BoiteDisque, LaVeilleRegroupeEtAnnonceSansAttendre) {
  constexpr auto periode = 500ms;
  boite->Periode = periode;
  boite->Demarrer();
  Ecrire(boite->Dossier / "a.txt", "a");
  Ecrire(boite->Dossier / "b.txt", "b");
  // The list closes a rescan's messages, so waiting for it ensures that the names are there too.
  ASSERT_TRUE(Attendre(annonces, [](const auto& v) { return Contient(v, "fichiers"); }));
  auto vues = annonces.prendre();
  // The order in which the two files are announced is not fixed. Once sorted, "fichiers" comes
  // last, a space ranking before "s".
  std::sort(vues.begin(), vues.end());
  EXPECT_EQ(vues, (std::vector<std::string>{"fichier a.txt", "fichier b.txt", "fichiers"}));

  // 550 ms, longer than one period, so that the next change comes after a rest and not in the wake
  // of the previous rescan.
  std::this_thread::sleep_for(periode + periode / 10);
  const auto avant = Monotone::now();
  Ecrire(boite->Dossier / "c.txt", "c");
  ASSERT_TRUE(Attendre(annonces, [](const auto& v) { return Contient(v, "fichiers"); }));
  // Under 250 ms: the announcement cannot have waited for a full period of 500 ms.
  EXPECT_LT(Monotone::now() - avant, periode / 2);
  EXPECT_EQ(annonces.prendre(), (std::vector<std::string>{"fichier c.txt", "fichiers"}));
  boite->Arreter();
}

// A file expires on time though nothing wakes the task but its expiry, as
// the injected clock tells it; then the sleeping task stops at once.
TEST_F(BoiteDisque, LaVeilleEndormieExpireEtSArrete) {
  // Static, because the lambda below captures nothing and yet passes it by reference to the
  // subtraction.
  static constexpr auto avantExpiration = 400ms;
  Ecrire(boite->Dossier / "a.txt", "a");
  // Runs ahead by the whole lifetime less 400 ms, so a file written just now expires about 400 ms
  // later. It has to keep moving: with a fixed time the file would never reach its end.
  boite->Maintenant = [] { return Horloge::now() + dureeVie - avantExpiration; };
  boite->Periode = avantExpiration / 4;
  boite->Demarrer();
  ASSERT_EQ(noms(), std::vector<std::string>{"a.txt"});
  annonces.prendre();
  ASSERT_TRUE(Attendre(annonces, [](const auto& v) { return Contient(v, "fichiers"); }));
  EXPECT_FALSE(fs::exists(boite->Dossier / "a.txt"));
  EXPECT_TRUE(boite->Fichiers().empty());
  const auto avant = Monotone::now();
  boite->Arreter();
  EXPECT_LT(Monotone::now() - avant, periodeRelecture);
}

// A file whose writes the watch may not hear (another name outside the box)
// brings back the period: its growth is found all the same.
TEST_F(BoiteDisque, SansVeilleSureLaPeriodeRevient) {
  const fs::path autre = tmp.Chemin() / "autre-nom.txt";
  Ecrire(autre, "a");
  // A second name makes the entry one whose changes may go unheard, so the box cannot rest on its
  // watch alone while the file is there.
  fs::create_hard_link(autre, boite->Dossier / "lie.txt");
  boite->Periode = 50ms;
  boite->Demarrer();
  annonces.prendre();
  std::ofstream(autre, std::ios::app) << "bcd";
  ASSERT_TRUE(Attendre(annonces, [](const auto& v) { return Contient(v, "fichiers"); }));
  boite->Arreter();
  // One byte at first and three appended through the outer name.
  EXPECT_EQ(boite->Fichiers().at(0).Taille, 4);
}

// The number goes before the last extension only, so "a.tar.gz" gives "a.tar 2.gz", and at the end
// when there is none. The first free number is taken: with "photo.jpg" and "photo 2.jpg" present,
// 3.
TEST(Libre, PremierNomInoccupe) {
  essai::Dossier d;
  EXPECT_EQ(libre(d.Chemin(), "photo.jpg"), d.Chemin() / "photo.jpg");
  Ecrire(d.Chemin() / "photo.jpg", "");
  Ecrire(d.Chemin() / "photo 2.jpg", "");
  EXPECT_EQ(libre(d.Chemin(), "photo.jpg"), d.Chemin() / "photo 3.jpg");
  Ecrire(d.Chemin() / "notes", "");
  EXPECT_EQ(libre(d.Chemin(), "notes"), d.Chemin() / "notes 2");
  Ecrire(d.Chemin() / "a.tar.gz", "");
  EXPECT_EQ(libre(d.Chemin(), "a.tar.gz"), d.Chemin() / "a.tar 2.gz");
  // A dangling link occupies its name.
  fs::create_symlink(d.Chemin() / "nulle-part", d.Chemin() / "lien.txt");
  EXPECT_EQ(libre(d.Chemin(), "lien.txt"), d.Chemin() / "lien 2.txt");
}

TEST(TypeMIME, TableRegistreEtDefaut) {
  const std::pair<std::string_view, std::string_view> cas[] = {
      {".jpg", "image/jpeg"},   {".JPEG", "image/jpeg"},
      {".heic", "image/heic"},  {".m4v", "video/x-m4v"},
      {".wav", "audio/wav"},    {".md", "text/markdown"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".inconnue-xyz", "application/octet-stream"},
      {"", "application/octet-stream"},
      {".", "application/octet-stream"},
  };
  for (const auto& [ext, type] : cas) EXPECT_EQ(TypeMIME(ext), type) << ext;
  // This type comes from the system's registry, so it is checked only on machines that have one.
  if (fs::exists("/etc/mime.types")) {
    EXPECT_EQ(TypeMIME(".7Z"), "application/x-7z-compressed");
  }
}

// Received files need no record of announcements, so this fixture adds nothing to the base.
class Recus : public essai::Racine {};

TEST_F(Recus, DejaRecuPartielEtFini) {
  EXPECT_EQ(boite->DejaRecu("x.bin", 10), 0);
  EXPECT_EQ(boite->CheminPartiel("x.bin"), boite->Recus / ".x.bin.partiel");
  Ecrire(boite->CheminPartiel("x.bin"), "1234");
  EXPECT_EQ(boite->DejaRecu("x.bin", 10), 4);
  Ecrire(boite->Recus / "x.bin", "0123456789");
  // A finished file of the expected size wins, even though the four bytes of the partial one are
  // still there.
  EXPECT_EQ(boite->DejaRecu("x.bin", 10), 10);
  // Same name, another size: only the partial file counts.
  EXPECT_EQ(boite->DejaRecu("x.bin", 11), 4);
}

TEST_F(Recus, TerminerPrendUnNomLibreSansRienEcraser) {
  std::vector<fs::path> recus;
  boite->SurRecu = [&](const fs::path& p) { recus.push_back(p); };
  Ecrire(boite->Recus / "x.txt", "ancien");
  Ecrire(boite->CheminPartiel("x.txt"), "nouveau");
  auto final = boite->Terminer("x.txt");
  ASSERT_TRUE(final);
  EXPECT_EQ(*final, boite->Recus / "x 2.txt");
  EXPECT_EQ(Lire(boite->Recus / "x.txt"), "ancien");
  EXPECT_EQ(Lire(*final), "nouveau");
  // SurRecu is called once, with the name finally chosen and not the one asked for.
  EXPECT_EQ(recus, std::vector<fs::path>{*final});
  EXPECT_FALSE(boite->Terminer("x.txt"));  // no partial file left
}

// Uploads longer than what the disk is asked to take at a time, then one
// resumed inside what was already written (and let go of the page cache):
// every byte is where it was sent.
TEST_F(Recus, GrosPartielRepris) {
  // A piece is 1052673 bytes, no multiple of a page, so the writes fall out of alignment. The
  // resumption starts at 20971643, inside the first 52633650 bytes, and ends at 63078563, beyond
  // them. It must end beyond: otherwise the first upload's tail would remain and the last
  // comparison would fail.
  constexpr std::size_t bloc = (1 << 20) + 4097, premier = 50 * bloc, reprise = (20 << 20) + 123, second = 40 * bloc;
  // Repeatable pseudo-random bytes, eight at a time; the seed must not be zero, or they would all
  // be zero. Two seeds give distinct contents, so bytes written at the wrong place show. A
  // remainder of fewer than eight bytes stays zero.
  auto motif = [](std::size_t n, std::uint64_t x) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(s.data() + i, &x, 8);
    }
    return s;
  };
  const std::string a = motif(premier, 1), b = motif(second, 2);
  // Opens the partial file afresh each time, as a resumed upload does, and sets the position
  // before the first piece.
  auto ecrire = [&](std::int64_t depart, const std::string& octets) {
    auto p = boite->OuvrirPartiel("gros.bin");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Positionner(depart));
    for (std::size_t fait = 0; fait < octets.size(); fait += bloc) {
      ASSERT_TRUE(p->Ecrire(std::string_view(octets).substr(fait, bloc)));
    }
    ASSERT_TRUE(p->Fermer());
  };
  auto lu = [&] { return systeme::LireFichier(boite->CheminPartiel("gros.bin"), premier + second).value_or(""); };
  ecrire(0, a);
  // Compared with == inside EXPECT_TRUE so that a failure does not print tens of megabytes.
  EXPECT_TRUE(lu() == a);
  ecrire(reprise, b);
  EXPECT_TRUE(lu() == a.substr(0, reprise) + b);
}

// Links planted among the received files are never followed, and names
// that are not one plain component never reach the disk.
TEST_F(Recus, RienNeSortDesDossiers) {
  const fs::path dehors = tmp.Chemin() / "dehors.txt";
  Ecrire(dehors, "intact");
  fs::create_symlink(dehors, boite->CheminPartiel("lien.txt"));
  EXPECT_EQ(boite->DejaRecu("lien.txt", 100), 0);
  EXPECT_FALSE(boite->OuvrirPartiel("lien.txt"));
  EXPECT_FALSE(boite->Terminer("lien.txt"));
  EXPECT_EQ(Lire(dehors), "intact");
  // Terminer neither moved the link nor removed it.
  EXPECT_TRUE(fs::is_symlink(boite->CheminPartiel("lien.txt")));

  ASSERT_EQ(::mkfifo(boite->CheminPartiel("tube").c_str(), 0600), 0);
  EXPECT_FALSE(boite->OuvrirPartiel("tube"));  // at once, without a reader

  // The explicit length keeps the zero byte inside the name; without it the string would stop at
  // "a".
  for (const std::string& n : std::vector<std::string>{"../dehors.txt", "a/b", "a\\b", "..", ".", std::string("a\0b", 3), ""}) {
    EXPECT_EQ(boite->DejaRecu(n, 6), 0) << n;
    EXPECT_FALSE(boite->OuvrirPartiel(n)) << n;
    EXPECT_FALSE(boite->Terminer(n)) << n;
  }
  // Longer than the 255 bytes that common file systems allow for a name, so the refusal has to
  // come back as an error.
  EXPECT_FALSE(boite->OuvrirPartiel(std::string(400, 'a')));
  EXPECT_EQ(Lire(dehors), "intact");
  std::vector<std::string> restes;
  for (const auto& e : fs::directory_iterator(tmp.Chemin())) restes.push_back(e.path().filename().string());
  std::sort(restes.begin(), restes.end());
  // Nothing was created beside the box's folders by any of the refused names.
  EXPECT_EQ(restes, (std::vector<std::string>{"dehors.txt", "donnees", "racine"}));
}

// Downloads read what the index names, never what a link points to.
TEST_F(BoiteDisque, LectureDUnFichierDeLaBoite) {
  Ecrire(boite->Dossier / "a.bin", "0123456789");
  const auto quand = Horloge::time_point(std::chrono::seconds(1700000000));
  fs::last_write_time(boite->Dossier / "a.bin", std::chrono::file_clock::from_sys(quand));
  auto l = Lecture::Ouvrir(boite->Dossier / "a.bin");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Taille(), 10u);
  EXPECT_EQ(l->Modifie(), quand);
  char t[8];
  // The arguments are the buffer, its size and the position: from position 6 of ten bytes, four
  // remain. At position 10, the end, the answer is 0 and not an error.
  EXPECT_EQ(l->Lire(t, 4, 6), 4u);
  EXPECT_EQ(std::string_view(t, 4), "6789");
  EXPECT_EQ(l->Lire(t, 8, 10), 0u);

  Ecrire(tmp.Chemin() / "secret", "secret");
  fs::create_symlink(tmp.Chemin() / "secret", boite->Dossier / "lien");
  ASSERT_EQ(::mkfifo((boite->Dossier / "tube").c_str(), 0600), 0);
  for (const char* n : {"lien", "tube", "absent", "."}) EXPECT_FALSE(Lecture::Ouvrir(boite->Dossier / n)) << n;
}

TEST_F(BoiteDisque, ApercuDesImagesSeulement) {
  Ecrire(boite->Dossier / "grande.jpg", essai::JPEG(4000, 3000));
  Ecrire(boite->Dossier / "photo.heic", "ftypheic");
  Ecrire(boite->Dossier / "doc.pdf", "%PDF");
  Ecrire(boite->Dossier / "faux.png", "pas une image");
  boite->Relire(false);
  std::map<std::string, std::string> ids;
  for (const auto& f : boite->Fichiers()) ids[f.Nom] = f.ID;

  auto jpeg = boite->Apercu(ids["grande.jpg"]);
  ASSERT_TRUE(jpeg);
  // The longer side is brought to 512 and the proportion kept: 4000 / 512 = 7.8125, and 3000 /
  // 7.8125 = 384.
  EXPECT_EQ(essai::TailleJPEG(*jpeg), (std::pair{512, 384}));
  EXPECT_EQ(Lire(Donnees() / "apercus" / (ids["grande.jpg"] + ".jpg")), *jpeg);
  // Served from the cache afterwards.
  Ecrire(boite->Dossier / "grande.jpg", essai::JPEG(4000, 3000));
  EXPECT_EQ(boite->Apercu(ids["grande.jpg"]), jpeg);

  EXPECT_FALSE(boite->Apercu(ids["photo.heic"]));
  EXPECT_FALSE(boite->Apercu(ids["doc.pdf"]));
  // Indexed as an image by its extension, but its content cannot be decoded, so there is no
  // preview.
  EXPECT_FALSE(boite->Apercu(ids["faux.png"]));
  EXPECT_FALSE(boite->Apercu("inconnu"));
  // Not an identifier of the index, so it gives no preview, even shaped like a path.
  EXPECT_FALSE(boite->Apercu("../destinataires"));
}

// A link planted in the preview cache is not served.
TEST_F(BoiteDisque, ApercuNeSuitPasUnLienDuCache) {
  Ecrire(tmp.Chemin() / "secret", "secret");
  Ecrire(boite->Dossier / "petite.jpg", essai::JPEG(40, 30));
  boite->Relire(false);
  const std::string id = boite->Fichiers().at(0).ID;
  fs::create_symlink(tmp.Chemin() / "secret", Donnees() / "apercus" / (id + ".jpg"));
  auto jpeg = boite->Apercu(id);
  ASSERT_TRUE(jpeg);
  // Made from the photo itself, and not enlarged, since both sides are already under 512.
  EXPECT_EQ(essai::TailleJPEG(*jpeg), (std::pair{40, 30}));
  // Nor was the new preview written through the link.
  EXPECT_EQ(Lire(tmp.Chemin() / "secret"), "secret");
}

}  // namespace
}  // namespace tovani::boite
