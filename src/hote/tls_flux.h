// The server side of one TLS connection without its socket: ciphertext
// comes in and goes out through buffers of this object's own, many records
// at a time, so that one system call carries a large run of them. The
// transport moves the bytes between these buffers and the socket.
#pragma once

#include <cstddef>
#include <span>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace tovani::hote::detail {

class MoteurTLS {
 public:
  enum class Etat {
    Pret,    // done, or plaintext given
    Lire,    // needs more ciphertext from the peer
    Ferme,   // the peer closed the TLS session (close_notify)
    Erreur,  // a TLS error: the connection is lost
  };

  explicit MoteurTLS(ssl_ctx_st* contexte);
  ~MoteurTLS();
  MoteurTLS(const MoteurTLS&) = delete;
  MoteurTLS& operator=(const MoteurTLS&) = delete;

  // One step of the server's handshake.
  Etat Poignee();
  // The whole of the plaintext as records at the end of Sortie(); false on
  // an error.
  bool Chiffrer(const void* clair, std::size_t n);
  // Up to n bytes of plaintext from the ciphertext received: the count, or
  // 0 and why in `etat`.
  std::size_t Dechiffrer(void* clair, std::size_t n, Etat& etat);
  // A close_notify at the end of Sortie().
  void Fermer();
  // OpenSSL's code of the last error, 0 when it gave none.
  unsigned long CodeErreur() const { return erreur_; }

  // Ciphertext the peer sent: ask for room, then say how much came. Only
  // once what came before was all read (Dechiffrer said Lire): the room
  // follows the size of the reads, small for an idle connection.
  std::span<char> Place();
  void Recu(std::size_t n);
  bool EntreeVide() const { return debut_ == fin_; }
  // Ciphertext for the peer, taken by the caller.
  std::string& Sortie() { return sortie_; }

 private:
  friend struct BioMoteur;
  Etat etat(int retour);

  ssl_st* ssl_ = nullptr;
  unsigned long erreur_ = 0;
  std::string entree_;
  std::size_t debut_ = 0, fin_ = 0;
  std::string sortie_;
};

}  // namespace tovani::hote::detail
