#include <ctime>
#include <memory>

#include <gmock/gmock.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "identite/essai_test.h"

namespace tovani::identite {
namespace {

using essai::Dossiers;
namespace fs = std::filesystem;

struct LibererX509 {
  void operator()(X509* x) const { X509_free(x); }
};
using PtrX509 = std::unique_ptr<X509, LibererX509>;

PtrX509 lireCertificat(const systeme::Octets& der) {
  const unsigned char* p = der.data();
  return PtrX509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::string texteUTF8(const ASN1_STRING* s) {
  unsigned char* u = nullptr;
  const int n = ASN1_STRING_to_UTF8(&u, s);
  std::string r(reinterpret_cast<char*>(u), n > 0 ? static_cast<std::size_t>(n) : 0);
  OPENSSL_free(u);
  return r;
}

// Seconds from a to b.
long ecart(const ASN1_TIME* a, const ASN1_TIME* b) {
  int jours = 0, secondes = 0;
  EXPECT_EQ(ASN1_TIME_diff(&jours, &secondes, a, b), 1);
  return jours * 86400L + secondes;
}

class Certificat : public Dossiers {};

TEST_F(Certificat, ChampsDuCertificatAutoSigne) {
  const std::time_t avant = std::time(nullptr);
  const Identite id = Charger("Bureau-PC");
  const std::time_t apres = std::time(nullptr);
  PtrX509 x = lireCertificat(id.CertificatDER);
  ASSERT_TRUE(x);

  EXPECT_EQ(X509_get_version(x.get()), X509_VERSION_3);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x.get()), X509_get_issuer_name(x.get())), 0);
  EVP_PKEY* cle = X509_get0_pubkey(x.get());
  EXPECT_EQ(X509_verify(x.get(), cle), 1) << "signed with its own key";
  EXPECT_EQ(X509_get_signature_nid(x.get()), NID_ecdsa_with_SHA256);
  char courbe[32] = {};
  EVP_PKEY_get_group_name(cle, courbe, sizeof courbe, nullptr);
  EXPECT_STREQ(courbe, "prime256v1");

  // The common name alone in the subject.
  const X509_NAME* sujet = X509_get_subject_name(x.get());
  ASSERT_EQ(X509_NAME_entry_count(sujet), 1);
  const X509_NAME_ENTRY* cn = X509_NAME_get_entry(sujet, 0);
  EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(cn)), NID_commonName);
  EXPECT_EQ(texteUTF8(X509_NAME_ENTRY_get_data(cn)), "Tovani Bureau-PC");

  // One hour before creation to 3650 days after it.
  ASN1_TIME* t = ASN1_TIME_set(nullptr, avant);
  EXPECT_GE(ecart(t, X509_get0_notBefore(x.get())), -3600 - 1);
  ASN1_TIME_set(t, apres);
  EXPECT_LE(ecart(t, X509_get0_notBefore(x.get())), -3600);
  ASN1_TIME_free(t);
  EXPECT_EQ(ecart(X509_get0_notBefore(x.get()), X509_get0_notAfter(x.get())), 3650 * 86400L + 3600);

  // Extensions: exactly these, nothing more.
  EXPECT_EQ(X509_get_ext_count(x.get()), 4);
  const uint32_t drapeaux = X509_get_extension_flags(x.get());
  EXPECT_TRUE(drapeaux & EXFLAG_BCONS) << "basic constraints present";
  EXPECT_FALSE(drapeaux & EXFLAG_CA);
  EXPECT_EQ(X509_get_key_usage(x.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(x.get()), static_cast<uint32_t>(XKU_SSL_SERVER));

  auto* noms = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(noms, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(noms), 1);
  const GENERAL_NAME* nom = sk_GENERAL_NAME_value(noms, 0);
  EXPECT_EQ(nom->type, GEN_DNS);
  EXPECT_EQ(texteUTF8(nom->d.dNSName), "localhost");
  GENERAL_NAMES_free(noms);
}

TEST_F(Certificat, NumeroDeSerieAleatoireSur120Bits) {
  BIGNUM* precedent = nullptr;
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(dossier);
    PtrX509 x = lireCertificat(Charger().CertificatDER);
    ASSERT_TRUE(x);
    BIGNUM* serie = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr);
    EXPECT_FALSE(BN_is_negative(serie));
    EXPECT_LE(BN_num_bits(serie), 120);
    if (precedent) {
      EXPECT_NE(BN_cmp(serie, precedent), 0);
    }
    BN_free(precedent);
    precedent = serie;
  }
  BN_free(precedent);
}

// Names a host may have: accents, and longer than OpenSSL's usual bound of
// 64 characters for a common name.
TEST_F(Certificat, NomCommunPourToutNomDOrdinateur) {
  for (const std::string& nom : {std::string("Poste-Émilie"), std::string(80, 'n')}) {
    SCOPED_TRACE(nom);
    fs::remove_all(dossier);
    PtrX509 x = lireCertificat(Charger(nom).CertificatDER);
    ASSERT_TRUE(x);
    const X509_NAME_ENTRY* cn = X509_NAME_get_entry(X509_get_subject_name(x.get()), 0);
    EXPECT_EQ(texteUTF8(X509_NAME_ENTRY_get_data(cn)), "Tovani " + nom);
  }
}

}  // namespace
}  // namespace tovani::identite
