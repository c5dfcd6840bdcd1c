/*
 * Exercises the system services on real files: encodings, identifiers, paths, private folders,
 * atomic writes, the protection key, leftover temporaries, reading, program lookup and the log.
 * Each test gets a fresh folder under /tmp, and HOME and XDG_CONFIG_HOME point into it, so the key
 * and the settings folders are looked up there. Those variables, PATH and the log's destination
 * belong to the whole process, so the tests count on running one after another within it.
 */
#include "systeme/systeme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "systeme/journal.h"

namespace tovani::systeme {
namespace {

using namespace std::literals;

// A fresh folder standing in for the user's home and configuration.
class Systeme : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array, and it holds the real
    // folder name afterwards.
    char modele[] = "/tmp/tovani-systeme-XXXXXX";
    ASSERT_NE(::mkdtemp(modele), nullptr);
    racine = modele;
    ::setenv("HOME", (racine / "maison").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (racine / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(racine); }

  static unsigned mode(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type but keeps setuid, setgid and sticky, so a stray special bit
    // would also fail a comparison with 0600.
    return st.st_mode & 07777;
  }
  // A file that cannot be opened reads as an empty string, so a match with non-empty content also
  // proves that the file exists.
  static std::string lire(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static Octets octets(std::string_view s) { return Octets(s.begin(), s.end()); }

  fs::path racine;
};

TEST_F(Systeme, Base64DansLesDeuxSens) {
  // The lengths cover each remainder by 3, hence two, one and no padding characters. The last
  // input holds a NUL, and the sv literal keeps it in the length.
  const std::pair<std::string_view, std::string_view> cas[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"\xff\xfe\x00"sv, "//4A"},
  };
  for (auto [clair, code] : cas) {
    const std::string texte(clair.data(), clair.size());
    EXPECT_EQ(Base64(texte), code);
    auto d = DecoderBase64(code);
    ASSERT_TRUE(d.has_value()) << code;
    EXPECT_EQ(std::string(d->begin(), d->end()), texte) << code;
  }
  // These break the length, the alphabet or the place of the padding. "é123" is 5 bytes in UTF-8,
  // so it already fails on length.
  for (std::string_view faux : {"Zm9", "Zm9v!A==", "Z===", "Zm9v====", "=Zm9", " Zm9", "Zm9v\n", "é123"})
    EXPECT_FALSE(DecoderBase64(faux).has_value()) << faux;
}

TEST_F(Systeme, IdentifiantsAleatoires) {
  const std::regex forme("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> vus;
  for (int i = 0; i < 100; ++i) {
    const std::string u = UUID();
    EXPECT_TRUE(std::regex_match(u, forme)) << u;
    vus.insert(u);
  }
  EXPECT_EQ(vus.size(), 100u);
  // 24 bytes print as 48 digits, since the argument counts bytes and not characters.
  EXPECT_TRUE(std::regex_match(Hex(24), std::regex("[0-9a-f]{48}")));
  EXPECT_NE(Hex(16), Hex(16));
}

TEST_F(Systeme, CheminsAbregesEtDeveloppes) {
  const std::string m = (racine / "maison").string();
  const std::pair<std::string, std::string> abreges[] = {
      {m, "~"},
      {m + "/projet/a", "~/projet/a"},
      {m + "2/projet", m + "2/projet"},  // a sibling that merely starts the same
      {"/ailleurs", "/ailleurs"},
      {"", ""},
  };
  for (const auto& [long_, court] : abreges) EXPECT_EQ(Abreger(long_), court) << long_;
  // "~autre/x" stays as it is: the tilde only stands for the home when it is alone or followed by
  // a separator.
  const std::pair<std::string, std::string> developpes[] = {
      {"~", m}, {"~/projet", m + "/projet"}, {"~autre/x", "~autre/x"}, {"/abs", "/abs"},
  };
  for (const auto& [court, long_] : developpes) EXPECT_EQ(Developper(court), long_) << court;
}

TEST_F(Systeme, DossierPriveSeulementPourCeQuIlCree) {
  const fs::path existant = racine / "existant";
  fs::create_directory(existant);
  // 0750 differs from the 0700 given to new folders, so a call that also touched the existing
  // parent would show up below.
  fs::permissions(existant, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path neuf = existant / "a" / "b";
  ASSERT_TRUE(CreerDossierPrive(neuf).has_value());
  EXPECT_TRUE(fs::is_directory(neuf));
  EXPECT_EQ(mode(existant / "a"), 0700u);
  EXPECT_EQ(mode(neuf), 0700u);
  EXPECT_EQ(mode(existant), 0750u);
  // Asking again for a folder that is already there must succeed.
  EXPECT_TRUE(CreerDossierPrive(neuf).has_value());

  // A regular file in the place of a parent makes the creation impossible, and the message has to
  // name it.
  std::ofstream(racine / "fichier") << "x";
  auto r = CreerDossierPrive(racine / "fichier" / "dessous");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("fichier"), std::string::npos) << r.error().message;
}

TEST_F(Systeme, EcrireAtomiqueRemplaceToutOuRien) {
  const fs::path chemin = racine / "neuf" / "reglages.json";
  // Under this umask a file simply created with 0644 would end up as 0644 & ~0077 = 0600, so the
  // check below can tell whether the mode was really applied.
  const ::mode_t ancien = ::umask(0077);
  ASSERT_TRUE(EcrireAtomique(chemin, "un", fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_read)
                  .has_value());
  ::umask(ancien);
  EXPECT_EQ(lire(chemin), "un");
  EXPECT_EQ(mode(chemin), 0644u);  // exactly as asked, whatever the umask
  // The second write replaces the content with a longer one and narrows the mode from 0644 to
  // 0600, so neither may be carried over from the old file.
  ASSERT_TRUE(EcrireAtomique(chemin, std::string(100000, 'z'), fs::perms::owner_read | fs::perms::owner_write)
                  .has_value());
  EXPECT_EQ(lire(chemin), std::string(100000, 'z'));
  EXPECT_EQ(mode(chemin), 0600u);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(chemin.parent_path()), fs::directory_iterator()), 1);

  // A failed write keeps the old content.
  fs::permissions(chemin.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (::access(chemin.parent_path().c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_FALSE(EcrireAtomique(chemin, "perdu", fs::perms::owner_read).has_value());
    EXPECT_EQ(lire(chemin), std::string(100000, 'z'));
  }
  // Write access comes back so that TearDown can empty the folder.
  fs::permissions(chemin.parent_path(), fs::perms::owner_all);
  std::ofstream(racine / "fichier") << "x";
  EXPECT_FALSE(EcrireAtomique(racine / "fichier" / "f", "x", fs::perms::owner_read).has_value());
}

TEST_F(Systeme, ProtegerNeSeRelitQueParCeCompte) {
  const Octets secret = octets("jeton très secret");
  auto p = Proteger(secret);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  // The secret must not appear in clear anywhere in the blob.
  EXPECT_EQ(std::search(p->begin(), p->end(), secret.begin(), secret.end()), p->end());
  auto d = Deproteger(*p);
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(*d, secret);
  // Empty data stays empty both ways, with no header, nonce or tag around it.
  EXPECT_EQ(Proteger({})->size(), 0u);
  EXPECT_EQ(Deproteger({})->size(), 0u);

  // One key, private, made once: a second blob uses the same key.
  const fs::path cle = racine / "config" / "tovani" / "cle-utilisateur";
  EXPECT_EQ(mode(cle), 0600u);
  EXPECT_EQ(mode(cle.parent_path()), 0700u);
  const std::string avant = lire(cle);
  auto p2 = Proteger(secret);
  ASSERT_TRUE(p2.has_value());
  EXPECT_NE(*p2, *p);  // a fresh nonce each time
  EXPECT_EQ(lire(cle), avant);
  EXPECT_EQ(Deproteger(*p)->size(), secret.size());

  // Every altered or foreign blob is refused.
  std::vector<Octets> faux;
  // The secret is 18 bytes, so the blob is 4 + 12 + 18 + 16 = 50. Index 0 falls in the header, 5
  // in the nonce, 25 in the ciphertext and 49 in the tag, which covers every part.
  for (std::size_t i : {std::size_t{0}, std::size_t{5}, p->size() / 2, p->size() - 1}) {
    Octets f = *p;
    f[i] ^= 0x01;
    faux.push_back(f);
  }
  // 10 bytes are fewer than the 32 that header, nonce and tag take by themselves; the bare secret,
  // at 18, is too short as well.
  faux.push_back(Octets(p->begin(), p->begin() + 10));
  faux.push_back(secret);
  for (const auto& f : faux) EXPECT_FALSE(Deproteger(f).has_value());

  // Another user has another key.
  ::setenv("XDG_CONFIG_HOME", (racine / "autre").c_str(), 1);
  auto autre = Deproteger(*p);
  ASSERT_FALSE(autre.has_value());
  EXPECT_FALSE(fs::exists(racine / "autre" / "tovani" / "cle-utilisateur"));  // reading makes no key
  // From here a key exists in the new folder too, so the refusal that follows comes from the tag
  // failing under a different key, no longer from a missing one.
  ASSERT_TRUE(Proteger(secret).has_value());
  EXPECT_FALSE(Deproteger(*p).has_value());
}

TEST_F(Systeme, UneCleAbimeeEstUneErreurEtNEstPasRemplacee) {
  const fs::path cle = racine / "config" / "tovani" / "cle-utilisateur";
  fs::create_directories(cle.parent_path());
  std::ofstream(cle) << "trop court";
  // Proteger may create a key, so this also shows that it does so only when no file is there at
  // all.
  EXPECT_FALSE(Proteger(octets("x")).has_value());
  EXPECT_EQ(lire(cle), "trop court");
}

// A write that fails at its last step leaves the old content and nothing
// beside it. Tests run as root, so the rename is made to fail by a folder
// standing where the file goes.
TEST_F(Systeme, EcrireAtomiqueRateNeLaissePasDeTemporaire) {
  // Both kinds of folder are tried because a file cannot be renamed over a folder, even an empty
  // one.
  for (bool vide : {false, true}) {
    SCOPED_TRACE(vide);
    const fs::path chemin = racine / (vide ? "vide" : "plein") / "agents.json";
    fs::create_directories(chemin);
    if (!vide) std::ofstream(chemin / "dedans") << "garde";
    auto r = EcrireAtomique(chemin, "neuf", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(r.has_value());
    // The prefix ties the failure to the rename, the point at which a temporary already exists and
    // has to be cleaned up.
    EXPECT_TRUE(r.error().message.starts_with("rename ")) << r.error().message;
    EXPECT_TRUE(fs::is_directory(chemin));
    // The one entry is the folder at chemin itself; a forgotten temporary would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(chemin.parent_path()), fs::directory_iterator()), 1);
  }
}

// What a killed process left is removed at the next start; nothing else is.
TEST_F(Systeme, LesTemporairesAbandonnesSontSupprimes) {
  const fs::path d = racine / "donnees";
  fs::create_directories(d / "appareils.json.tmp-00ff00ff");  // a folder: not ours
  // Only the first two names qualify. The others have no suffix, have 3, 7 or 10 digits instead of
  // 8, use capitals, or have nothing before the suffix.
  for (const char* nom : {"agents.json.tmp-0123abcd", "appareils.json.tmp-deadbeef", "agents.json", "notes.tmp-123",
                          "agents.json.tmp-0123ABCD", "agents.json.tmp-0123abc", ".tmp-0123abcd", "x.tmp-0123abcdef"})
    std::ofstream(d / nom) << "x";
  EXPECT_EQ(SupprimerTemporaires(d, "agents.json"), 1u);
  EXPECT_FALSE(fs::exists(d / "agents.json.tmp-0123abcd"));
  EXPECT_TRUE(fs::exists(d / "appareils.json.tmp-deadbeef"));
  // Without a name every base qualifies, so the appareils temporary goes now; the count is 1 again
  // because the agents one has already gone.
  EXPECT_EQ(SupprimerTemporaires(d), 1u);
  std::set<std::string> restes;
  for (const auto& e : fs::directory_iterator(d)) restes.insert(e.path().filename().string());
  EXPECT_EQ(restes, (std::set<std::string>{"appareils.json.tmp-00ff00ff", "agents.json", "notes.tmp-123",
                                           "agents.json.tmp-0123ABCD", "agents.json.tmp-0123abc", ".tmp-0123abcd",
                                           "x.tmp-0123abcdef"}));
  // A missing folder is no error: there is simply nothing to remove.
  EXPECT_EQ(SupprimerTemporaires(racine / "absent"), 0u);
}

// A key another account owns, or others may read, is refused and logged,
// never used nor replaced.
TEST_F(Systeme, UneCleQuiNEstPasAuCompteSeulEstRefusee) {
  const fs::path cle = racine / "config" / "tovani" / "cle-utilisateur";
  const fs::path journal = racine / "journal.log";
  std::FILE* sortie = std::fopen(journal.c_str(), "w");
  ASSERT_NE(sortie, nullptr);
  journal::DefinirSortie(sortie);
  struct Cas {
    unsigned mode;
    bool autreProprietaire;
    bool accepte;
  };
  // The key must belong to the account and give nothing to group or others: 0644 & 077 = 044 is
  // refused, while 0400 & 077 = 0 is accepted.
  const Cas cas[] = {{0600, false, true}, {0644, false, false}, {0640, false, false},
                     {0604, false, false}, {0600, true, false}, {0400, false, true}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.mode);
    // Each round starts without a key. One refused in the round before would never be replaced,
    // and the Proteger call that follows would fail.
    fs::remove_all(cle.parent_path());
    ASSERT_TRUE(Proteger(octets("x")).has_value());  // a good key, made here
    const std::string avant = lire(cle);
    ASSERT_EQ(::chmod(cle.c_str(), c.mode), 0);
    if (c.autreProprietaire) {
      // Giving a file away takes root's rights; -1 leaves the group as it is.
      ASSERT_EQ(::chown(cle.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)), 0);
    }
    EXPECT_EQ(Proteger(octets("secret")).has_value(), c.accepte);
    // Whether accepted or refused, the key file keeps its content.
    EXPECT_EQ(lire(cle), avant);
  }
  // The log has to let go of the stream before it is closed, or a later line would be written to a
  // closed FILE.
  journal::DefinirSortie(nullptr);
  std::fclose(sortie);
  EXPECT_NE(lire(journal).find("clé de protection refusée : " + cle.string()), std::string::npos);
  // A link in the key's place is not followed.
  fs::remove_all(cle.parent_path());
  fs::create_directories(cle.parent_path());
  // The target would pass the other checks, being 32 bytes, mode 0600 and owned by this account,
  // so only the refusal to follow the link can make Proteger fail.
  std::ofstream(racine / "ailleurs") << std::string(32, 'k');
  ::chmod((racine / "ailleurs").c_str(), 0600);
  fs::create_symlink(racine / "ailleurs", cle);
  EXPECT_FALSE(Proteger(octets("x")).has_value());
}

// Goes down the fallbacks in order: TOVANI_DONNEES decides both folders while it is set; once it
// is gone, and with APPDATA unset, they come from the configuration folder and the home.
TEST_F(Systeme, DossiersDeDonnees) {
  ::unsetenv("APPDATA");
  ::setenv("TOVANI_DONNEES", (racine / "d").c_str(), 1);
  EXPECT_EQ(DossierDonnees(), racine / "d");
  EXPECT_EQ(DossierTovani(), racine / "d" / "Tovani");
  ::unsetenv("TOVANI_DONNEES");
  EXPECT_EQ(DossierDonnees(), racine / "config" / "Tovani-windows");
  EXPECT_EQ(DossierTovani(), racine / "maison" / "Tovani");
  EXPECT_EQ(DossierConfiguration(), racine / "config");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DossierConfiguration(), racine / "maison" / ".config");
}

TEST_F(Systeme, UnFichierSeLitEntierOuDitPourquoiNon) {
  std::ofstream(racine / "texte") << "un\ndeux";
  std::ofstream(racine / "vide");
  fs::create_directories(racine / "dossier");
  ASSERT_EQ(::mkfifo((racine / "fifo").c_str(), 0600), 0);
  // An unset texte means that an error is expected, with exactly the message in erreur. "un\ndeux"
  // is 7 bytes, so a limit of 7 passes and 6 does not. A path that runs through a regular file
  // counts as absent too.
  const struct {
    fs::path chemin;
    std::size_t limite;
    std::optional<std::string> texte;
    std::string erreur;
  } cas[] = {
      {racine / "texte", limiteLecture, "un\ndeux", ""},
      {racine / "vide", limiteLecture, "", ""},
      {racine / "texte", 7, "un\ndeux", ""},  // exactly the limit
      {racine / "texte", 6, std::nullopt, "trop grand"},
      {racine / "absent", limiteLecture, std::nullopt, std::string(fichierAbsent)},
      {racine / "absent" / "sous", limiteLecture, std::nullopt, std::string(fichierAbsent)},
      {racine / "texte" / "sous", limiteLecture, std::nullopt, std::string(fichierAbsent)},
      {racine / "dossier", limiteLecture, std::nullopt, std::string(dossierALaPlace)},
      {racine / "fifo", limiteLecture, std::nullopt, "pas un fichier"},  // opened without waiting for a writer
  };
  for (const auto& k : cas) {
    const auto r = LireFichier(k.chemin, k.limite);
    if (k.texte) {
      ASSERT_TRUE(r) << k.chemin << " : " << r.error().message;
      EXPECT_EQ(*r, *k.texte);
    } else {
      ASSERT_FALSE(r) << k.chemin;
      EXPECT_EQ(r.error().message, k.erreur) << k.chemin;
    }
  }
  // Files whose size the system does not know ahead are read to their end.
  const auto stat = LireFichier("/proc/self/stat");
  ASSERT_TRUE(stat);
  // The first fields of this file are the process id and the program's name in parentheses, so the
  // prefix can be known in advance.
  EXPECT_TRUE(stat->starts_with(std::to_string(::getpid()) + " (")) << *stat;
}

TEST_F(Systeme, UnProgrammeSeChercheDansLesDossiersDuChemin) {
  const auto poser = [&](const fs::path& p, fs::perms droits) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, droits);
  };
  // This one has no execute bit at all, so not even root could run it and the search must go on to
  // b.
  poser(racine / "a" / "lecture", fs::perms::owner_read);
  fs::create_directories(racine / "a" / "dossier");
  poser(racine / "b" / "lecture", fs::perms::owner_all);
  poser(racine / "b" / "dossier", fs::perms::owner_all);
  poser(racine / "c" / "lecture", fs::perms::owner_all);
  // In the folder the host runs in, which an empty entry must not mean.
  poser(fs::current_path() / "tovani-essai-ici", fs::perms::owner_all);
  const std::string a = (racine / "a").string(), b = (racine / "b").string(), c = (racine / "c").string();
  // An empty voulu means that nothing may be found. The stray colons make empty entries at the
  // start, in the middle and at the end of the path.
  const struct {
    std::string nom, chemin;
    fs::path voulu;
  } cas[] = {
      {"lecture", a + ":" + b + ":" + c, racine / "b" / "lecture"},  // not executable, then the first that is
      {"dossier", a + ":" + b, racine / "b" / "dossier"},            // a folder is no program
      {"lecture", "::" + c + ":", racine / "c" / "lecture"},
      {"tovani-essai-ici", ":" + a + "::", {}},
      {"absent", a + ":" + b, {}},
      {"lecture", "", {}},
  };
  for (const auto& k : cas) EXPECT_EQ(Chercher(k.nom, k.chemin), k.voulu) << k.nom << " in " << k.chemin;
  // This file lies outside racine, so TearDown would not remove it.
  fs::remove(fs::current_path() / "tovani-essai-ici");
  // Kept so that the real PATH can be put back at the end for whatever runs next in this process.
  const std::string ancien = Variable("PATH");
  ::setenv("PATH", (b + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_EQ(SurLeChemin("lecture"), racine / "b" / "lecture");
  // Only the name is compared, since sh may be found in /usr/bin or in /bin.
  EXPECT_EQ(SurLeChemin("sh").filename(), "sh");
  ::setenv("PATH", ancien.c_str(), 1);
}

TEST_F(Systeme, LeJournalEcritUneLigneDateeParEvenement) {
  const fs::path chemin = racine / "journal.log";
  std::FILE* f = std::fopen(chemin.c_str(), "w");
  ASSERT_NE(f, nullptr);
  journal::DefinirSortie(f);
  // One message comes without a newline and the next brings its own; both must end with exactly
  // one.
  journal::Log("agent {} lancé", 3);
  journal::Ecrire("déjà fini\n");
  journal::DefinirSortie(nullptr);
  std::fclose(f);
  const std::regex forme(
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} agent 3 lancé\n"
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} déjà fini\n");
  // regex_match has to cover the whole file, so a blank or extra line would fail the test.
  EXPECT_TRUE(std::regex_match(lire(chemin), forme)) << lire(chemin);
}

}  // namespace
}  // namespace tovani::systeme
