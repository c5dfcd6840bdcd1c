// The self-signed server certificate. Phones reach the host by IP address and
// trust the pinned fingerprint, so the names in it only need to be plausible.
#include <chrono>
#include <ctime>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "identite/interne.h"

namespace tovani::identite::detail {

namespace {
using namespace std::chrono_literals;

constexpr std::string_view prefixeNom = "Tovani ";
// X.509 allows at most 20 octets; 15 still fit when DER adds a leading zero to keep the number
// positive.
constexpr std::size_t octetsNumeroSerie = 15;  // a serial in [0, 2^120)
constexpr auto avance = 1h;                    // tolerates a phone whose clock is behind
constexpr int joursValidite = 3650;

// The value is text in OpenSSL's configuration syntax, where a leading "critical," sets the
// critical flag.
struct Extension {
  int nid;
  const char* valeur;
};
constexpr Extension extensions[] = {
    {NID_basic_constraints, "critical,CA:FALSE"},
    {NID_key_usage, "critical,digitalSignature"},
    {NID_ext_key_usage, "serverAuth"},
    {NID_subject_alt_name, "DNS:localhost"},
};

struct LibererX509 {
  void operator()(X509* x) const { X509_free(x); }
};
using PtrX509 = std::unique_ptr<X509, LibererX509>;

// The bytes are read as an unsigned big-endian number and written straight into the serial field
// that x owns. BN_free accepts null, so one path serves success and failure.
Resultat<> numeroSerie(X509* x) {
  const systeme::Octets octets = systeme::Aleatoire(octetsNumeroSerie);
  BIGNUM* bn = BN_bin2bn(octets.data(), static_cast<int>(octets.size()), nullptr);
  const bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  if (!ok) return std::unexpected(erreurOpenSSL("certificat : numéro de série impossible"));
  return {};
}

// Writes the subject in place, then copies it as issuer, since a self-signed certificate names
// itself. A host called "PC" gives "Tovani PC".
Resultat<> nom(X509* x, std::string_view nomOrdinateur) {
  const std::string cn = std::string(prefixeNom) + std::string(nomOrdinateur);
  X509_NAME* sujet = X509_get_subject_name(x);
  // A UTF8String given as such: OpenSSL's 64-character bound for common names
  // must not stop a host whose name is long.
  if (X509_NAME_add_entry_by_NID(sujet, NID_commonName, V_ASN1_UTF8STRING,
                                 reinterpret_cast<const unsigned char*>(cn.data()), static_cast<int>(cn.size()),
                                 -1, 0) != 1 ||
      X509_set_issuer_name(x, sujet) != 1) {
    return std::unexpected(erreurOpenSSL("certificat : nom impossible"));
  }
  return {};
}

Resultat<> validite(X509* x) {
  const std::time_t maintenant = std::time(nullptr);
  const long secondesAvance = std::chrono::duration_cast<std::chrono::seconds>(avance).count();
  // Both dates are counted from the same instant: the start is 3600 seconds before it, the end
  // 3650 days after, so the whole span is 3650 days and one hour.
  if (!ASN1_TIME_adj(X509_getm_notBefore(x), maintenant, 0, -secondesAvance) ||
      !ASN1_TIME_adj(X509_getm_notAfter(x), maintenant, joursValidite, 0)) {
    return std::unexpected(erreurOpenSSL("certificat : dates impossibles"));
  }
  return {};
}

Resultat<> ajouterExtensions(X509* x) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Subject and issuer are both x, as the certificate signs itself.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (const Extension& e : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.valeur);
    const bool ok = ext && X509_add_ext(x, ext, -1) == 1;
    // X509_add_ext stores a copy, so ours is freed whether or not it was added.
    X509_EXTENSION_free(ext);
    if (!ok) return std::unexpected(erreurOpenSSL("certificat : extension impossible"));
  }
  return {};
}

}  // namespace

// Returns the certificate in DER form, signed with cle, which stays the caller's. Any failing step
// ends the build, and PtrX509 releases what was made.
Resultat<systeme::Octets> NouveauCertificat(EVP_PKEY* cle, std::string_view nomOrdinateur) {
  PtrX509 x(X509_new());
  if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1) {
    return std::unexpected(erreurOpenSSL("certificat : création impossible"));
  }
  if (auto r = numeroSerie(x.get()); !r) return std::unexpected(r.error());
  if (auto r = nom(x.get(), nomOrdinateur); !r) return std::unexpected(r.error());
  if (auto r = validite(x.get()); !r) return std::unexpected(r.error());
  if (auto r = ajouterExtensions(x.get()); !r) return std::unexpected(r.error());
  if (X509_set_pubkey(x.get(), cle) != 1) return std::unexpected(erreurOpenSSL("certificat : clé publique impossible"));
  // Signing comes last because the signature covers every field set above; a later change would
  // invalidate it. Success returns the signature's length, hence the test against 0.
  if (X509_sign(x.get(), cle, EVP_sha256()) <= 0) return std::unexpected(erreurOpenSSL("certificat : signature impossible"));

  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer, which is copied and then released with
  // OPENSSL_free.
  const int n = i2d_X509(x.get(), &der);
  if (n <= 0) return std::unexpected(erreurOpenSSL("certificat : encodage impossible"));
  systeme::Octets octets(der, der + n);
  OPENSSL_free(der);
  return octets;
}

// True only if der is exactly one certificate and its public key matches cle.
bool CertificatDeLaCle(const systeme::Octets& der, EVP_PKEY* cle) {
  const unsigned char* p = der.data();
  // Parsing moves p past the bytes it consumed, which is how leftovers are detected.
  PtrX509 x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Trailing bytes would change the fingerprint without changing what the
  // TLS server presents, and pairing could never succeed.
  const bool ok = x && p == der.data() + der.size() && EVP_PKEY_eq(X509_get0_pubkey(x.get()), cle) == 1;
  // An unreadable certificate is an ordinary "no" here; its errors must not linger in the thread's
  // queue and be blamed on a later OpenSSL call.
  ERR_clear_error();
  return ok;
}

}  // namespace tovani::identite::detail
