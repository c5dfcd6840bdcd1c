#include "hote/tls_flux.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace tovani::hote::detail {

namespace {

// The room for ciphertext from the peer: a record and its head when idle,
// growing while the reads fill it, up to a run of records per system call.
constexpr std::size_t entreeMin = 17 << 10;
constexpr std::size_t entreeMax = 256 << 10;
constexpr std::size_t facteurEntree = 4;

}  // namespace

// The BIO under the SSL object: reads take from the engine's input, writes
// append to its output. Nothing ever blocks; an empty input asks to retry.
struct BioMoteur {
  static MoteurTLS& moteur(BIO* b) { return *static_cast<MoteurTLS*>(BIO_get_data(b)); }

  static int ecrire(BIO* b, const char* donnees, int n) {
    BIO_clear_retry_flags(b);
    if (n <= 0) return 0;
    moteur(b).sortie_.append(donnees, static_cast<std::size_t>(n));
    return n;
  }

  static int lire(BIO* b, char* donnees, int n) {
    BIO_clear_retry_flags(b);
    auto& m = moteur(b);
    const std::size_t k = std::min(m.fin_ - m.debut_, static_cast<std::size_t>(std::max(n, 0)));
    if (k == 0) {
      BIO_set_retry_read(b);
      return -1;
    }
    std::memcpy(donnees, m.entree_.data() + m.debut_, k);
    m.debut_ += k;
    return static_cast<int>(k);
  }

  static long controle(BIO*, int commande, long, void*) { return commande == BIO_CTRL_FLUSH ? 1 : 0; }

  static BIO_METHOD* methode() {
    static BIO_METHOD* const m = [] {
      BIO_METHOD* r = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tovani");
      BIO_meth_set_write(r, ecrire);
      BIO_meth_set_read(r, lire);
      BIO_meth_set_ctrl(r, controle);
      return r;
    }();
    return m;
  }
};

MoteurTLS::MoteurTLS(ssl_ctx_st* contexte) : ssl_(SSL_new(contexte)) {
  if (!ssl_) return;
  BIO* bio = BIO_new(BioMoteur::methode());
  if (!bio) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return;
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);
  // Idle connections keep no record buffers; a server never renegotiates.
  SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  SSL_set_options(ssl_, SSL_OP_NO_RENEGOTIATION);
  SSL_set_accept_state(ssl_);
  entree_.resize(entreeMin);
}

MoteurTLS::~MoteurTLS() {
  if (ssl_) SSL_free(ssl_);
}

MoteurTLS::Etat MoteurTLS::etat(int retour) {
  switch (SSL_get_error(ssl_, retour)) {
    case SSL_ERROR_WANT_READ:
      return Etat::Lire;
    case SSL_ERROR_ZERO_RETURN:
      return Etat::Ferme;
    default:
      erreur_ = ERR_get_error();
      ERR_clear_error();
      return Etat::Erreur;
  }
}

MoteurTLS::Etat MoteurTLS::Poignee() {
  if (!ssl_) return Etat::Erreur;
  ERR_clear_error();
  const int r = SSL_do_handshake(ssl_);
  return r == 1 ? Etat::Pret : etat(r);
}

bool MoteurTLS::Chiffrer(const void* clair, std::size_t n) {
  if (!ssl_) return false;
  const auto* p = static_cast<const char*>(clair);
  while (n > 0) {
    ERR_clear_error();
    const int morceau = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
    const int r = SSL_write(ssl_, p, morceau);
    if (r <= 0) {
      etat(r);
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::size_t MoteurTLS::Dechiffrer(void* clair, std::size_t n, Etat& e) {
  e = Etat::Pret;
  if (!ssl_) {
    e = Etat::Erreur;
    return 0;
  }
  if (n == 0) return 0;
  ERR_clear_error();
  const int r = SSL_read(ssl_, clair, static_cast<int>(std::min<std::size_t>(n, INT_MAX)));
  if (r > 0) return static_cast<std::size_t>(r);
  e = etat(r);
  return 0;
}

void MoteurTLS::Fermer() {
  if (!ssl_) return;
  ERR_clear_error();
  if (SSL_shutdown(ssl_) < 0) ERR_clear_error();
}

std::span<char> MoteurTLS::Place() {
  if (debut_ == fin_) debut_ = fin_ = 0;
  return {entree_.data() + fin_, entree_.size() - fin_};
}

void MoteurTLS::Recu(std::size_t n) {
  const bool plein = fin_ + n == entree_.size();
  fin_ += n;
  // Only while empty can the room change size: nothing is moved.
  if (debut_ != 0 || fin_ != n) return;
  if (plein && entree_.size() < entreeMax) {
    // Grown for the next read; what came stays where it is.
    entree_.resize(std::min(entree_.size() * facteurEntree, entreeMax));
  } else if (!plein && n < entreeMin && entree_.size() > entreeMin) {
    std::string petit(entree_.data(), n);
    petit.resize(entreeMin);
    entree_ = std::move(petit);
  }
}

}  // namespace tovani::hote::detail
