/*
 * Checks the encoder at its capacity limits, against two external command-line programs, and in
 * its choice of mask. Helpers build the inputs, run shell commands on files in a temporary
 * directory, and turn what comes back into bytes or module grids. The version is recovered from
 * the symbol's size and the mask from its format bits, so detail::EncoderForce can rebuild a
 * symbol with the same settings for comparison. The tests that need zbarimg or qrencode fail,
 * rather than skip, when the program is not installed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qr/qr.h"

namespace tovani::qr {
namespace {

namespace fs = std::filesystem;
using Modules = std::vector<std::vector<bool>>;

// Largest byte-mode text per version at level M (ISO/IEC 18004 capacity table).
constexpr std::array<int, 15> capacites{14, 26, 42, 62, 84, 106, 122, 152, 180, 213, 251, 287, 331, 362, 412};

// Inverts side = 17 + 4 × version: a side of 57 gives version 10.
int versionDe(const Code& c) { return (c.Taille - 17) / 4; }

// Repeatable bytes rather than random ones. The multiplier 131 is odd, so 256 consecutive
// positions take every byte value once, NUL included; graine only shifts the starting value
// (graine 3 starts at 58).
std::string octets(std::size_t n, unsigned graine) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + graine * 17 + 7) & 0xFF);
  return s;
}

// Query-component escaping as the pairing link uses it.
std::string echapper(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  // Reading as unsigned char keeps each value in 0..255, which isalnum requires and which keeps c
  // >> 4 a valid index into hex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      // High half first: byte 0xC3 becomes "%C3".
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// Only nom and adresses are escaped; code and empreinte go in as they are, so they must hold
// characters that need no escaping.
std::string lien(std::string_view nom, std::string_view adresses, std::string_view code,
                 std::string_view empreinte) {
  return "tovani://jumeler?v=1&n=" + echapper(nom) + "&o=windows&a=" + echapper(adresses) +
         "&p=47800&c=" + std::string(code) + "&e=" + std::string(empreinte);
}

const std::vector<std::string> liens{
    lien("BUREAU-2", "10.0.0.5,bureau-2.local", "904117",
         "0c4f5d9e2a7b1c3d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5"),
    lien("PC-DE-LEA", "192.168.1.23,pc-de-lea.local,100.101.102.103", "123456",
         "3f9a1c0e8d7b6a5f4e3d2c1b0a998877665544332211ffeeddccbbaa00112233"),
    lien("Ordinateur portable de Léa", "192.168.178.42,ordinateur-portable-de-lea.local,100.64.0.7",
         "000731", "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"),
    lien("Poste de François-Xavier à l'atelier", "172.16.254.1,poste-de-francois-xavier.local,100.88.12.200",
         "555555", "ffffffffffffffffffffffffffffffff00000000000000000000000000000000"),
};

// Temporary directory tied to a scope: the destructor deletes it with its contents, even when a
// failed ASSERT leaves the test early.
class Dossier {
 public:
  Dossier() {
    // mkdtemp replaces the six X in place, hence a modifiable string.
    std::string modele = (fs::temp_directory_path() / "tovani-qr-XXXXXX").string();
    chemin_ = mkdtemp(modele.data());
  }
  ~Dossier() { fs::remove_all(chemin_); }
  const fs::path& chemin() const { return chemin_; }

 private:
  fs::path chemin_;
};

// Binary mode keeps the bytes untouched, and the stream closes on return, so a command started
// afterwards reads the whole file.
void ecrire(const fs::path& chemin, const void* donnees, std::size_t taille) {
  std::ofstream f(chemin, std::ios::binary);
  f.write(static_cast<const char*>(donnees), static_cast<std::streamsize>(taille));
}

struct Execution {
  std::string sortie;  // standard output, bytes as they come
  // Stays -1 when the command could not be started, and is -1 too when it did not exit normally.
  int statut = -1;
};

Execution executer(const std::string& commande) {
  Execution e;
  FILE* f = popen(commande.c_str(), "r");
  if (!f) return e;
  char tampon[4096];
  // Appending by count keeps NUL bytes in the output; a read of 0 ends the loop.
  for (std::size_t n; (n = fread(tampon, 1, sizeof tampon, f)) > 0;) e.sortie.append(tampon, n);
  const int s = pclose(f);
  e.statut = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return e;
}

// The shell's own lookup: "command -v" exits with 0 only if it finds the name.
bool outil(const char* nom) { return executer(std::string("command -v ") + nom).statut == 0; }

// The 15 format bits of the copy around the top-left finder, bit 0 first.
int formatLu(const Modules& m) {
  // Follows the coordinates of ecrireFormat's first copy, jumping over row 6 and column 6, where
  // the timing patterns run.
  int bits = 0;
  auto mettre = [&](int i, bool v) { bits |= int(v) << i; };
  for (int i = 0; i <= 5; ++i) mettre(i, m[i][8]);
  mettre(6, m[7][8]);
  mettre(7, m[8][8]);
  mettre(8, m[8][7]);
  for (int i = 9; i < 15; ++i) mettre(i, m[8][14 - i]);
  // Undoes the fixed XOR: level M with mask 0 is stored as 0x5412 and reads back as 0. The level
  // is then in bits 13-14, the mask in bits 10-12 and the BCH remainder below.
  return bits ^ 0x5412;
}
int niveauLu(const Modules& m) { return formatLu(m) >> 13; }
int masqueLu(const Modules& m) { return (formatLu(m) >> 10) & 7; }

// qrencode's ASCII drawing without margin: "##" per dark module, two spaces per light one.
Modules lireDessin(const std::string& dessin) {
  Modules m;
  std::size_t debut = 0;
  while (debut < dessin.size()) {
    std::size_t fin = dessin.find('\n', debut);
    // A last line without a newline still counts.
    if (fin == std::string::npos) fin = dessin.size();
    std::vector<bool> ligne;
    // One character of each pair is enough, as both are the same.
    for (std::size_t i = debut; i + 1 < fin; i += 2) ligne.push_back(dessin[i] == '#');
    if (!ligne.empty()) m.push_back(std::move(ligne));
    debut = fin + 1;
  }
  return m;
}

TEST(Encoder, LimitesDesVersions) {
  const struct {
    // Both sides of the first and last limits: 14 bytes fill version 1 and 15 need version 2; 412
    // fill version 15 and 413 are refused.
    std::size_t longueur;
    int version;  // 0: refused
  } cas[] = {{0, 1}, {14, 1}, {15, 2}, {412, 15}, {413, 0}, {5000, 0}};
  for (const auto& c : cas) {
    const auto code = Encoder(std::string(c.longueur, 'a'));
    if (c.version == 0) {
      ASSERT_FALSE(code) << c.longueur;
      EXPECT_EQ(code.error().message, texteTropLong);
      continue;
    }
    ASSERT_TRUE(code) << c.longueur;
    EXPECT_EQ(code->Taille, 17 + 4 * c.version) << c.longueur;
    ASSERT_EQ(code->Modules.size(), static_cast<std::size_t>(code->Taille));
    for (const auto& ligne : code->Modules) ASSERT_EQ(ligne.size(), static_cast<std::size_t>(code->Taille));
  }
}

// Each version's last byte fits and the next one moves to the next version.
TEST(Encoder, CapaciteDeChaqueVersion) {
  for (int v = 1; v <= 15; ++v) {
    const auto plein = Encoder(octets(capacites[v - 1], v));
    ASSERT_TRUE(plein);
    EXPECT_EQ(versionDe(*plein), v);
    const auto deborde = Encoder(octets(capacites[v - 1] + 1, v));
    if (v < 15) {
      ASSERT_TRUE(deborde);
      EXPECT_EQ(versionDe(*deborde), v + 1);
    } else {
      EXPECT_FALSE(deborde);
    }
  }
}

TEST(Encoder, VersionEtMasqueForcesHorsLimites) {
  // One step outside each end of both ranges: versions 0 and 16, masks -1 and 8.
  for (auto [v, m] : {std::pair{0, 0}, {16, 0}, {1, -1}, {1, 8}}) {
    EXPECT_FALSE(detail::EncoderForce("a", v, m)) << v << "/" << m;
  }
  // Version and mask are valid here, so the refusal must come from the length: 15 bytes against
  // the 14 of version 1.
  const auto trop = detail::EncoderForce(std::string(15, 'a'), 1, 0);
  ASSERT_FALSE(trop);
  EXPECT_EQ(trop.error().message, texteTropLong);
}

std::vector<std::string> textesLus() {
  std::vector<std::string> t{
      "",
      "tovani",
      "Jumelage réussi : café, crème brûlée, 日本語, emoji 📱",
      octets(capacites[14], 3),  // every byte value, up to the largest input
  };
  t.insert(t.end(), liens.begin(), liens.end());
  // Seeds 101 to 115 give other bytes than the version number used as seed elsewhere, again at
  // full capacity.
  for (int v = 1; v <= 15; ++v) t.push_back(octets(capacites[v - 1], 100 + v));
  return t;
}

TEST(Encoder, LesLiensDeJumelageTiennentEnVersion8A11) {
  for (const auto& l : liens) {
    // These bounds imply the versions below: 150 bytes exceed version 7's 122 but fit version 8's
    // 152, and 250 fit version 11's 251.
    ASSERT_GE(l.size(), 150u) << l;
    ASSERT_LE(l.size(), 250u) << l;
    const auto code = Encoder(l);
    ASSERT_TRUE(code);
    EXPECT_GE(versionDe(*code), 8) << l;
    EXPECT_LE(versionDe(*code), 11) << l;
  }
}

// A real reader gives back the exact bytes ("-Sbinary": no charset guessing).
TEST(Encoder, ReluParZbarimg) {
  ASSERT_TRUE(outil("zbarimg")) << "zbarimg introuvable (paquet zbar-tools)";
  Dossier dossier;
  int n = 0;
  for (const auto& texte : textesLus()) {
    const auto code = Encoder(texte);
    ASSERT_TRUE(code);
    const auto png = code->PNG(4);
    ASSERT_TRUE(png) << png.error().message;
    const fs::path fichier = dossier.chemin() / ("code-" + std::to_string(n++) + ".png");
    ecrire(fichier, png->data(), png->size());
    // With --raw the output has no symbology prefix, so it can be compared with the text directly.
    const auto lu = executer("zbarimg --nodbus --raw -q -Sbinary " + fichier.string() + " 2>/dev/null");
    // Status 0 only when a symbol was found, which matters for the empty text.
    EXPECT_EQ(lu.statut, 0) << "version " << versionDe(*code) << ", " << texte.size() << " octets";
    EXPECT_EQ(lu.sortie, texte) << "version " << versionDe(*code) << ", " << texte.size() << " octets";
  }
}

// Another encoder's symbol for the same bytes, version and mask must match
// ours module for module: this checks the bit stream, Reed–Solomon,
// interleaving, placement, masks, and format and version information.
TEST(Encoder, IdentiqueAQrencodeAMasqueEgal) {
  ASSERT_TRUE(outil("qrencode")) << "qrencode introuvable (paquet qrencode)";
  Dossier dossier;
  std::vector<bool> masquesVus(8);
  for (int v = 1; v <= 15; ++v) {
    // Full capacity, and a short text padded up to the version.
    const std::string textes[] = {octets(capacites[v - 1], v), v % 2 ? "tovani" : "é"};
    for (const auto& texte : textes) {
      const fs::path entree = dossier.chemin() / "entree";
      // The text goes through a file because it may contain NUL bytes, which a command argument
      // cannot carry.
      ecrire(entree, texte.data(), texte.size());
      // Byte mode (-8) and level M match our encoder; -m 0 drops the margin, which lireDessin does
      // not strip.
      const auto dessin = executer("qrencode -8 -l M -m 0 -t ASCII -v " + std::to_string(v) + " -r " +
                                   entree.string() + " -o -");
      ASSERT_EQ(dessin.statut, 0);
      const Modules leur = lireDessin(dessin.sortie);
      // The size is checked before any module is read, and shows that qrencode kept the requested
      // version.
      ASSERT_EQ(leur.size(), static_cast<std::size_t>(17 + 4 * v)) << "version " << v;
      ASSERT_EQ(niveauLu(leur), 0) << "niveau M attendu";
      const int masque = masqueLu(leur);
      masquesVus[masque] = true;

      // Reusing qrencode's mask takes the choice of mask out of the comparison.
      const auto notre = detail::EncoderForce(texte, v, masque);
      ASSERT_TRUE(notre);
      // Differences are counted so that a mismatch gives one failure per symbol, not one per
      // module.
      int differents = 0;
      for (int i = 0; i < notre->Taille; ++i)
        for (int j = 0; j < notre->Taille; ++j) differents += notre->Modules[i][j] != leur[i][j];
      EXPECT_EQ(differents, 0) << "version " << v << ", masque " << masque << ", " << texte.size() << " octets";
    }
  }
  // These texts lead qrencode through all eight masks, so each condition is compared.
  for (int m = 0; m < 8; ++m) EXPECT_TRUE(masquesVus[m]) << "masque " << m << " jamais comparé";
}

// The kept mask is the first one with the lowest penalty.
TEST(Encoder, MasqueDePlusFaiblePenalite) {
  for (const auto& texte : textesLus()) {
    const auto code = Encoder(texte);
    ASSERT_TRUE(code);
    const int v = versionDe(*code);
    int meilleur = 0, plusBasse = 0;
    for (int m = 0; m < 8; ++m) {
      const auto essai = detail::EncoderForce(texte, v, m);
      ASSERT_TRUE(essai);
      const int p = detail::Penalite(*essai);
      // Mask 0 sets the starting value; the strict comparison then keeps the earliest mask on a
      // tie.
      if (m == 0 || p < plusBasse) meilleur = m, plusBasse = p;
    }
    // The format bits must name the expected mask, and the next check compares the whole symbol.
    EXPECT_EQ(masqueLu(code->Modules), meilleur) << texte.size() << " octets";
    EXPECT_EQ(code->Modules, detail::EncoderForce(texte, v, meilleur)->Modules);
  }
}

// Texts whose best penalty is shared by two masks: the lower number wins.
TEST(Encoder, EgaliteDePenaliteAuPlusPetitMasque) {
  // masque is the expected winner and autre the higher mask that ties with it.
  const struct {
    const char* texte;
    int masque, autre;
  } cas[] = {{"tovani 103", 0, 6}, {"tovani 304", 2, 6}, {"tovani 486", 1, 4}, {"tovani 365", 1, 7}};
  for (const auto& c : cas) {
    const auto code = Encoder(c.texte);
    ASSERT_TRUE(code);
    const int v = versionDe(*code);
    // Confirms the tie first: without it, the check on the kept mask would say nothing about how
    // ties are settled.
    ASSERT_EQ(detail::Penalite(*detail::EncoderForce(c.texte, v, c.masque)),
              detail::Penalite(*detail::EncoderForce(c.texte, v, c.autre)))
        << c.texte << " : plus d'égalité, choisir un autre texte";
    EXPECT_EQ(masqueLu(code->Modules), c.masque) << c.texte;
  }
}

}  // namespace
}  // namespace tovani::qr
