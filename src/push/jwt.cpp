// The provider token: a JSON Web Token signed with ES256, reused for a while.
#include <fstream>
#include <iterator>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "push/interne.h"
#include "push/push.h"
#include "systeme/systeme.h"

namespace tovani::push {

namespace {

constexpr int moitieSignature = 32;  // r and s of P-256, big-endian each

// The freeing function is part of the type, so each OpenSSL object below is released on every
// early return.
template <class T, void (*F)(T*)>
struct Liberer {
  void operator()(T* p) const { F(p); }
};
using Cle_ = std::unique_ptr<EVP_PKEY, Liberer<EVP_PKEY, EVP_PKEY_free>>;
using BIO_ = std::unique_ptr<BIO, Liberer<BIO, BIO_free_all>>;
using Contexte_ = std::unique_ptr<EVP_MD_CTX, Liberer<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Sig_ = std::unique_ptr<ECDSA_SIG, Liberer<ECDSA_SIG, ECDSA_SIG_free>>;

// Signs donnees with the private key in fichier and returns the signature in base64url: 64 bytes,
// hence 86 characters without padding. The file is read again for each signature, so a replaced
// key serves from the next one on.
Resultat<std::string> signer(const fs::path& fichier, const std::string& donnees) {
  std::error_code ec;
  std::ifstream f;
  // A missing file, a folder or an error in the check all leave f closed and end in the same
  // message.
  if (fs::is_regular_file(fichier, ec)) f.open(fichier, std::ios::binary);
  if (!f.is_open()) return echec("clé : " + fichier.string() + " illisible");
  const std::string pem{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  // The BIO reads pem in place without copying, so pem has to outlive it.
  BIO_ bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return echec("clé illisible");
  Cle_ cle(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!cle) return echec("clé illisible");
  if (EVP_PKEY_base_id(cle.get()) != EVP_PKEY_EC) return echec("clé non ECDSA");

  Contexte_ ctx(EVP_MD_CTX_new());
  std::size_t n = 0;
  // With a null buffer, EVP_DigestSign only gives the largest size the signature can have.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, cle.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(donnees.data()),
                     donnees.size()) != 1) {
    return echec("signature impossible");
  }
  std::vector<unsigned char> der(n);
  // This call sets n to the real length, often a little less than the buffer; the parsing below
  // must use n and not der.size().
  if (EVP_DigestSign(ctx.get(), der.data(), &n, reinterpret_cast<const unsigned char*>(donnees.data()),
                     donnees.size()) != 1) {
    return echec("signature impossible");
  }
  // The token carries r‖s, not the DER sequence OpenSSL gives.
  const unsigned char* p = der.data();
  Sig_ sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)));
  if (!sig) return echec("signature impossible");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s still belong to sig and must not be freed here.
  ECDSA_SIG_get0(sig.get(), &r, &s);
  systeme::Octets brut(2 * moitieSignature);
  // Each number is padded with leading zeros to 32 bytes, as a value may be shorter. One that does
  // not fit gives -1, which is reported as the wrong kind of key.
  if (BN_bn2binpad(r, brut.data(), moitieSignature) != moitieSignature ||
      BN_bn2binpad(s, brut.data() + moitieSignature, moitieSignature) != moitieSignature) {
    return echec("clé non ECDSA P-256");
  }
  return detail::Base64URL(brut);
}

}  // namespace

// Base64 with the URL alphabet and no padding, as JWT requires. The bytes FB FF give "+/8=" and
// then "-_8".
std::string detail::Base64URL(const systeme::Octets& o) {
  std::string t = systeme::Base64(o);
  while (!t.empty() && t.back() == '=') t.pop_back();
  for (char& x : t) {
    if (x == '+') x = '-';
    else if (x == '/') x = '_';
  }
  return t;
}

// Returns the stored token while it is younger than dureeJWT, otherwise signs a new one. The lock
// is released while the file is read and the token signed, so two threads may each make one; the
// last stored is then reused.
Resultat<std::string> Push::JetonFournisseur() {
  if (!cle_) return echec("pas de clé");
  const Date maintenant = horloge_->Maintenant();
  {
    std::lock_guard l(mu_);
    if (!jwt_.empty() && maintenant - jwtCree_ < dureeJWT) return jwt_;
  }
  // The issue time comes from the same instant as jwtCree_, so the token's stated age and the
  // cache's agree.
  const auto secondes =
      std::chrono::duration_cast<std::chrono::seconds>(maintenant.Point().time_since_epoch()).count();
  auto b64 = [](std::string_view t) { return detail::Base64URL(systeme::Octets(t.begin(), t.end())); };
  // Both parts exactly as APNs reads them: these members, in this order.
  json::Ecrivain entete;
  entete.debutObjet();
  entete.cle("alg");
  entete.texte("ES256");
  entete.cle("kid");
  entete.texte(cle_->IDCle);
  entete.finObjet();
  json::Ecrivain revendications;
  revendications.debutObjet();
  revendications.cle("iss");
  revendications.texte(cle_->Equipe);
  revendications.cle("iat");
  revendications.entier(secondes);
  revendications.finObjet();
  // The signature covers the encoded text, dot included, so these exact characters must go into
  // the token.
  const std::string signe = b64(entete.Resultat()) + "." + b64(revendications.Resultat());
  auto signature = signer(cle_->Fichier, signe);
  // A failure leaves the stored token and its date as they were, and the next call tries again.
  if (!signature) return std::unexpected(signature.error());
  std::string jeton = signe + "." + *signature;
  std::lock_guard l(mu_);
  jwt_ = jeton;
  jwtCree_ = maintenant;
  return jeton;
}

}  // namespace tovani::push
