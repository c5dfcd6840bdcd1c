#include "identite/identite.h"

#include <functional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "identite/essai_test.h"

namespace tovani::identite {
namespace {

using essai::Dossiers;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string sha256Hex(const std::string& octets) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(octets.data(), octets.size(), md, &n, EVP_sha256(), nullptr);
  std::string s;
  for (unsigned int i = 0; i < n; ++i) s += fmt::format("{:02x}", md[i]);
  return s;
}

std::string texte(const systeme::Octets& o) { return {o.begin(), o.end()}; }
systeme::Octets octets(std::string_view s) { return {s.begin(), s.end()}; }

fs::perms droits(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

class Identites : public Dossiers {};

TEST_F(Identites, PremierDemarrageEcritLesTroisFichiers) {
  const Identite id = Charger();
  ASSERT_EQ(id.HostID.size(), 36u);

  EXPECT_EQ(Lire(dossier / "hote-id"), id.HostID);
  EXPECT_EQ(Lire(dossier / "certificat.der"), texte(id.CertificatDER));
  EXPECT_EQ(droits(dossier), fs::perms(0700));
  EXPECT_EQ(droits(dossier / "hote-id"), fs::perms(0644));
  EXPECT_EQ(droits(dossier / "certificat.der"), fs::perms(0644));
  EXPECT_EQ(droits(dossier / "cle-tls"), fs::perms(0600));
  EXPECT_EQ(id.Empreinte(), sha256Hex(Lire(dossier / "certificat.der")));

  // The key is stored protected, and once unprotected it is an SEC 1 PEM
  // block whose key is the certificate's.
  const std::string protegee = Lire(dossier / "cle-tls");
  EXPECT_THAT(protegee, ::testing::Not(HasSubstr("PRIVATE KEY")));
  auto clair = systeme::Deproteger(octets(protegee));
  ASSERT_TRUE(clair) << clair.error().message;
  const std::string pem = texte(*clair);
  EXPECT_THAT(pem, StartsWith("-----BEGIN EC PRIVATE KEY-----\n"));

  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* cle = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cle, nullptr);
  const unsigned char* p = id.CertificatDER.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(id.CertificatDER.size()));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(X509_check_private_key(x, cle), 1);
  X509_free(x);
  EVP_PKEY_free(cle);
}

TEST_F(Identites, DeuxiemeDemarrageRetrouveLaMemeIdentite) {
  const Identite premiere = Charger();
  const std::string cle = Lire(dossier / "cle-tls");
  const Identite seconde = Charger("Autre-nom");
  EXPECT_EQ(seconde.HostID, premiere.HostID);
  EXPECT_EQ(seconde.CertificatDER, premiere.CertificatDER);
  EXPECT_EQ(seconde.Empreinte(), premiere.Empreinte());
  EXPECT_EQ(Lire(dossier / "cle-tls"), cle) << "a loaded identity is not rewritten";
}

TEST_F(Identites, IdentifiantLuSansBlancsAutour) {
  const Identite premiere = Charger();
  Ecrire(dossier / "hote-id", "  " + premiere.HostID + "\r\n");
  EXPECT_EQ(Charger().HostID, premiere.HostID);
}

// Every way the stored identity can be lost or damaged leads to a whole new
// identity, saved, which the next start keeps.
TEST_F(Identites, FichierPerduOuAbimeDonneUneNouvelleIdentite) {
  const struct {
    const char* nom;
    std::function<void(Identites&)> abimer;
  } cas[] = {
      {"clé effacée", [](Identites& t) { fs::remove(t.dossier / "cle-tls"); }},
      {"certificat effacé", [](Identites& t) { fs::remove(t.dossier / "certificat.der"); }},
      {"identifiant effacé", [](Identites& t) { fs::remove(t.dossier / "hote-id"); }},
      {"identifiant blanc", [](Identites& t) { Ecrire(t.dossier / "hote-id", " \n"); }},
      {"clé vide", [](Identites& t) { Ecrire(t.dossier / "cle-tls", ""); }},
      {"clé abîmée",
       [](Identites& t) {
         std::string s = Lire(t.dossier / "cle-tls");
         s[s.size() / 2] ^= 0x01;
         Ecrire(t.dossier / "cle-tls", s);
       }},
      {"clé d'un autre utilisateur", [](Identites& t) { t.Utilisateur("autre-utilisateur"); }},
      {"clé protégée sans bloc PEM",
       [](Identites& t) { Ecrire(t.dossier / "cle-tls", texte(*systeme::Proteger(octets("pas une clé")))); }},
      {"bloc PEM qui n'est pas une clé",
       [](Identites& t) {
         const std::string pem = "-----BEGIN EC PRIVATE KEY-----\nAAECAwQF\n-----END EC PRIVATE KEY-----\n";
         Ecrire(t.dossier / "cle-tls", texte(*systeme::Proteger(octets(pem))));
       }},
      {"certificat abîmé", [](Identites& t) { Ecrire(t.dossier / "certificat.der", "\x30\x82\x01"); }},
      {"certificat suivi d'octets en trop",
       [](Identites& t) { Ecrire(t.dossier / "certificat.der", Lire(t.dossier / "certificat.der") + "x"); }},
      {"certificat d'une autre clé",
       [](Identites& t) {
         auto autre = ChargerOuCreer(t.racine_ / "autre", "Autre");
         ASSERT_TRUE(autre);
         Ecrire(t.dossier / "certificat.der", texte(autre->CertificatDER));
       }},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    fs::remove_all(dossier);
    Utilisateur("config");
    const Identite ancienne = Charger();
    c.abimer(*this);
    const Identite nouvelle = Charger();
    EXPECT_NE(nouvelle.HostID, ancienne.HostID);
    EXPECT_NE(nouvelle.Empreinte(), ancienne.Empreinte());
    EXPECT_EQ(Lire(dossier / "hote-id"), nouvelle.HostID);
    EXPECT_EQ(nouvelle.Empreinte(), sha256Hex(Lire(dossier / "certificat.der")));
    const Identite suivante = Charger();
    EXPECT_EQ(suivante.HostID, nouvelle.HostID);
    EXPECT_EQ(suivante.Empreinte(), nouvelle.Empreinte());
  }
}

// A new identity that cannot be saved is an error naming what failed.
TEST_F(Identites, EcritureImpossibleRenvoieLErreur) {
  const struct {
    const char* obstacle;
    const char* attendu;
  } cas[] = {
      {"hote-id", "hote-id"},
      {"certificat.der", "certificat.der"},
      {"cle-tls", "cle-tls"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.obstacle);
    fs::remove_all(dossier);
    fs::create_directories(dossier / c.obstacle / "dedans");
    auto r = ChargerOuCreer(dossier, "Bureau-PC");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr(c.attendu));
  }

  fs::remove_all(dossier);
  Ecrire(dossier, "un fichier à la place du dossier");
  EXPECT_FALSE(ChargerOuCreer(dossier, "Bureau-PC"));
}

}  // namespace
}  // namespace tovani::identite
