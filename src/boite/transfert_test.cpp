/*
 * Checks the download and upload logic by calling its functions directly, with no server in
 * between. Ranges, dates, query parameters and log lines go through small tables of inputs and
 * results. A download answer describes its body as segments that point into a file, so corps joins
 * them with an in-memory file before the bytes are compared. Uploads run against a box folder on
 * disk: what one call to Deposer leaves there decides how the next call or probe answers, so the
 * steps inside those tests depend on their order.
 */
#include <gtest/gtest.h>

#include "boite/essai_boite_test.h"
#include "boite/transfert.h"

namespace tovani::boite::transfert {
namespace {

using namespace std::chrono_literals;
using essai::Ecrire;
using essai::Lire;

// Each segment is literal text followed by a slice of the file, either of which may be empty. The
// default empty file suits answers made of text alone: substr throws if a segment starts beyond
// the end of what it is given.
std::string corps(const Reponse& r, std::string_view fichier = "") {
  std::string s;
  for (const auto& seg : r.corps) s += seg.texte + std::string(fichier.substr(seg.debut, seg.longueur));
  return s;
}

TEST(Plages, LectureDeRange) {
  using P = Plages;
  struct Cas {
    std::string_view entete;
    std::uint64_t taille;
    Plages attendu;
  };
  // Ends are inclusive and clamped to the file: of 10 bytes, "-3" is 7 to 9 and "8-100" is 8 to 9.
  // Ranges that start past the end are dropped, and the result is Insatisfiable only when none is
  // left. "0-9,0-9" asks for 20 bytes out of 10 and so gets the whole file, while "1-1,-1,0-0"
  // asks for 3 and keeps the order of the request.
  const Cas cas[] = {
      {"", 10, {}},
      {"bytes=0-4", 10, {P::Parties, {{0, 4}}}},
      {"bytes=5-", 10, {P::Parties, {{5, 9}}}},
      {"bytes=-3", 10, {P::Parties, {{7, 9}}}},
      {"bytes=-30", 10, {P::Parties, {{0, 9}}}},
      {"bytes=8-100", 10, {P::Parties, {{8, 9}}}},
      {"bytes= 0-1 , 4-5", 10, {P::Parties, {{0, 1}, {4, 5}}}},
      {"bytes=10-", 10, {P::Insatisfiable, {}}},
      {"bytes=-0", 10, {P::Insatisfiable, {}}},
      {"bytes=0-0", 0, {P::Insatisfiable, {}}},
      {"bytes=20-30, 12-", 10, {P::Insatisfiable, {}}},
      {"bytes=20-30, 2-3", 10, {P::Parties, {{2, 3}}}},
      // Malformed, another unit, or more than the file: the whole file.
      {"bytes=5-2", 10, {}},
      {"bytes=a-b", 10, {}},
      {"bytes=-", 10, {}},
      {"bytes=", 10, {}},
      {"items=0-1", 10, {}},
      {"bytes=0-9,0-9", 10, {}},
      {"bytes=1-1,-1,0-0", 10, {P::Parties, {{1, 1}, {9, 9}, {0, 0}}}},
      {"bytes=-1-2", 10, {}},
      {"bytes=99999999999999999999-", 10, {}},
  };
  for (const auto& c : cas) EXPECT_EQ(LirePlages(c.entete, c.taille), c.attendu) << c.entete;
  // One range plus plagesMax more is one over the limit. The file of 1000 bytes leaves room for
  // these one-byte ranges, so their number is what turns them down, not their total.
  std::string beaucoup = "bytes=0-0";
  for (std::size_t k = 0; k < plagesMax; ++k) beaucoup += ",0-0";
  EXPECT_EQ(LirePlages(beaucoup, 1000).genre, P::Tout);
}

TEST(DatesHTTP, AllerRetour) {
  const auto t = Horloge::time_point(std::chrono::seconds(784111777));
  EXPECT_EQ(DateHTTP(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Fractions of a second are cut off, not rounded: 999 ms more still gives :37.
  EXPECT_EQ(DateHTTP(t + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(LireDateHTTP("Sun, 06 Nov 1994 08:49:37 GMT"), t);
  // In turn: nothing at all, a zone other than GMT, a day February does not have, an unknown
  // month, and the older form with a full weekday and a two-digit year.
  for (std::string_view faux : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT",
                                "Sun, 06 Xyz 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT"}) {
    EXPECT_FALSE(LireDateHTTP(faux)) << faux;
  }
}

DemandeTelechargement demande(std::string range, std::string ims = "", std::string ius = "", std::string ir = "",
                              std::string methode = "GET") {
  // The braces fill the fields by position, method first, while the helper takes the range first
  // because most calls vary that. The two orders must be kept in step with the struct.
  return {std::move(methode), std::move(range), std::move(ims), std::move(ius), std::move(ir)};
}

class Telechargement : public ::testing::Test {
 protected:
  // Only the size is passed, not the content. The fixed boundary lets a test spell out a multipart
  // body in full.
  Reponse demander(DemandeTelechargement d) { return Telecharger(d, fichier.size(), modifie, "text/plain", "FRONTIERE"); }
  // Each digit is its own offset, so a body shows which bytes were picked.
  const std::string fichier = "0123456789";
  // The extra 400 ms stand for a file time finer than an HTTP date. The comparisons must ignore
  // them, or a client sending back the very date it was given would be told that the file has
  // changed.
  const Horloge::time_point modifie = Horloge::time_point(std::chrono::seconds(784111777)) + 400ms;
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
};

TEST_F(Telechargement, ToutOuUnePlage) {
  auto r = demander(demande(""));
  EXPECT_EQ(r.statut, 200u);
  EXPECT_EQ(corps(r, fichier), fichier);
  EXPECT_EQ(r.Entete("Content-Length"), "10");
  EXPECT_EQ(r.Entete("Content-Type"), "text/plain");
  EXPECT_EQ(r.Entete("Last-Modified"), date);
  EXPECT_EQ(r.Entete("Accept-Ranges"), "bytes");

  r = demander(demande("bytes=5-"));
  EXPECT_EQ(r.statut, 206u);
  EXPECT_EQ(corps(r, fichier), "56789");
  EXPECT_EQ(r.Entete("Content-Range"), "bytes 5-9/10");
  EXPECT_EQ(r.Entete("Content-Length"), "5");

  r = demander(demande("bytes=-2"));
  EXPECT_EQ(corps(r, fichier), "89");

  // The last byte is at offset 9, so nothing can be sent from 10 on. The answer has an empty body
  // and gives the size after a star.
  r = demander(demande("bytes=10-"));
  EXPECT_EQ(r.statut, 416u);
  EXPECT_EQ(r.Entete("Content-Range"), "bytes */10");
  EXPECT_EQ(corps(r), "");
  EXPECT_EQ(r.Entete("Content-Length"), "0");
}

TEST_F(Telechargement, PlusieursPlagesEnMultipart) {
  auto r = demander(demande("bytes=0-1,7-"));
  EXPECT_EQ(r.statut, 206u);
  EXPECT_EQ(r.Entete("Content-Type"), "multipart/byteranges; boundary=FRONTIERE");
  // The line break before a delimiter belongs to the delimiter, so the first one has none and the
  // file bytes gain nothing. The length checked below covers this framing too, not just the 2 + 3
  // bytes of the file.
  const std::string attendu =
      "--FRONTIERE\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-1/10\r\n\r\n01"
      "\r\n--FRONTIERE\r\nContent-Type: text/plain\r\nContent-Range: bytes 7-9/10\r\n\r\n789"
      "\r\n--FRONTIERE--\r\n";
  EXPECT_EQ(corps(r, fichier), attendu);
  EXPECT_EQ(r.Entete("Content-Length"), std::to_string(attendu.size()));
}

TEST_F(Telechargement, RequetesConditionnelles) {
  struct Cas {
    DemandeTelechargement d;
    unsigned statut;
    std::string corps;
  };
  // The file counts as modified at :37. If-Modified-Since gives 304 from :37 on and 200 for :36;
  // an unreadable date or a PUT leaves it without effect. If-Unmodified-Since fails with 412 for
  // :36. If-Range keeps the range only for the exact date: an older one or an etag brings the
  // whole file.
  const Cas cas[] = {
      {demande("", date), 304, ""},
      {demande("", "Sun, 06 Nov 1994 08:49:38 GMT"), 304, ""},
      {demande("", "Sun, 06 Nov 1994 08:49:36 GMT"), 200, fichier},
      {demande("", "hier"), 200, fichier},
      {demande("", date, "", "", "PUT"), 200, fichier},
      {demande("", "", "Sun, 06 Nov 1994 08:49:36 GMT"), 412, ""},
      {demande("", "", date), 200, fichier},
      {demande("bytes=0-2", "", "", date), 206, "012"},
      {demande("bytes=0-2", "", "", "Sun, 06 Nov 1994 08:49:36 GMT"), 200, fichier},
      {demande("bytes=0-2", "", "", "\"etag\""), 200, fichier},
  };
  for (const auto& c : cas) {
    auto r = demander(c.d);
    EXPECT_EQ(r.statut, c.statut) << c.d.siModifieDepuis << c.d.siNonModifieDepuis << c.d.siPlage;
    EXPECT_EQ(corps(r, fichier), c.corps);
    // Expected on every row, the 304 and 412 answers included.
    EXPECT_EQ(r.Entete("Last-Modified"), date);
  }
}

TEST(Parametres, LectureDeLaRequete) {
  EXPECT_EQ(Parametre("taille=10&depart=4", "depart"), "4");
  // The whole key must match: "ataille" merely ends in the name asked for.
  EXPECT_EQ(Parametre("ataille=1&taille=2", "taille"), "2");
  EXPECT_EQ(Parametre("taille=%31%30", "taille"), "10");
  // A key without a value is present and empty, which differs from the absent results below, where
  // the escape is cut short or the key is missing.
  EXPECT_EQ(Parametre("taille", "taille"), "");
  EXPECT_FALSE(Parametre("taille=%3", "taille"));
  EXPECT_FALSE(Parametre("depart=1", "taille"));
  EXPECT_FALSE(Parametre("", "taille"));
}

// A body handed out in pieces; it "breaks" after `coupe` bytes.
struct Corps {
  std::string octets;
  std::size_t coupe = std::string::npos, lu = 0;
  // Returns the number of bytes given, 0 at the end or -1 at the break. At most three come per
  // call, so the receiver has to loop: ten bytes with coupe at 4 arrive as 3, then 1, then -1.
  std::int64_t operator()(char* t, std::size_t n) {
    if (lu >= std::min(coupe, octets.size())) return lu < octets.size() ? -1 : 0;
    // The subtraction cannot wrap, since the line above has already returned once lu reaches the
    // limit.
    const std::size_t k = std::min({n, std::size_t{3}, std::min(coupe, octets.size()) - lu});
    std::memcpy(t, octets.data() + lu, k);
    lu += k;
    return static_cast<std::int64_t>(k);
  }
};

class Envoi : public essai::Racine {
 protected:
  Reponse deposer(std::string_view nom, std::string_view requete, Corps& c) {
    // Captured by reference, so that the test can read from lu how much was taken.
    return Deposer(*boite, nom, requete, [&c](char* t, std::size_t n) { return c(t, n); });
  }
  Reponse deposer(std::string_view nom, std::string_view requete, std::string octets) {
    Corps c{std::move(octets)};
    return deposer(nom, requete, c);
  }
};

TEST_F(Envoi, ReprendreApresUneCoupure) {
  Corps coupe{"0123456789", 4};
  auto r = deposer("note.txt", "taille=10&depart=0", coupe);
  EXPECT_EQ(r.statut, 200u);
  // A broken body still answers 200: the count says what was kept, and the empty name that the
  // file is not complete.
  EXPECT_EQ(corps(r), R"({"recu":"4","fichier":""})");
  EXPECT_EQ(r.Entete("Tovani-Recu"), "4");

  r = Sonder(*boite, "note.txt", "taille=10");
  EXPECT_EQ(r.statut, 200u);
  EXPECT_EQ(corps(r), R"({"ok":true})");
  EXPECT_EQ(r.Entete("Tovani-Recu"), "4");

  // From the wrong offset: told where to resume, nothing touched.
  r = deposer("note.txt", "taille=10&depart=2", "xxxxxxxx");
  EXPECT_EQ(r.statut, 409u);
  EXPECT_EQ(corps(r), R"({"recu":4})");
  EXPECT_EQ(r.Entete("Tovani-Recu"), "4");
  EXPECT_EQ(Lire(boite->CheminPartiel("note.txt")), "0123");

  // Six bytes from offset 4 reach the announced 10, so the partial file gives way to the final
  // one.
  r = deposer("note.txt", "taille=10&depart=4", "456789");
  EXPECT_EQ(r.statut, 200u);
  EXPECT_EQ(corps(r), R"({"recu":"10","fichier":"note.txt"})");
  EXPECT_EQ(Lire(boite->Recus / "note.txt"), "0123456789");
  EXPECT_FALSE(fs::exists(boite->CheminPartiel("note.txt")));

  // Already there: 409 with every byte held, by probe and by upload.
  EXPECT_EQ(Sonder(*boite, "note.txt", "taille=10").Entete("Tovani-Recu"), "10");
  r = deposer("note.txt", "taille=10&depart=0", "0123456789");
  EXPECT_EQ(r.statut, 409u);
  EXPECT_EQ(corps(r), R"({"recu":10})");
  // Without a usable size only a partial file counts.
  EXPECT_EQ(Sonder(*boite, "note.txt", "").Entete("Tovani-Recu"), "0");
  EXPECT_EQ(Sonder(*boite, "note.txt", "taille=dix").Entete("Tovani-Recu"), "0");
}

TEST_F(Envoi, CasLimites) {
  // Size 0: nothing to write, no file.
  auto r = deposer("vide.txt", "taille=0&depart=0", "");
  EXPECT_EQ(r.statut, 409u);
  EXPECT_EQ(corps(r), R"({"recu":0})");
  EXPECT_TRUE(fs::is_empty(boite->Recus));

  // A longer body stops at the size and completes the file.
  Corps long_{"abcdefghij"};
  r = deposer("court.txt", "taille=4&depart=0", long_);
  EXPECT_EQ(corps(r), R"({"recu":"4","fichier":"court.txt"})");
  EXPECT_EQ(Lire(boite->Recus / "court.txt"), "abcd");
  // The reader hands out up to three bytes a call, so after the first three the next read must ask
  // for only one. Asking for a full buffer would take lu to 6.
  EXPECT_LE(long_.lu, 4u);

  // Decoded once; an encoded slash keeps the last part.
  r = deposer("mon%20fichier.txt", "taille=1&depart=0", "x");
  EXPECT_EQ(corps(r), R"({"recu":"1","fichier":"mon fichier.txt"})");
  r = deposer("a%2F..%2Fb.txt", "taille=1&depart=0", "y");
  EXPECT_EQ(corps(r), R"({"recu":"1","fichier":"b.txt"})");

  // Same name and size again: already held. Another size: the next free name.
  r = deposer("b.txt", "taille=2&depart=0", "zz");
  // Relies on the one-byte b.txt stored by the step above.
  EXPECT_EQ(corps(r), R"({"recu":"2","fichier":"b 2.txt"})");
}

TEST_F(Envoi, RequetesRefusees) {
  // The first three fail on the name, the others on a number that is missing, negative, too large
  // for 64 bits or followed by other characters: "0x" must not pass as 0.
  const std::pair<std::string_view, std::string_view> cas[] = {
      {".hidden", "taille=1&depart=0"}, {"...", "taille=1&depart=0"},       {"", "taille=1&depart=0"},
      {"x.txt", "depart=0"},            {"x.txt", "taille=1"},              {"x.txt", "taille=un&depart=0"},
      {"x.txt", "taille=-1&depart=0"},  {"x.txt", "taille=1&depart=0x"},    {"x.txt", "taille=1.5&depart=0"},
      {"x.txt", "taille=99999999999999999999&depart=0"},
  };
  for (const auto& [nom, requete] : cas) {
    auto r = deposer(nom, requete, "x");
    EXPECT_EQ(r.statut, 400u) << nom << " " << requete;
    EXPECT_EQ(corps(r), R"({"erreur":"requete"})");
  }
  auto r = Sonder(*boite, "..%2F.", "taille=1");
  EXPECT_EQ(r.statut, 400u);
  EXPECT_EQ(corps(r), R"({"erreur":"nom"})");
  EXPECT_TRUE(fs::is_empty(boite->Recus));
}

// Names built to escape the received folder stay inside it.
TEST_F(Envoi, RienNeSortDuDossierRecu) {
  const fs::path dehors = tmp.Chemin() / "dehors.txt";
  Ecrire(dehors, "intact");
  // The link sits where the partial file would be written, so following it would overwrite the
  // file outside.
  fs::create_symlink(dehors, boite->CheminPartiel("piege.txt"));
  auto r = deposer("piege.txt", "taille=3&depart=0", "abc");
  EXPECT_EQ(r.statut, 500u);
  EXPECT_EQ(corps(r), R"({"erreur":"ecriture"})");
  EXPECT_EQ(Lire(dehors), "intact");

  for (std::string_view nom : {"..%2F..%2Fdehors.txt", "..%5Cdehors.txt", "%2e%2e%2fdehors.txt", "dehors.txt%00.x",
                               "a%0Ab.txt"}) {
    // The same name and size as one already held: 409.
    r = deposer(nom, "taille=1&depart=0", "z");
    EXPECT_TRUE(r.statut == 200u || r.statut == 409u) << nom;
  }
  EXPECT_EQ(Lire(dehors), "intact");
  std::vector<std::string> noms;
  for (const auto& e : fs::directory_iterator(boite->Recus)) noms.push_back(e.path().filename().string());
  std::sort(noms.begin(), noms.end());
  // The three names that climb out all end as dehors.txt: the first is stored and the next two
  // find it held. The zero byte and the line break each become a dash, and the planted link is
  // still there.
  EXPECT_EQ(noms, (std::vector<std::string>{".piege.txt.partiel", "a-b.txt", "dehors.txt",
                                            "dehors.txt-.x"}));
  // Too long for the file system: refused cleanly.
  r = deposer(std::string(400, 'n'), "taille=1&depart=0", "z");
  EXPECT_EQ(r.statut, 500u);
}

// Two uploads of one name: the second, behind the bytes already held, is refused.
TEST_F(Envoi, DeuxEnvoisDuMemeNom) {
  Corps premier{"0123456789", 6};
  EXPECT_EQ(deposer("m.bin", "taille=10&depart=0", premier).statut, 200u);
  // Other bytes than the first upload's, so an overwrite would show in the partial file.
  auto r = deposer("m.bin", "taille=10&depart=0", "abcdefghij");
  EXPECT_EQ(r.statut, 409u);
  EXPECT_EQ(corps(r), R"({"recu":6})");
  EXPECT_EQ(Lire(boite->CheminPartiel("m.bin")), "012345");
}

TEST_F(Envoi, ListeApercuEtCibles) {
  EXPECT_EQ(corps(Lister(*boite)), "[]");
  Ecrire(boite->Dossier / "doc.pdf", "%PDF");
  Ecrire(boite->Dossier / "p.jpg", essai::JPEG(100, 50));
  boite->Relire(false);
  const auto l = Lister(*boite);
  EXPECT_EQ(l.statut, 200u);
  EXPECT_EQ(l.Entete("Content-Type"), "application/json; charset=utf-8");
  // Compared with the encoder's own output: this checks which files are listed, not the JSON
  // format.
  EXPECT_EQ(corps(l), json::Encoder(boite->Fichiers()));
  std::map<std::string, std::string> ids;
  for (const auto& f : boite->Fichiers()) ids[f.Nom] = f.ID;

  EXPECT_EQ(corps(Apercu(*boite, ids["doc.pdf"])), R"({"erreur":"apercu"})");
  EXPECT_EQ(Apercu(*boite, "inconnu").statut, 404u);
  EXPECT_EQ(corps(Apercu(*boite, "inconnu")), R"({"erreur":"introuvable"})");
  auto a = Apercu(*boite, ids["p.jpg"]);
  EXPECT_EQ(a.statut, 200u);
  EXPECT_EQ(a.Entete("Content-Type"), "image/jpeg");
  EXPECT_EQ(essai::TailleJPEG(corps(a)), (std::pair{100, 50}));

  EXPECT_EQ(corps(MethodeRefusee()), R"({"erreur":"methode"})");
  EXPECT_EQ(MethodeRefusee().statut, 405u);

  struct CasCible {
    std::string_view reste;
    std::string id;
    bool apercu;
  };
  // Only the exact ending "/apercu" asks for the preview; with other endings the id is still cut
  // at the first slash.
  for (const auto& c : {CasCible{"abc", "abc", false}, CasCible{"abc/apercu", "abc", true},
                        CasCible{"abc/apercu/x", "abc", false}, CasCible{"abc/autre", "abc", false}}) {
    const auto t = LireCible(c.reste);
    EXPECT_EQ(t.id, c.id) << c.reste;
    EXPECT_EQ(t.apercu, c.apercu) << c.reste;
  }
}

TEST(Journal, LignesDuTelechargement) {
  EXPECT_EQ(LigneDebut("abc", "bytes=5-"), "debut abc bytes=5-");
  EXPECT_EQ(LigneDebut("abc", ""), "debut abc ");
  // 1.234567 s is rounded to 1.235, not cut to 1.234.
  EXPECT_EQ(LigneFin("abc", 1234567us), "fin abc en 1.235 s");
}

}  // namespace
}  // namespace tovani::boite::transfert
