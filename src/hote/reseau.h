// The transport behind the host: HTTP/1.1 servers (TLS or plain) and their
// WebSockets, over plain records. No Asio or Beast type crosses this header;
// the behaviour (routes, clients, protocol) lives elsewhere and is testable
// without sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "systeme/erreur.h"

struct ssl_ctx_st;

namespace tovani::taches {
class Bassin;
}

namespace tovani::hote::detail {

// A path decoded once, as RFC 3986 says: "%XX" only ("+" stays itself, a
// broken escape stays as it came).
std::string DecoderChemin(std::string_view s);
// A query component decoded with the form rules: "+" is a space, then "%XX".
std::string DecoderFormulaire(std::string_view s);

struct RequeteHTTP {
  std::string methode, chemin, requete;  // path without the query, query without "?"
  std::string cheminBrut;                // the path as it came, still percent-encoded
  std::vector<std::pair<std::string, std::string>> entetes;
  std::string corps;
  bool corpsTropGros = false;  // the body passed its limit and was not read
  std::string adresse;         // peer address

  // A request's target split into its decoded path and its raw query.
  static RequeteHTTP Cible(std::string_view methode, std::string_view cible);
  std::string Entete(std::string_view nom) const;  // first value, ignoring case; "" when absent
  std::string Valeur(std::string_view cle) const;  // first value of a query key, decoded
  std::string Brute(std::string_view cle) const;   // the same, still encoded, for callers that decode it
};

// A body too big to hold in memory, read block by block while it is sent.
// Lire runs on worker threads, one call at a time.
class SourceCorps {
 public:
  // Let go once the body ended: sent whole, cut by the peer or by the host.
  virtual ~SourceCorps() = default;
  // Up to n bytes into tampon: the count, 0 at the end, negative on an error.
  virtual std::int64_t Lire(char* tampon, std::size_t n) = 0;
};

struct ReponseHTTP {
  unsigned statut = 200;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::string corps;
  // When set, the body is `longueur` bytes from it instead of `corps`.
  std::shared_ptr<SourceCorps> source;
  std::uint64_t longueur = 0;
};

// The transport side of one WebSocket; safe to use from any thread.
class ConnexionWS {
 public:
  virtual ~ConnexionWS() = default;
  // Queues one text frame. False when the queue is full: the connection is
  // then cut at once and everything still queued is dropped.
  virtual bool Pousser(std::string texte) = 0;
  // Writes what is queued (5 s each), then closes with this status. Once.
  virtual void Fermer(std::uint16_t statut) = 0;
};

// The behaviour side of one WebSocket. Recu and Fin are called on network
// threads and must not block.
class RecepteurWS {
 public:
  virtual ~RecepteurWS() = default;
  virtual void Recu(std::string texte) = 0;
  virtual void Fin() = 0;  // the connection ended, for whatever reason; once
};

// Where a body too big to keep in memory goes, piece by piece. Its calls run
// on worker threads, one at a time.
class PuitsCorps {
 public:
  enum class Fin { Complet, TropGros, Refuse, Coupe };
  virtual ~PuitsCorps() = default;
  // One piece of the body; false stops the reading (Fin::Refuse).
  virtual bool Ecrire(std::string_view morceau) = 0;
  // The body ended, whole or not; the answer (unsent after Fin::Coupe).
  virtual ReponseHTTP Finir(Fin fin) = 0;
};
// Either the sink for the body, or an answer given without reading it.
using Ouverture = std::variant<ReponseHTTP, std::shared_ptr<PuitsCorps>>;

// The answer to a request, given once, from any thread.
using Repondre = std::function<void(ReponseHTTP)>;

// What to do with a request once its head is read.
struct Aiguillage {
  std::size_t limiteCorps = 0;
  // The request proved who sends it: its connection no longer counts among
  // the unauthenticated ones.
  bool authentifie = false;
  // An answer known from the head alone (a refusal, a page file): written
  // at once, the body unread, without a worker.
  std::optional<ReponseHTTP> immediate;
  // Runs on a worker thread with the body read; the stop token fires when
  // the host stops.
  std::function<ReponseHTTP(RequeteHTTP&, std::stop_token)> traiter;
  // Instead of traiter: starts on a worker and answers later through the
  // callback, so a long wait holds no thread. The request lives until then.
  std::function<void(RequeteHTTP&, Repondre)> commencer;
  // When set, the request is upgraded; once the handshake succeeded, gives
  // the receiver of its messages (none closes it at once).
  std::function<std::shared_ptr<RecepteurWS>(const RequeteHTTP&, std::shared_ptr<ConnexionWS>)> websocket;
  std::string sousProtocole;  // chosen in the upgrade answer when not empty
  // When set, the body streams into what this opens (on a worker thread)
  // instead of being kept for `traiter`, up to limiteCorps; a declared
  // length above it still goes to `traiter`, unread.
  std::function<Ouverture(const RequeteHTTP&, std::stop_token)> ouvrir;
};

using Routeur = std::function<Aiguillage(const RequeteHTTP& tete)>;

ssl_ctx_st* NouveauContexteTLS();
void LibererContexteTLS(ssl_ctx_st* c);

inline constexpr std::size_t capaciteSortie = 1024;
inline constexpr std::size_t limiteMessageWS = 16 * 1024 * 1024;
// What one WebSocket may have waiting to be written, in bytes: past it the
// peer reads too slowly and is cut.
inline constexpr std::size_t limiteSortieOctets = 4 * limiteMessageWS;
inline constexpr std::uint16_t fermetureNormale = 1000;

// Connections one listener takes. Past a bound a new connection is closed
// as soon as accepted; one that has not authenticated holds its place for
// its TLS handshake and its first request head only.
struct Limites {
  std::size_t connexions = 512;
  std::size_t nonAuthentifiees = 128;
  std::size_t nonAuthentifieesParAdresse = 16;
  std::chrono::milliseconds poigneeTLS = std::chrono::seconds(5);
  // New connections taken per second at most, in bursts of `rafale` (0: no
  // bound). Past it the others wait in the system's queue: handshakes from
  // a crowd cannot take the network threads from the connected phones.
  std::size_t acceptationsParSeconde = 0;
  std::size_t rafale = 1;
};

class Reseau {
 public:
  // Handlers and body pieces run on `travail`, which outlives the Reseau's
  // Terminer.
  explicit Reseau(taches::Bassin& travail);
  ~Reseau();
  Reseau(const Reseau&) = delete;
  Reseau& operator=(const Reseau&) = delete;

  // A WebSocket that receives nothing (not even a pong) for this long is
  // closed; a ping goes out after half of it. Set before Servir.
  std::chrono::milliseconds inactiviteWS = std::chrono::seconds(30);
  // A request body up to its route's limit must come within this, and a
  // streamed one may pause this long between two pieces: a peer that stops
  // sending holds nothing. Set before Servir.
  std::chrono::milliseconds delaiCorps = std::chrono::seconds(30);

  // Binds a listener ("" = every interface); returns the port bound.
  // `tls` null = plain HTTP. Nothing is accepted before Servir.
  Resultat<int> Ecouter(int id, const std::string& adresse, int port, ssl_ctx_st* tls, Routeur routeur,
                        std::chrono::seconds delaiEntete, Limites limites = {});
  void Servir(int id);
  // Closes the listener and idle connections, gives requests in flight up
  // to `grace`, then closes the rest. WebSockets are left to their owners.
  void Arreter(int id, std::chrono::milliseconds grace);
  // Stops every thread; after it nothing runs.
  void Terminer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovani::hote::detail
