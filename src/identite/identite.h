// The host's lasting identity: its identifier, which phones use to recognise
// this computer, and the self-signed TLS certificate whose fingerprint they
// pin at pairing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "systeme/erreur.h"
#include "systeme/systeme.h"

// OpenSSL's SSL_CTX, so that callers can hand over Boost.Asio's
// ssl::context::native_handle() without this header pulling in OpenSSL.
struct ssl_ctx_st;

namespace tovani::identite {

// Read-only once loaded; copies share the same key and may be used from any
// thread.
class Identite {
 public:
  std::string HostID;
  systeme::Octets CertificatDER;

  // Lowercase hexadecimal SHA-256 of CertificatDER (64 characters).
  std::string Empreinte() const;

  // Makes ctx a server context presenting this identity: the certificate
  // alone as its chain with the private key, TLS 1.2 at least, forward-secret
  // AEAD suites only for TLS 1.2, no client certificates, no ALPN.
  Resultat<> ConfigurationTLS(ssl_ctx_st* ctx) const;

  struct Cle;

 private:
  std::shared_ptr<const Cle> cle_;
  friend Resultat<Identite> ChargerOuCreer(const std::filesystem::path&, std::string_view);
};

// File names in the data folder.
inline constexpr std::string_view fichierHoteID = "hote-id";
inline constexpr std::string_view fichierCertificat = "certificat.der";
inline constexpr std::string_view fichierCle = "cle-tls";

// Loads the identity kept in dossier, or makes and saves a new one (new key,
// new certificate for "Tovani " + nomOrdinateur, new host identifier) when any
// of its files is missing or damaged. Only failures to create are errors.
Resultat<Identite> ChargerOuCreer(const std::filesystem::path& dossier, std::string_view nomOrdinateur);

}  // namespace tovani::identite
