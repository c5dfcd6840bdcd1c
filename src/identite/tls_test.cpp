// Real handshakes over loopback between a plain OpenSSL server configured by
// the identity and clients limited in various ways.
#include <csignal>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "identite/essai_test.h"

namespace tovani::identite {
namespace {

using essai::Dossiers;
namespace fs = std::filesystem;

constexpr unsigned char alpnClient[] = "\x02h2\x08http/1.1";

struct Client {
  const char* nom;
  int versionMin;
  int versionMax;
  const char* suites;  // TLS 1.2 and below; null keeps the client's defaults
  bool accepte;
};

struct Resultat {
  bool serveur = false;
  bool client = false;
  int version = 0;
  std::string suite;
  systeme::Octets certificat;
  int chaine = 0;
  bool alpn = false;
  bool certificatDemande = false;
};

class Poignee : public Dossiers {
 protected:
  void SetUp() override {
    Dossiers::SetUp();
    std::signal(SIGPIPE, SIG_IGN);
    identite = Charger();
    serveur = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(serveur, nullptr);
    // Lowest level first, so that every refusal seen below is the
    // configuration's own and not one of OpenSSL's defaults.
    SSL_CTX_set_security_level(serveur, 0);
    auto r = identite.ConfigurationTLS(serveur);
    ASSERT_TRUE(r) << r.error().message;
    ecoute = BIO_new_accept("127.0.0.1:0");
    ASSERT_NE(ecoute, nullptr);
    ASSERT_GT(BIO_do_accept(ecoute), 0) << "bind on loopback";
    port = BIO_get_accept_port(ecoute);
  }
  void TearDown() override {
    BIO_free_all(ecoute);
    SSL_CTX_free(serveur);
    Dossiers::TearDown();
  }

  static int demande(SSL* ssl, X509**, EVP_PKEY**) {
    *static_cast<bool*>(SSL_get_app_data(ssl)) = true;
    return 0;
  }

  Resultat Essayer(const Client& c) {
    Resultat r;
    std::thread cote([&] {
      if (BIO_do_accept(ecoute) <= 0) return;
      BIO* connexion = BIO_pop(ecoute);
      SSL* ssl = SSL_new(serveur);
      SSL_set_bio(ssl, connexion, connexion);
      r.serveur = SSL_accept(ssl) == 1;
      if (r.serveur) SSL_shutdown(ssl);
      SSL_free(ssl);
    });

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (c.versionMax < TLS1_2_VERSION) {
      // OpenSSL 3 refuses old versions on its own unless told otherwise; the
      // point is to see the server refuse them.
      SSL_CTX_set_security_level(ctx, 0);
    }
    SSL_CTX_set_min_proto_version(ctx, c.versionMin);
    SSL_CTX_set_max_proto_version(ctx, c.versionMax);
    if (c.suites) SSL_CTX_set_cipher_list(ctx, c.suites);
    SSL_CTX_set_alpn_protos(ctx, alpnClient, sizeof alpnClient - 1);
    SSL_CTX_set_client_cert_cb(ctx, demande);

    BIO* connexion = BIO_new_connect(("127.0.0.1:" + std::string(port)).c_str());
    EXPECT_GT(BIO_do_connect(connexion), 0);
    SSL* ssl = SSL_new(ctx);
    SSL_set_app_data(ssl, &r.certificatDemande);
    SSL_set_bio(ssl, connexion, connexion);
    r.client = SSL_connect(ssl) == 1;
    if (r.client) {
      r.version = SSL_version(ssl);
      r.suite = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
      if (X509* x = SSL_get0_peer_certificate(ssl)) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(x, &der);
        r.certificat.assign(der, der + n);
        OPENSSL_free(der);
      }
      r.chaine = sk_X509_num(SSL_get_peer_cert_chain(ssl));
      const unsigned char* choisi = nullptr;
      unsigned int n = 0;
      SSL_get0_alpn_selected(ssl, &choisi, &n);
      r.alpn = n != 0;
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    cote.join();
    ERR_clear_error();
    return r;
  }

  Identite identite;
  SSL_CTX* serveur = nullptr;
  BIO* ecoute = nullptr;
  const char* port = nullptr;
};

TEST_F(Poignee, VersionsEtSuitesAcceptees) {
  const std::set<std::string> suitesTLS12 = {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                                             "ECDHE-ECDSA-CHACHA20-POLY1305"};
  const Client clients[] = {
      {"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, nullptr, true},
      {"TLS 1.2", TLS1_2_VERSION, TLS1_2_VERSION, nullptr, true},
      {"TLS 1.2 ChaCha20", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"TLS 1.2 sans AEAD", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA",
       false},
      {"TLS 1.2 sans ECDHE", TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384", false},
      {"TLS 1.1", TLS1_1_VERSION, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0", false},
      {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, "DEFAULT:@SECLEVEL=0", false},
  };
  for (const Client& c : clients) {
    SCOPED_TRACE(c.nom);
    const Resultat r = Essayer(c);
    EXPECT_EQ(r.client, c.accepte);
    EXPECT_EQ(r.serveur, c.accepte);
    if (!c.accepte) continue;
    EXPECT_EQ(r.version, c.versionMax);
    if (c.versionMax == TLS1_2_VERSION) {
      EXPECT_TRUE(suitesTLS12.contains(r.suite)) << r.suite;
    }
    EXPECT_EQ(r.certificat, identite.CertificatDER);
    EXPECT_EQ(r.chaine, 1) << "the certificate alone";
    EXPECT_FALSE(r.alpn) << "no application protocol selected";
    EXPECT_FALSE(r.certificatDemande) << "no client certificate asked for";
  }
}

TEST(ConfigurationTLS, IdentiteVideOuSansContexteRefusee) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  EXPECT_FALSE(Identite{}.ConfigurationTLS(ctx));
  EXPECT_FALSE(Identite{}.ConfigurationTLS(nullptr));
  SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace tovani::identite
