// Pieces of the identity shared by its translation units; OpenSSL stays here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "identite/identite.h"

namespace tovani::identite {

struct Identite::Cle {
  EVP_PKEY* p = nullptr;
  explicit Cle(EVP_PKEY* cle) : p(cle) {}
  Cle(const Cle&) = delete;
  Cle& operator=(const Cle&) = delete;
  ~Cle() { EVP_PKEY_free(p); }
};

namespace detail {

struct LibererCle {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PtrCle = std::unique_ptr<EVP_PKEY, LibererCle>;

// quoi + " : " + OpenSSL's latest reason; empties OpenSSL's error queue.
Erreur erreurOpenSSL(std::string_view quoi);

// A new ECDSA key on P-256.
Resultat<PtrCle> NouvelleCle();
// The key as a PEM block "EC PRIVATE KEY" holding its SEC 1 DER.
Resultat<std::string> EncoderCle(EVP_PKEY* cle);
// The first PEM block of texte read as an EC private key; null when there is
// no block or it is not such a key.
PtrCle DecoderCle(std::string_view texte);

// The self-signed server certificate for "Tovani " + nomOrdinateur, DER.
Resultat<systeme::Octets> NouveauCertificat(EVP_PKEY* cle, std::string_view nomOrdinateur);
// Whether der parses as an X.509 certificate whose public key is cle's.
bool CertificatDeLaCle(const systeme::Octets& der, EVP_PKEY* cle);

}  // namespace detail
}  // namespace tovani::identite
