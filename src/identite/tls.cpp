// The TLS server side of the identity, applied to a context that Boost.Asio
// (or a plain OpenSSL server) owns.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "identite/interne.h"

namespace tovani::identite {

namespace {
// Forward-secret AEAD suites for the certificate's ECDSA key; TLS 1.3 keeps
// OpenSSL's own list, which holds nothing weaker.
constexpr const char* suitesTLS12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";
}  // namespace

Resultat<> Identite::ConfigurationTLS(ssl_ctx_st* ctx) const {
  if (!ctx) return echec("configuration TLS : pas de contexte");
  if (!cle_ || CertificatDER.empty()) return echec("configuration TLS : identité vide");
  const unsigned char* der = CertificatDER.data();
  if (SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(CertificatDER.size()), der) != 1) {
    return std::unexpected(detail::erreurOpenSSL("configuration TLS : certificat refusé"));
  }
  // The certificate alone makes the chain.
  if (SSL_CTX_clear_chain_certs(ctx) != 1 || SSL_CTX_use_PrivateKey(ctx, cle_->p) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return std::unexpected(detail::erreurOpenSSL("configuration TLS : clé refusée"));
  }
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_cipher_list(ctx, suitesTLS12) != 1) {
    return std::unexpected(detail::erreurOpenSSL("configuration TLS : protocoles refusés"));
  }
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // No certificate asked of clients: phones prove themselves with their token.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // No ALPN callback: the server selects no application protocol.
  SSL_CTX_set_alpn_select_cb(ctx, nullptr, nullptr);
  return {};
}

}  // namespace tovani::identite
