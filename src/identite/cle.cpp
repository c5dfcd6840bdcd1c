// The host's private key: an ECDSA key on P-256, kept as the PEM block
// "EC PRIVATE KEY" (SEC 1 DER inside).
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "identite/interne.h"

namespace tovani::identite::detail {

namespace {
constexpr const char* courbe = "P-256";
constexpr const char* typePEM = "EC PRIVATE KEY";

struct LibererBIO {
  void operator()(BIO* b) const { BIO_free(b); }
};
using PtrBIO = std::unique_ptr<BIO, LibererBIO>;
}  // namespace

Erreur erreurOpenSSL(std::string_view quoi) {
  const unsigned long code = ERR_peek_last_error();
  const char* raison = code ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return Erreur{std::string(quoi) + " : " + (raison ? raison : "erreur inconnue d'OpenSSL")};
}

Resultat<PtrCle> NouvelleCle() {
  PtrCle cle(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", courbe));
  if (!cle) return std::unexpected(erreurOpenSSL("clé TLS : génération impossible"));
  return cle;
}

Resultat<std::string> EncoderCle(EVP_PKEY* cle) {
  unsigned char* der = nullptr;
  const int n = i2d_PrivateKey(cle, &der);
  if (n <= 0) return std::unexpected(erreurOpenSSL("clé TLS : encodage impossible"));
  PtrBIO bio(BIO_new(BIO_s_mem()));
  const bool ok = bio && PEM_write_bio(bio.get(), typePEM, "", der, n) > 0;
  OPENSSL_clear_free(der, static_cast<std::size_t>(n));
  if (!ok) return std::unexpected(erreurOpenSSL("clé TLS : encodage PEM impossible"));
  char* p = nullptr;
  const long taille = BIO_get_mem_data(bio.get(), &p);
  std::string pem(p, static_cast<std::size_t>(taille));
  // The memory BIO held the key in clear; wipe it before it is freed.
  OPENSSL_cleanse(p, static_cast<std::size_t>(taille));
  return pem;
}

PtrCle DecoderCle(std::string_view texte) {
  PtrBIO bio(BIO_new_mem_buf(texte.data(), static_cast<int>(texte.size())));
  char* nom = nullptr;
  char* entete = nullptr;
  unsigned char* donnees = nullptr;
  long n = 0;
  PtrCle cle;
  if (bio && PEM_read_bio(bio.get(), &nom, &entete, &donnees, &n) == 1) {
    const unsigned char* p = donnees;
    cle.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, n));
    if (cle && !EVP_PKEY_is_a(cle.get(), "EC")) cle.reset();
  }
  OPENSSL_free(nom);
  OPENSSL_free(entete);
  if (donnees) OPENSSL_clear_free(donnees, static_cast<std::size_t>(n));
  ERR_clear_error();
  return cle;
}

}  // namespace tovani::identite::detail
