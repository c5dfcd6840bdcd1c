// Asio/Beast side of the host's servers. Every Beast template is instantiated
// here and only here, for the two stream types: plain TCP and TLS over TCP.
#include <openssl/ssl.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast.hpp>

#include "hote/reseau.h"
#include "hote/tls_flux.h"
#include "systeme/taches.h"

namespace tovani::hote::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Each network thread runs its own event loop and owns the connections given
// to it: an event wakes only the thread that handles it, never the other.
constexpr int filsReseau = 2;
constexpr std::size_t limiteEntete = 64 << 10;
constexpr auto delaiEcriture = 30s;
// After a failed accept (out of descriptors, say) before the next one.
constexpr auto pauseAcceptation = 100ms;
constexpr auto delaiVidage = 5s;
// At the transport's end: the goodbye of WebSockets being closed, then the
// end of those cut.
constexpr std::chrono::milliseconds adieuWS = 2s;
constexpr std::chrono::milliseconds finLiensCoupes = 1s;
constexpr auto delaiPoigneeWS = 30s;
constexpr auto delaiVidageCorps = 2s;
constexpr std::size_t limiteVidageCorps = 64 << 20;
constexpr std::size_t tailleMorceau = 1 << 20;  // of a streamed body
constexpr std::size_t blocEnvoi = 1 << 20;       // of a body sent from a source

constexpr auto jeton = net::as_tuple(net::use_awaitable);

std::string minuscules(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

int valeurHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus` turns "+" into a space (form rules).
std::string desechapper(std::string_view s, bool plus) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (plus && s[i] == '+') {
      r += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && valeurHex(s[i + 1]) >= 0 && valeurHex(s[i + 2]) >= 0) {
      r += static_cast<char>(valeurHex(s[i + 1]) * 16 + valeurHex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

}  // namespace

std::string DecoderChemin(std::string_view s) { return desechapper(s, false); }
std::string DecoderFormulaire(std::string_view s) { return desechapper(s, true); }

RequeteHTTP RequeteHTTP::Cible(std::string_view methode, std::string_view cible) {
  RequeteHTTP r;
  r.methode = std::string(methode);
  auto q = cible.find('?');
  r.cheminBrut = std::string(cible.substr(0, q));
  r.chemin = DecoderChemin(r.cheminBrut);
  if (q != std::string_view::npos) r.requete = std::string(cible.substr(q + 1));
  return r;
}

std::string RequeteHTTP::Entete(std::string_view nom) const {
  const std::string n = minuscules(nom);
  for (const auto& [k, v] : entetes) {
    if (minuscules(k) == n) return v;
  }
  return {};
}

std::string RequeteHTTP::Brute(std::string_view cle) const {
  std::string_view q = requete;
  while (!q.empty()) {
    auto fin = q.find('&');
    std::string_view paire = q.substr(0, fin);
    q = fin == std::string_view::npos ? std::string_view() : q.substr(fin + 1);
    auto egal = paire.find('=');
    if (DecoderFormulaire(paire.substr(0, egal)) == cle) {
      return egal == std::string_view::npos ? std::string() : std::string(paire.substr(egal + 1));
    }
  }
  return {};
}

std::string RequeteHTTP::Valeur(std::string_view cle) const { return DecoderFormulaire(Brute(cle)); }

namespace {

struct Ecouteur;

// A connection's place among its listener's: given back when the
// connection ends, a WebSocket's included.
struct Place {
  std::weak_ptr<Ecouteur> ecouteur;
  std::string adresse;
  bool authentifiee = false;  // guarded by the listener's mu
  ~Place();
};

// One accepted connection, as the listener sees it for shutdown. `socket`
// is touched only on the connection's own strand.
struct Suivi {
  std::atomic<bool> occupe{false};
  net::any_io_executor ex;
  tcp::socket* socket = nullptr;
  std::shared_ptr<Place> place;

  static void fermer(const std::shared_ptr<Suivi>& s) {
    net::post(s->ex, [s] {
      if (!s->socket) return;
      beast::error_code ec;
      s->socket->close(ec);
    });
  }
};

struct Ecouteur {
  tcp::acceptor accepteur;
  std::unique_ptr<ssl_ctx_st, decltype(&SSL_CTX_free)> tls{nullptr, SSL_CTX_free};
  Routeur routeur;
  std::chrono::seconds delaiEntete;
  Limites limites;
  std::mutex mu;
  std::set<std::shared_ptr<Suivi>> connexions;
  std::size_t ouvertes = 0, nonAuthentifiees = 0;
  std::map<std::string, std::size_t> parAdresse;  // unauthenticated ones
  bool ferme = false;

  explicit Ecouteur(net::io_context& io) : accepteur(io) {}

  // Under mu.
  void oublierNonAuthentifiee(const std::string& adresse) {
    --nonAuthentifiees;
    if (auto it = parAdresse.find(adresse); it != parAdresse.end() && --it->second == 0) parAdresse.erase(it);
  }
  // A place for a new connection from adresse, none past a bound.
  std::shared_ptr<Place> prendre(const std::shared_ptr<Ecouteur>& soi, const std::string& adresse) {
    std::lock_guard verrou(mu);
    if (ferme || ouvertes >= limites.connexions || nonAuthentifiees >= limites.nonAuthentifiees) return nullptr;
    auto& n = parAdresse[adresse];
    if (n >= limites.nonAuthentifieesParAdresse) return nullptr;
    ++n;
    ++nonAuthentifiees;
    ++ouvertes;
    auto p = std::make_shared<Place>();
    p->ecouteur = soi;
    p->adresse = adresse;
    return p;
  }
  void authentifier(Place& p) {
    std::lock_guard verrou(mu);
    if (p.authentifiee) return;
    p.authentifiee = true;
    oublierNonAuthentifiee(p.adresse);
  }
};

Place::~Place() {
  auto e = ecouteur.lock();
  if (!e) return;
  std::lock_guard verrou(e->mu);
  --e->ouvertes;
  if (!authentifiee) e->oublierNonAuthentifiee(adresse);
}

// An answer the transport gives itself when no worker can take a request.
ReponseHTTP occupe() {
  ReponseHTTP r;
  r.statut = 503;
  r.entetes = {{"Content-Type", "text/plain; charset=utf-8"}, {"Retry-After", "1"}};
  r.corps = "occupé";
  return r;
}

// Runs a blocking handler on a worker thread and resumes on the caller's
// executor: nothing blocks a network thread. None when the pool refuses it.
template <class R, class F>
net::awaitable<std::optional<R>> surFil(taches::Bassin& travail, F f) {
  auto ex = co_await net::this_coro::executor;
  auto lancer = [&travail, ex, f = std::move(f)](auto gestionnaire) mutable {
    auto g = std::make_shared<decltype(gestionnaire)>(std::move(gestionnaire));
    const bool pris = travail.Soumettre([ex, f = std::move(f), g](std::stop_token arret) mutable {
      std::optional<R> r(f(arret));
      net::post(ex, [g, r = std::move(r)]() mutable { std::move (*g)(std::move(r)); });
    });
    if (!pris) net::post(ex, [g]() mutable { std::move (*g)(std::optional<R>()); });
  };
  // The initiation is a named object: see servirHTTP about temporaries.
  co_return co_await net::async_initiate<decltype(net::use_awaitable), void(std::optional<R>)>(std::move(lancer),
                                                                                             net::use_awaitable);
}

// Blocking work started on a worker now and awaited later, the coroutine
// doing something else meanwhile (a block is read from disk while the last
// one goes out). Costs one hop back to the strand, none of its own: always
// awaited before what the work touches goes. None when the pool refuses it.
template <class R>
class EnCours {
 public:
  EnCours(taches::Bassin& travail, const net::any_io_executor& ex, std::function<R(std::stop_token)> f)
      : etat_(std::make_shared<Etat>(ex)) {
    const bool pris = travail.Soumettre([e = etat_, ex, f = std::move(f)](std::stop_token arret) {
      std::optional<R> r(f(arret));
      net::post(ex, [e, r = std::move(r)]() mutable {
        e->resultat = std::move(r);
        e->fini = true;
        e->fin.cancel();
      });
    });
    if (!pris) etat_->fini = true;
  }
  net::awaitable<std::optional<R>> Attendre() {
    if (!etat_->fini) co_await etat_->fin.async_wait(net::as_tuple(net::use_awaitable));
    co_return std::move(etat_->resultat);
  }

 private:
  struct Etat {
    explicit Etat(const net::any_io_executor& ex) : fin(ex, net::steady_timer::time_point::max()) {}
    net::steady_timer fin;  // cancelled when the work is done
    std::optional<R> resultat;
    bool fini = false;
  };
  std::shared_ptr<Etat> etat_;
};

// Starts a handler on a worker that answers whenever it likes, from any
// thread; resumes on the caller's executor with its answer.
net::awaitable<ReponseHTTP> plusTard(taches::Bassin& travail, std::function<void(Repondre)> commencer) {
  auto ex = co_await net::this_coro::executor;
  auto lancer = [&travail, ex, commencer = std::move(commencer)](auto gestionnaire) mutable {
    auto g = std::make_shared<decltype(gestionnaire)>(std::move(gestionnaire));
    auto une = std::make_shared<std::atomic<bool>>(false);
    Repondre repondre = [ex, g, une](ReponseHTTP r) {
      if (une->exchange(true)) return;
      net::post(ex, [g, r = std::move(r)]() mutable { std::move (*g)(std::move(r)); });
    };
    const bool pris = travail.Soumettre(
        [commencer = std::move(commencer), repondre](std::stop_token) mutable { commencer(std::move(repondre)); });
    if (!pris) repondre(occupe());
  };
  co_return co_await net::async_initiate<decltype(net::use_awaitable), void(ReponseHTTP)>(std::move(lancer),
                                                                                        net::use_awaitable);
}

// ---- TLS

// TLS over a TCP stream through MoteurTLS, in runs of records: a write
// encrypts up to a block of plaintext, handing it to the socket slice by
// slice as it is made, and a read decrypts all that one socket read
// brought. Asio's own TLS stream moves one record per trip through the
// event loop, which costs more than the record. One read and one write may
// run at once (a WebSocket's);
// what the read side makes for the peer (an alert) goes out with the writes
// in progress, if any, or else before the read waits for more.
constexpr std::size_t blocChiffre = 1 << 20;  // plaintext encrypted per write
constexpr std::size_t trancheChiffree = 64 << 10;  // of it, handed to the socket at once
// A ciphertext buffer kept from a large write is let go after a small one.
constexpr std::size_t petitEnvoi = 16 << 10;
constexpr std::size_t grandTampon = 64 << 10;

template <class Suivant>
class FluxTLS {
 public:
  using executor_type = typename Suivant::executor_type;
  using next_layer_type = Suivant;

  FluxTLS(Suivant suivant, ssl_ctx_st* contexte)
      : suivant_(std::move(suivant)), etat_(std::make_unique<Etat>(contexte, suivant_.get_executor())) {}

  executor_type get_executor() noexcept { return suivant_.get_executor(); }
  Suivant& next_layer() noexcept { return suivant_; }
  const Suivant& next_layer() const noexcept { return suivant_; }

  template <class Jeton>
  auto async_handshake(Jeton&& jeton) {
    return net::async_compose<Jeton, void(beast::error_code)>(OpPoignee{this}, jeton, suivant_);
  }
  template <class Tampons, class Jeton>
  auto async_read_some(const Tampons& tampons, Jeton&& jeton) {
    return net::async_compose<Jeton, void(beast::error_code, std::size_t)>(OpLire<Tampons>{this, tampons}, jeton,
                                                                           suivant_);
  }
  template <class Tampons, class Jeton>
  auto async_write_some(const Tampons& tampons, Jeton&& jeton) {
    return net::async_compose<Jeton, void(beast::error_code, std::size_t)>(OpEcrire<Tampons>{this, tampons}, jeton,
                                                                           suivant_);
  }
  // The WebSocket's end: a close_notify, then the TCP stream's own teardown.
  template <class Jeton>
  auto async_fermer(beast::role_type role, Jeton&& jeton) {
    return net::async_compose<Jeton, void(beast::error_code)>(OpFermer{this, role}, jeton, suivant_);
  }

 private:
  struct Etat {
    MoteurTLS moteur;
    // Fires only when cancelled: a write waits on it while another op
    // owns the socket's writing side, and is woken when it is free.
    net::steady_timer libre;
    std::string vol;  // the ciphertext being written
    bool envoi = false;
    beast::error_code panne;  // of a socket write: every later write fails

    Etat(ssl_ctx_st* c, const executor_type& ex) : moteur(c), libre(ex, net::steady_timer::time_point::max()) {}
  };

  static beast::error_code erreurTLS(const MoteurTLS& m) {
    if (m.CodeErreur() == 0) return net::ssl::error::unspecified_system_error;
    return {static_cast<int>(m.CodeErreur()), net::error::get_ssl_category()};
  }

  enum class Pas { Attente, Envoi, Fini };
  // Sends what the engine wrote, in one socket write. An op that does not
  // own the writing side waits for it (when `attendre`) or leaves its bytes
  // to the owner, which sends until nothing is left, then frees the side.
  // The op's state is set before `self` moves.
  template <class Self, class Op>
  Pas pousser(Self& self, Op& op, bool attendre) {
    auto& e = *etat_;
    op.ecrit = false;
    if (e.envoi && !op.proprietaire) {
      if (!attendre) return Pas::Fini;
      e.libre.async_wait(std::move(self));
      return Pas::Attente;
    }
    auto& sortie = e.moteur.Sortie();
    if (sortie.empty() || e.panne) {
      if (op.proprietaire) {
        op.proprietaire = e.envoi = false;
        e.libre.cancel();
      }
      return Pas::Fini;
    }
    op.proprietaire = e.envoi = op.ecrit = true;
    std::swap(e.vol, sortie);
    sortie.clear();
    net::async_write(suivant_, net::buffer(e.vol), std::move(self));
    return Pas::Envoi;
  }
  // One step of an op that sends until nothing is left: the outcome of the
  // socket write it made last, then the next write or the wait for the
  // writing side. True once everything went out; false when `self` moved.
  template <class Self, class Op>
  bool toutEnvoye(Self& self, Op& op, const beast::error_code& ec) {
    if (op.ecrit) envoye(ec);
    return pousser(self, op, true) == Pas::Fini;
  }
  void envoye(const beast::error_code& ec) {
    auto& e = *etat_;
    if (ec && !e.panne) e.panne = ec;
    alleger(e.vol, e.vol.size());
  }
  // An idle connection keeps no large buffer.
  static void alleger(std::string& s, std::size_t servi) {
    if (servi < petitEnvoi && s.capacity() > grandTampon) {
      s = std::string();
    } else {
      s.clear();
    }
  }

  // Encrypts a write's plaintext. With the writing side free, slice by
  // slice, each handed to the socket at once while it takes them: the peer
  // decrypts the first while the next is encrypted. What the socket did not
  // take waits in Sortie() for pousser.
  template <class Op>
  bool chiffrer(Op& op, const char* clair, std::size_t n) {
    auto& e = *etat_;
    if (e.envoi || !e.moteur.Sortie().empty()) return e.moteur.Chiffrer(clair, n);
    op.proprietaire = e.envoi = true;
    bool plein = false;
    for (std::size_t fait = 0; fait < n;) {
      const std::size_t k = std::min(n - fait, trancheChiffree);
      if (!e.moteur.Chiffrer(clair + fait, k)) {
        op.proprietaire = e.envoi = false;
        e.libre.cancel();
        return false;
      }
      fait += k;
      if (plein) continue;
      auto& sortie = e.moteur.Sortie();
      beast::error_code ec;
      const std::size_t parti = suivant_.socket().write_some(net::buffer(sortie), ec);
      if (ec && ec != net::error::would_block) e.panne = ec;
      plein = ec || parti < sortie.size();
      if (plein) {
        sortie.erase(0, parti);
      } else {
        alleger(sortie, n);
      }
    }
    return true;
  }

  // Ends an op, through the executor when nothing was awaited yet: a
  // handler never runs inside its initiating call.
  template <class Self, class... A>
  void finir(Self& self, bool debut, A... a) {
    if (!debut) return self.complete(a...);
    net::post(suivant_.get_executor(), [self = std::move(self), a...]() mutable { self.complete(a...); });
  }

  struct OpPoignee {
    FluxTLS* f;
    bool debut = true, proprietaire = false, ecrit = false;
    template <class Self>
    void operator()(Self& self, beast::error_code ec = {}, std::size_t n = 0) {
      auto& e = *f->etat_;
      const bool d = std::exchange(debut, false);
      if (ecrit) {
        f->envoye(ec);
      } else if (!d) {
        if (ec) return self.complete(ec);
        e.moteur.Recu(n);
      }
      for (;;) {
        if (e.panne) return f->finir(self, d, e.panne);
        const auto etat = e.moteur.Poignee();
        if (etat == MoteurTLS::Etat::Erreur && e.moteur.Sortie().empty()) return f->finir(self, d, erreurTLS(e.moteur));
        // The flight for the peer (or the alert that ends it) first.
        if (f->pousser(self, *this, true) != Pas::Fini) return;
        if (etat == MoteurTLS::Etat::Pret) {
          // Writes try the socket at once (see chiffrer); async ops are unaffected.
          beast::error_code nb;
          f->suivant_.socket().non_blocking(true, nb);
          return f->finir(self, d, nb);
        }
        if (etat != MoteurTLS::Etat::Lire) return f->finir(self, d, erreurTLS(e.moteur));
        auto place = e.moteur.Place();
        return f->suivant_.async_read_some(net::buffer(place.data(), place.size()), std::move(self));
      }
    }
  };

  template <class Tampons>
  struct OpLire {
    FluxTLS* f;
    Tampons tampons;
    bool debut = true, proprietaire = false, ecrit = false;
    template <class Self>
    void operator()(Self& self, beast::error_code ec = {}, std::size_t n = 0) {
      auto& e = *f->etat_;
      const bool d = std::exchange(debut, false);
      if (ecrit) {
        f->envoye(ec);
        // The rest of what the engine wrote, then the read.
        if (f->pousser(self, *this, false) == Pas::Envoi) return;
      } else if (!d) {
        if (n == 0 && ec) {
          return self.complete(ec == net::error::eof ? beast::error_code(net::ssl::error::stream_truncated) : ec,
                               std::size_t(0));
        }
        e.moteur.Recu(n);
      }
      std::size_t lu = 0;
      auto etat = MoteurTLS::Etat::Pret;
      for (auto it = net::buffer_sequence_begin(tampons); it != net::buffer_sequence_end(tampons); ++it) {
        net::mutable_buffer b = *it;
        while (b.size() > 0) {
          const std::size_t k = e.moteur.Dechiffrer(b.data(), b.size(), etat);
          if (k == 0) break;
          lu += k;
          b += k;
        }
        if (b.size() > 0) break;
      }
      if (lu > 0 || net::buffer_size(tampons) == 0) return f->finir(self, d, beast::error_code(), lu);
      if (etat == MoteurTLS::Etat::Ferme) return f->finir(self, d, beast::error_code(net::error::eof), lu);
      if (etat == MoteurTLS::Etat::Erreur) return f->finir(self, d, erreurTLS(e.moteur), lu);
      if (f->pousser(self, *this, false) == Pas::Envoi) return;
      auto place = e.moteur.Place();
      f->suivant_.async_read_some(net::buffer(place.data(), place.size()), std::move(self));
    }
  };

  template <class Tampons>
  struct OpEcrire {
    FluxTLS* f;
    Tampons tampons;
    std::size_t pris = 0;
    bool debut = true, proprietaire = false, ecrit = false;
    template <class Self>
    void operator()(Self& self, beast::error_code ec = {}, std::size_t = 0) {
      auto& e = *f->etat_;
      const bool d = std::exchange(debut, false);
      if (d && !e.panne) {
        pris = std::min(net::buffer_size(tampons), blocChiffre);
        std::string bloc;
        const char* clair = nullptr;
        if (net::buffer_sequence_begin(tampons) == net::buffer_sequence_end(tampons)) {
        } else if (net::const_buffer b = *net::buffer_sequence_begin(tampons); b.size() >= pris) {
          clair = static_cast<const char*>(b.data());
        } else {
          // Pieces (a frame's head and its payload) go out as one record.
          bloc.resize(pris);
          net::buffer_copy(net::buffer(bloc), tampons);
          clair = bloc.data();
        }
        if (!f->chiffrer(*this, clair, pris)) return f->finir(self, d, erreurTLS(e.moteur), std::size_t(0));
      }
      if (!f->toutEnvoye(self, *this, ec)) return;
      // Sent whole, by this op or by the owner it waited for.
      if (e.panne) return f->finir(self, d, e.panne, std::size_t(0));
      return f->finir(self, d, beast::error_code(), pris);
    }
  };

  struct OpFermer {
    FluxTLS* f;
    beast::role_type role;
    bool debut = true, proprietaire = false, ecrit = false, fin = false;
    beast::error_code premiere{};
    template <class Self>
    void operator()(Self& self, beast::error_code ec = {}, std::size_t = 0) {
      auto& e = *f->etat_;
      const bool d = std::exchange(debut, false);
      if (fin) return self.complete(premiere ? premiere : ec);
      if (d) e.moteur.Fermer();
      if (!f->toutEnvoye(self, *this, ec)) return;
      premiere = e.panne;
      fin = true;
      using beast::websocket::async_teardown;
      async_teardown(role, f->suivant_, std::move(self));
    }
  };

  Suivant suivant_;
  std::unique_ptr<Etat> etat_;
};

// Found by Beast's WebSocket when it closes.
template <class Suivant, class Gestionnaire>
void async_teardown(beast::role_type role, FluxTLS<Suivant>& flux, Gestionnaire&& gestionnaire) {
  flux.async_fermer(role, std::forward<Gestionnaire>(gestionnaire));
}

// ---- WebSocket

// A WebSocket as the transport's end sees it: one it can cut.
class Coupable {
 public:
  virtual ~Coupable() = default;
  // Closes the socket on the link's strand: its coroutines end, and with
  // them the link.
  virtual void Couper() = 0;
};

// The WebSockets alive, counted and, once running, listed so that the
// transport's end can cut those their peers keep open.
struct Liens {
  std::atomic<int> vivants{0};
  std::mutex mu;
  std::vector<std::weak_ptr<Coupable>> lances;

  void Ajouter(std::weak_ptr<Coupable> l) {
    std::lock_guard verrou(mu);
    // Gone ones are swept as the list grows, so it stays near the live count.
    if (lances.size() >= 64 && lances.size() >= 2 * static_cast<std::size_t>(std::max(vivants.load(), 0))) {
      std::erase_if(lances, [](const auto& w) { return w.expired(); });
    }
    lances.push_back(std::move(l));
  }
  void CouperTout() {
    std::vector<std::weak_ptr<Coupable>> tous;
    {
      std::lock_guard verrou(mu);
      tous = lances;
    }
    for (auto& w : tous) {
      if (auto l = w.lock()) l->Couper();
    }
  }
};

template <class Flux>
class LienWS : public ConnexionWS, public Coupable, public std::enable_shared_from_this<LienWS<Flux>> {
 public:
  LienWS(websocket::stream<Flux> ws, Liens& liens, std::shared_ptr<Place> place)
      : ws_(std::move(ws)),
        reveil_(ws_.get_executor()),
        echeance_(ws_.get_executor()),
        liens_(liens),
        place_(std::move(place)) {
    reveil_.expires_at(net::steady_timer::time_point::max());
    ++liens_.vivants;
  }
  ~LienWS() override { --liens_.vivants; }

  void Couper() override {
    auto soi = this->shared_from_this();
    net::post(ws_.get_executor(), [soi] { soi->couper(); });
  }

  websocket::stream<Flux>& Ws() { return ws_; }

  bool Pousser(std::string texte) override {
    {
      std::lock_guard verrou(mu_);
      if (fermeDemande_ || termine_) return true;  // closed: the message is dropped
      if (sortie_.size() >= capaciteSortie || octetsSortie_ + texte.size() > limiteSortieOctets) {
        // A peer this far behind reads nothing: nothing more is written to
        // it, not even a close frame, and the connection is cut at once
        // (the write in progress would otherwise hold it for its deadline).
        fermeDemande_ = true;
        sortie_.clear();
        octetsSortie_ = 0;
        auto soi = this->shared_from_this();
        net::post(ws_.get_executor(), [soi] { soi->couper(); });
        return false;
      }
      octetsSortie_ += texte.size();
      sortie_.push_back(std::move(texte));
    }
    reveiller();
    return true;
  }

  void Fermer(std::uint16_t statut) override {
    {
      std::lock_guard verrou(mu_);
      if (fermeDemande_) return;
      fermeDemande_ = true;
      statut_ = statut;
    }
    reveiller();
  }

  void Lancer(std::shared_ptr<RecepteurWS> recepteur) {
    recepteur_ = std::move(recepteur);
    auto soi = this->shared_from_this();
    liens_.Ajouter(std::weak_ptr<Coupable>(soi));
    net::co_spawn(ws_.get_executor(), lire(soi), net::detached);
    net::co_spawn(ws_.get_executor(), ecrire(soi), net::detached);
  }

 private:
  void reveiller() {
    auto soi = this->shared_from_this();
    net::post(ws_.get_executor(), [soi] { soi->reveil_.cancel(); });
  }

  void finir() {
    bool premier = false;
    {
      std::lock_guard verrou(mu_);
      premier = !termine_;
      termine_ = true;
    }
    reveil_.cancel();
    // Letting go of the receiver breaks the cycle through its client.
    auto recepteur = std::move(recepteur_);
    if (premier && recepteur) recepteur->Fin();
  }

  void couper() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void armer(std::chrono::steady_clock::duration d) {
    echeance_.expires_after(d);
    auto soi = this->shared_from_this();
    echeance_.async_wait([soi](beast::error_code ec) {
      if (!ec) soi->couper();
    });
  }

  static net::awaitable<void> lire(std::shared_ptr<LienWS> soi) {
    beast::flat_buffer tampon;
    for (;;) {
      auto [ec, n] = co_await soi->ws_.async_read(tampon, jeton);
      if (ec) break;
      std::string texte = beast::buffers_to_string(tampon.data());
      tampon.consume(n);
      if (soi->recepteur_) soi->recepteur_->Recu(std::move(texte));
    }
    soi->finir();
  }

  static net::awaitable<void> ecrire(std::shared_ptr<LienWS> soi) {
    for (;;) {
      std::string texte;
      bool fermer = false;
      {
        std::unique_lock verrou(soi->mu_);
        if (soi->termine_) co_return;
        if (!soi->sortie_.empty()) {
          texte = std::move(soi->sortie_.front());
          soi->sortie_.pop_front();
          soi->octetsSortie_ -= texte.size();
        } else if (soi->fermeDemande_) {
          fermer = true;
        }
      }
      if (fermer) break;
      if (texte.empty()) {
        soi->reveil_.expires_at(net::steady_timer::time_point::max());
        co_await soi->reveil_.async_wait(jeton);
        continue;
      }
      soi->armer(delaiEcriture);
      soi->ws_.text(true);
      auto [ec, n] = co_await soi->ws_.async_write(net::buffer(texte), jeton);
      soi->echeance_.cancel();
      if (ec) {
        soi->couper();
        soi->finir();
        co_return;
      }
    }
    // Closing: what is still queued goes out first, each with a short deadline.
    for (;;) {
      std::string texte;
      {
        std::lock_guard verrou(soi->mu_);
        if (soi->sortie_.empty() || soi->termine_) break;
        texte = std::move(soi->sortie_.front());
        soi->sortie_.pop_front();
        soi->octetsSortie_ -= texte.size();
      }
      soi->armer(delaiVidage);
      auto [ec, n] = co_await soi->ws_.async_write(net::buffer(texte), jeton);
      soi->echeance_.cancel();
      if (ec) break;
    }
    soi->armer(delaiVidage);
    websocket::close_reason raison(static_cast<websocket::close_code>(soi->statut()));
    co_await soi->ws_.async_close(raison, jeton);  // the peer may be gone already
    soi->echeance_.cancel();
    soi->couper();
  }

  websocket::stream<Flux> ws_;
  net::steady_timer reveil_;
  net::steady_timer echeance_;
  Liens& liens_;
  std::shared_ptr<RecepteurWS> recepteur_;
  std::uint16_t statut() {
    std::lock_guard verrou(mu_);
    return statut_;
  }

  std::shared_ptr<Place> place_;  // given back when the connection goes
  std::mutex mu_;
  std::deque<std::string> sortie_;
  std::size_t octetsSortie_ = 0;
  std::uint16_t statut_ = fermetureNormale;
  bool fermeDemande_ = false;
  bool termine_ = false;
};

// ---- HTTP

RequeteHTTP versRequete(const http::request_parser<http::string_body>& p, const std::string& adresse) {
  const auto& m = p.get();
  RequeteHTTP r = RequeteHTTP::Cible(std::string_view(m.method_string().data(), m.method_string().size()),
                                     std::string_view(m.target().data(), m.target().size()));
  for (const auto& champ : m) r.entetes.emplace_back(std::string(champ.name_string()), std::string(champ.value()));
  r.adresse = adresse;
  return r;
}

http::response<http::string_body> versReponse(ReponseHTTP&& r, unsigned version, bool garder) {
  http::response<http::string_body> res{static_cast<http::status>(r.statut), version};
  for (auto& [k, v] : r.entetes) res.set(k, v);
  res.body() = std::move(r.corps);
  res.keep_alive(garder);
  res.prepare_payload();
  return res;
}

// A request's head as it came on the wire, give or take the spelling.
std::string enteteTexte(const http::request<http::string_body>& m) {
  std::ostringstream o;
  o << m.base();
  return o.str();
}

// A deadline over a run of reads or writes that closes the socket when it
// passes. Armed once per block, not per TLS record as a stream's own expiry
// would be: a timer per 16 KiB costs more than the record itself. Arming
// and disarming only move the deadline; the one timer, set when none is
// pending, looks at it when it fires and waits again if it moved later. A
// block costs no system call and wakes no other thread.
class Garde {
  using Montre = std::chrono::steady_clock;

 public:
  Garde(net::any_io_executor ex, tcp::socket& socket) : etat_(std::make_shared<Etat>(std::move(ex), socket)) {}
  ~Garde() {
    etat_->vivant = false;
    etat_->minuterie.cancel();
  }
  void desarmer() { etat_->echeance = Montre::time_point::max(); }
  void armer(Montre::duration d) {
    etat_->echeance = Montre::now() + d;
    if (!etat_->attente) attendre(etat_);
  }

 private:
  struct Etat {
    net::steady_timer minuterie;
    tcp::socket* socket;
    Montre::time_point echeance = Montre::time_point::max();
    bool attente = false, vivant = true;
    Etat(net::any_io_executor ex, tcp::socket& s) : minuterie(std::move(ex)), socket(&s) {}
  };
  // Runs on the connection's strand, as the coroutine that owns the socket.
  static void attendre(const std::shared_ptr<Etat>& e) {
    e->attente = true;
    e->minuterie.expires_at(e->echeance);
    e->minuterie.async_wait([e](beast::error_code ec) {
      e->attente = false;
      if (ec || !e->vivant || e->echeance == Montre::time_point::max()) return;
      if (Montre::now() < e->echeance) return attendre(e);
      beast::error_code ign;
      e->socket->close(ign);
    });
  }

  std::shared_ptr<Etat> etat_;
};

}  // namespace

struct Reseau::Impl {
  std::chrono::milliseconds inactiviteWS{30s};
  std::chrono::milliseconds delaiCorps{30s};
  std::vector<std::unique_ptr<net::io_context>> boucles;  // one per thread, listeners on the first
  std::vector<net::executor_work_guard<net::io_context::executor_type>> gardes;
  std::vector<std::thread> fils;
  std::atomic<std::size_t> suivante{0};  // the loop the next connection goes to
  taches::Bassin& travail;
  std::mutex mu;
  std::map<int, std::shared_ptr<Ecouteur>> ecouteurs;
  Liens liens;
  bool termine = false;

  explicit Impl(taches::Bassin& t) : travail(t) {
    // Room made first: once a thread runs a loop, nothing here may throw.
    boucles.reserve(filsReseau);
    gardes.reserve(filsReseau);
    fils.reserve(filsReseau);
    for (int i = 0; i < filsReseau; ++i) {
      auto boucle = std::make_unique<net::io_context>(1);
      auto garde = net::make_work_guard(*boucle);
      try {
        fils.emplace_back([b = boucle.get()] { b->run(); });
      } catch (const std::system_error&) {
        break;  // Ecouter says so when there is none
      }
      boucles.push_back(std::move(boucle));
      gardes.push_back(std::move(garde));
    }
  }

  net::io_context& io() { return *boucles.front(); }
  // Connections are dealt to the loops in turn.
  net::io_context& prochaine() { return *boucles[suivante.fetch_add(1, std::memory_order_relaxed) % boucles.size()]; }

  template <class Flux>
  // Parameters by reference: the caller's frame outlives the call, and g++ 12
  // mishandles temporaries built in a co_await expression.
  net::awaitable<void> servirHTTP(const std::shared_ptr<Ecouteur>& e, const std::shared_ptr<Suivi>& suivi, Flux& flux,
                                  const std::string& adresse) {
    beast::flat_buffer tampon;
    for (;;) {
      http::request_parser<http::string_body> p;
      p.header_limit(limiteEntete);
      // The route sets the body's limit once the head is known; Beast's own
      // default would refuse a large declared length before that.
      p.body_limit(std::numeric_limits<std::uint64_t>::max());
      beast::get_lowest_layer(flux).expires_after(e->delaiEntete);
      auto [ec, n] = co_await http::async_read_header(flux, tampon, p, jeton);
      if (ec) co_return;
      beast::get_lowest_layer(flux).expires_never();
      suivi->occupe = true;

      RequeteHTTP requete = versRequete(p, adresse);
      Aiguillage a = e->routeur(requete);
      if (a.authentifie) e->authentifier(*suivi->place);

      if (a.websocket && websocket::is_upgrade(p.get())) {
        {
          std::lock_guard verrou(e->mu);
          e->connexions.erase(suivi);  // its owner closes it now, not the listener
        }
        suivi->socket = nullptr;
        // What the peer sent past the head (its first frames, maybe) stays
        // for the WebSocket: the head is handed over again in front of it.
        std::string dejaLu = enteteTexte(p.get());
        dejaLu += beast::buffers_to_string(tampon.data());
        websocket::stream<Flux> ws(std::move(flux));
        auto lien = std::make_shared<LienWS<Flux>>(std::move(ws), liens, suivi->place);
        co_await lancerWS(lien, dejaLu, a, requete);
        co_return;
      }

      bool garder = p.get().keep_alive();
      const unsigned version = p.get().version();
      const bool tropDeclare = p.content_length() && *p.content_length() > a.limiteCorps;
      std::optional<ReponseHTTP> coulee;
      if (a.immediate) {
        // Answered from the head: a body, if any, is left unread.
        if (!p.is_done()) {
          requete.corpsTropGros = true;
          garder = false;
        }
      } else if (a.ouvrir && !tropDeclare) {
        coulee = co_await couler(flux, tampon, p, requete, a);
        if (!coulee) co_return;  // the body was cut: nobody to answer
        if (requete.corpsTropGros) garder = false;
      } else if (tropDeclare) {
        requete.corpsTropGros = true;
        garder = false;
      } else if (!p.is_done()) {
        p.body_limit(a.limiteCorps);
        beast::get_lowest_layer(flux).expires_after(delaiCorps);
        auto [ec2, n2] = co_await http::async_read(flux, tampon, p, jeton);
        beast::get_lowest_layer(flux).expires_never();
        if (ec2 == http::error::body_limit) {
          requete.corpsTropGros = true;
          garder = false;
        } else if (ec2) {
          co_return;
        } else {
          requete.corps = std::move(p.get().body());
        }
      }

      ReponseHTTP reponse;
      if (coulee) {
        reponse = std::move(*coulee);
      } else if (a.immediate) {
        reponse = std::move(*a.immediate);
      } else if (a.commencer) {
        std::function<void(Repondre)> commencer = [&requete, c = a.commencer](Repondre r) { c(requete, std::move(r)); };
        reponse = co_await plusTard(travail, std::move(commencer));
      } else if (a.traiter) {
        // Named, not a temporary: g++ 12 destroys temporaries of a co_await
        // expression twice.
        std::function<ReponseHTTP(std::stop_token)> tache = [&requete, t = a.traiter](std::stop_token arret) {
          return t(requete, arret);
        };
        auto r = co_await surFil<ReponseHTTP>(travail, std::move(tache));
        reponse = r ? std::move(*r) : occupe();
        if (!r) garder = false;
      } else {
        reponse.statut = 404;
      }
      beast::error_code ec3;
      if (reponse.source) {
        ec3 = co_await envoyerSource(flux, std::move(reponse), version, garder);
      } else {
        auto res = versReponse(std::move(reponse), version, garder);
        beast::get_lowest_layer(flux).expires_after(delaiEcriture);
        std::tie(ec3, std::ignore) = co_await http::async_write(flux, res, jeton);
        beast::get_lowest_layer(flux).expires_never();
      }
      suivi->occupe = false;
      if (!ec3 && requete.corpsTropGros) {
        beast::error_code ign;
        beast::get_lowest_layer(flux).socket().shutdown(tcp::socket::shutdown_send, ign);
        co_await vider(flux);
      }
      if (ec3 || !garder) break;
      {
        std::lock_guard verrou(e->mu);
        if (e->ferme) break;
      }
    }
    beast::error_code ec;
    beast::get_lowest_layer(flux).socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  // The head, then the body block by block from its source: one block in
  // memory whatever the peer's pace, each read on a worker (a slow disk
  // holds no network thread, a long body no worker), each write under the
  // write deadline. The next block is read while the last one goes out.
  template <class Flux>
  net::awaitable<beast::error_code> envoyerSource(Flux& flux, ReponseHTTP&& r, unsigned version, bool garder) {
    auto source = std::move(r.source);
    http::response<http::empty_body> res{static_cast<http::status>(r.statut), version};
    for (auto& [k, v] : r.entetes) res.set(k, v);
    res.content_length(r.longueur);
    res.keep_alive(garder);
    http::response_serializer<http::empty_body> sr(res);
    beast::get_lowest_layer(flux).expires_after(delaiEcriture);
    auto [ec, n] = co_await http::async_write_header(flux, sr, jeton);
    beast::get_lowest_layer(flux).expires_never();
    if (ec) co_return ec;
    Garde garde(co_await net::this_coro::executor, beast::get_lowest_layer(flux).socket());
    std::vector<char> envoi(blocEnvoi), suivant(blocEnvoi);
    std::uint64_t reste = r.longueur;
    auto lire = [&](std::vector<char>& tampon) -> net::awaitable<std::int64_t> {
      const std::size_t voulu = static_cast<std::size_t>(std::min<std::uint64_t>(reste, tampon.size()));
      if (voulu == 0) co_return 0;
      std::function<std::int64_t(std::stop_token)> f = [&source, &tampon, voulu](std::stop_token) {
        return source->Lire(tampon.data(), voulu);
      };
      auto lu = co_await surFil<std::int64_t>(travail, std::move(f));
      co_return lu ? *lu : -1;
    };
    auto premier = lire(envoi);
    std::int64_t pret = co_await std::move(premier);
    const auto ex = co_await net::this_coro::executor;
    while (reste > 0) {
      // A source that ends early or fails cuts the connection: the length
      // promised can no longer be kept.
      if (pret <= 0) co_return beast::error_code(net::error::eof);
      reste -= static_cast<std::uint64_t>(pret);
      // The next block is read while this one goes out.
      std::optional<EnCours<std::int64_t>> lecture;
      if (const std::size_t voulu = static_cast<std::size_t>(std::min<std::uint64_t>(reste, suivant.size()))) {
        lecture.emplace(travail, ex, [&source, dans = suivant.data(), voulu](std::stop_token) {
          return source->Lire(dans, voulu);
        });
      }
      garde.armer(delaiEcriture);
      // Named, not temporaries: see servirHTTP.
      auto ecrire = net::async_write(flux, net::buffer(envoi.data(), static_cast<std::size_t>(pret)), jeton);
      auto [ecw, nw] = co_await std::move(ecrire);
      garde.desarmer();
      std::int64_t prochain = 0;
      if (lecture) {
        auto attente = lecture->Attendre();
        auto lu = co_await std::move(attente);
        prochain = lu ? *lu : -1;
      }
      if (ecw) co_return ecw;
      std::swap(envoi, suivant);
      pret = prochain;
    }
    co_return beast::error_code();
  }

  // A streamed body: each piece goes to the sink on a worker thread, so a
  // slow disk never holds a network thread. Returns none when the peer cut
  // the body short.
  template <class Flux>
  net::awaitable<std::optional<ReponseHTTP>> couler(Flux& flux, beast::flat_buffer& tampon,
                                                    http::request_parser<http::string_body>& tete,
                                                    RequeteHTTP& requete, const Aiguillage& a) {
    std::function<Ouverture(std::stop_token)> ouvrir = [&requete, o = a.ouvrir](std::stop_token arret) {
      return o(requete, arret);
    };
    auto ouvert = co_await surFil<Ouverture>(travail, std::move(ouvrir));
    Ouverture ouverture = ouvert ? std::move(*ouvert) : Ouverture(occupe());
    if (auto* r = std::get_if<ReponseHTTP>(&ouverture)) {
      if (!tete.is_done()) requete.corpsTropGros = true;  // left unread
      co_return std::move(*r);
    }
    auto puits = std::get<std::shared_ptr<PuitsCorps>>(std::move(ouverture));
    auto fin = PuitsCorps::Fin::Complet;
    if (!tete.is_done() && tete.content_length() && !tete.chunked()) {
      fin = co_await coulerLongueur(flux, tampon, *tete.content_length(), *puits);
    } else if (!tete.is_done()) {
      http::request_parser<http::buffer_body> p(std::move(tete));
      p.body_limit(a.limiteCorps);
      std::vector<char> morceau(tailleMorceau);
      // The sink took all it wanted: only the body's end may still come.
      bool plein = false;
      while (!p.is_done()) {
        p.get().body().data = morceau.data();
        p.get().body().size = morceau.size();
        beast::get_lowest_layer(flux).expires_after(delaiCorps);
        auto [ec, n] = co_await http::async_read(flux, tampon, p, jeton);
        beast::get_lowest_layer(flux).expires_never();
        if (ec == http::error::need_buffer) ec = {};
        // What came before a cut is kept like the rest.
        const std::size_t lu = morceau.size() - p.get().body().size;
        if (lu > 0 && plein) {
          fin = ec ? PuitsCorps::Fin::Coupe : PuitsCorps::Fin::Refuse;
          break;
        }
        if (lu > 0) {
          std::function<bool(std::stop_token)> ecrire = [&puits, &morceau, lu](std::stop_token) {
            return puits->Ecrire(std::string_view(morceau.data(), lu));
          };
          auto ecrit = co_await surFil<bool>(travail, std::move(ecrire));
          plein = !ecrit || !*ecrit;
          if (plein && ec) {
            fin = PuitsCorps::Fin::Coupe;
            break;
          }
        }
        if (ec) {
          fin = ec == http::error::body_limit ? PuitsCorps::Fin::TropGros : PuitsCorps::Fin::Coupe;
          break;
        }
      }
    }
    std::function<ReponseHTTP(std::stop_token)> finir = [&puits, fin](std::stop_token) { return puits->Finir(fin); };
    auto fini = co_await surFil<ReponseHTTP>(travail, std::move(finir));
    // Refused by a full pool, the sink is still told, here: it must let go of its file.
    ReponseHTTP r = fini ? std::move(*fini) : puits->Finir(fin);
    if (fin == PuitsCorps::Fin::Coupe) co_return std::nullopt;
    if (fin != PuitsCorps::Fin::Complet) requete.corpsTropGros = true;
    co_return r;
  }

  // A body of known length, read straight into blocks past the parser: the
  // next block arrives while the last one is written out.
  template <class Flux>
  net::awaitable<PuitsCorps::Fin> coulerLongueur(Flux& flux, beast::flat_buffer& tampon, std::uint64_t reste,
                                                  PuitsCorps& puits) {
    const auto ex = co_await net::this_coro::executor;
    Garde garde(ex, beast::get_lowest_layer(flux).socket());
    std::vector<char> bloc(tailleMorceau), suivant(tailleMorceau);
    // Up to a block: what the head's read brought, then the stream.
    auto lire = [&](std::vector<char>& dans) -> net::awaitable<std::pair<beast::error_code, std::size_t>> {
      const std::size_t voulu = static_cast<std::size_t>(std::min<std::uint64_t>(reste, dans.size()));
      const std::size_t deja = net::buffer_copy(net::buffer(dans.data(), voulu), tampon.data());
      tampon.consume(deja);
      if (deja == voulu) co_return std::pair{beast::error_code(), deja};
      garde.armer(delaiCorps);
      auto [ec, n] = co_await net::async_read(flux, net::buffer(dans.data() + deja, voulu - deja), jeton);
      garde.desarmer();
      co_return std::pair{ec, deja + n};
    };
    auto ecrire = [&](std::vector<char>& de, std::size_t n) -> net::awaitable<bool> {
      std::function<bool(std::stop_token)> f = [&puits, &de, n](std::stop_token) {
        return puits.Ecrire(std::string_view(de.data(), n));
      };
      auto ecrit = co_await surFil<bool>(travail, std::move(f));
      co_return ecrit && *ecrit;
    };
    // Named, not temporaries: see servirHTTP.
    auto premiere = lire(bloc);
    auto [ec, n] = co_await std::move(premiere);
    for (;;) {
      reste -= n;
      // What came before a cut is kept like the rest.
      if (ec || reste == 0) {
        if (n > 0) {
          auto derniere = ecrire(bloc, n);
          co_await std::move(derniere);
        }
        // Read to its end, whatever the sink kept of it: the connection
        // is ready for the next request.
        co_return ec ? PuitsCorps::Fin::Coupe : PuitsCorps::Fin::Complet;
      }
      // This block is written while the next one comes.
      EnCours<bool> ecriture(travail, ex, [&puits, de = bloc.data(), n](std::stop_token) {
        return puits.Ecrire(std::string_view(de, n));
      });
      auto l = lire(suivant);
      auto lu = co_await std::move(l);
      auto attente = ecriture.Attendre();
      auto pris = co_await std::move(attente);
      if (!pris || !*pris) co_return ec ? PuitsCorps::Fin::Coupe : PuitsCorps::Fin::Refuse;
      std::tie(ec, n) = lu;
      std::swap(bloc, suivant);
    }
  }

  // After refusing a body it did not read, the server reads and drops what
  // the client still sends for a moment: closing at once would reset the
  // connection and lose the answer on its way.
  template <class Flux>
  net::awaitable<void> vider(Flux& flux) {
    beast::get_lowest_layer(flux).expires_after(delaiVidageCorps);
    std::vector<char> poubelle(64 * 1024);
    std::size_t total = 0;
    while (total < limiteVidageCorps) {
      auto [ec, n] = co_await flux.async_read_some(net::buffer(poubelle), jeton);
      if (ec) break;
      total += n;
    }
    beast::get_lowest_layer(flux).expires_never();
  }

  template <class Flux>
  net::awaitable<void> lancerWS(const std::shared_ptr<LienWS<Flux>>& lien, const std::string& dejaLu,
                                const Aiguillage& a, const RequeteHTTP& requete) {
    auto& ws = lien->Ws();
    ws.set_option(websocket::stream_base::timeout{delaiPoigneeWS, inactiviteWS, true});
    ws.read_message_max(limiteMessageWS);
    // One frame per message: a grid or a chat in 4 KB frames costs a TLS
    // record and a system call each.
    ws.auto_fragment(false);
    ws.set_option(websocket::stream_base::decorator([sousProtocole = a.sousProtocole](websocket::response_type& res) {
      if (!sousProtocole.empty()) res.set(http::field::sec_websocket_protocol, sousProtocole);
    }));
    auto [ec] = co_await ws.async_accept(net::buffer(dejaLu), jeton);
    if (ec) co_return;  // no client was made: nothing to undo
    auto recepteur = a.websocket(requete, lien);
    if (!recepteur) {
      beast::error_code ign;
      beast::get_lowest_layer(ws).socket().close(ign);
      co_return;
    }
    lien->Lancer(recepteur);
  }

  net::awaitable<void> accepter(std::shared_ptr<Ecouteur> e) {
    using Montre = std::chrono::steady_clock;
    const std::size_t debit = e->limites.acceptationsParSeconde;
    const Montre::duration pas =
        debit ? Montre::duration(1s) / static_cast<Montre::rep>(debit) : Montre::duration::zero();
    const Montre::duration rafale = pas * static_cast<Montre::rep>(std::max<std::size_t>(e->limites.rafale, 1));
    Montre::time_point prevu = Montre::now();  // when the bucket is empty again
    for (;;) {
      if (debit) {
        // Past the rate, the next accept waits: the rest stay in the backlog.
        const auto maintenant = Montre::now();
        prevu = std::max(prevu, maintenant);
        if (prevu - maintenant >= rafale) {
          net::steady_timer attente(io(), prevu - rafale);
          co_await attente.async_wait(jeton);
        }
        prevu += pas;
      }
      auto [ec, socket] = co_await e->accepteur.async_accept(net::make_strand(prochaine()), jeton);
      if (ec) {
        {
          std::lock_guard verrou(e->mu);
          if (e->ferme || ec == net::error::operation_aborted) co_return;
        }
        // Retrying at once would spin while the cause lasts.
        net::steady_timer pause(io(), pauseAcceptation);
        co_await pause.async_wait(jeton);
        continue;
      }
      beast::error_code ec2;
      auto pair = socket.remote_endpoint(ec2);
      std::string adresse = ec2 ? std::string() : pair.address().to_string();
      // Past a bound the connection is closed before it costs anything more.
      auto place = e->prendre(e, adresse);
      if (!place) {
        socket.close(ec2);
        continue;
      }
      auto suivi = std::make_shared<Suivi>();
      suivi->place = std::move(place);
      // Set before the listener can see it: closing posts to it.
      auto ex = socket.get_executor();
      suivi->ex = ex;
      {
        std::lock_guard verrou(e->mu);
        if (e->ferme) co_return;
        e->connexions.insert(suivi);
      }
      if (e->tls) {
        net::co_spawn(ex, servirTLS(e, suivi, std::move(socket), adresse), net::detached);
      } else {
        net::co_spawn(ex, servirPlain(e, suivi, std::move(socket), adresse), net::detached);
      }
    }
  }

  net::awaitable<void> servirTLS(std::shared_ptr<Ecouteur> e, std::shared_ptr<Suivi> suivi, tcp::socket socket,
                                 std::string adresse) {
    FluxTLS<beast::tcp_stream> flux(beast::tcp_stream(std::move(socket)), e->tls.get());
    suivi->socket = &beast::get_lowest_layer(flux).socket();
    beast::get_lowest_layer(flux).expires_after(e->limites.poigneeTLS);
    auto [ec] = co_await flux.async_handshake(jeton);
    if (!ec) co_await servirHTTP(e, suivi, flux, adresse);
    suivi->socket = nullptr;
    oublier(e, suivi);
  }

  net::awaitable<void> servirPlain(std::shared_ptr<Ecouteur> e, std::shared_ptr<Suivi> suivi, tcp::socket socket,
                                   std::string adresse) {
    beast::tcp_stream flux(std::move(socket));
    suivi->socket = &flux.socket();
    co_await servirHTTP(e, suivi, flux, adresse);
    suivi->socket = nullptr;
    oublier(e, suivi);
  }

  void oublier(const std::shared_ptr<Ecouteur>& e, const std::shared_ptr<Suivi>& suivi) {
    std::lock_guard verrou(e->mu);
    e->connexions.erase(suivi);
  }
};

ssl_ctx_st* NouveauContexteTLS() { return SSL_CTX_new(TLS_server_method()); }
void LibererContexteTLS(ssl_ctx_st* c) { SSL_CTX_free(c); }

Reseau::Reseau(taches::Bassin& travail) : impl_(std::make_unique<Impl>(travail)) {}
Reseau::~Reseau() { Terminer(); }

Resultat<int> Reseau::Ecouter(int id, const std::string& adresse, int port, ssl_ctx_st* tls, Routeur routeur,
                              std::chrono::seconds delaiEntete, Limites limites) {
  if (impl_->fils.empty()) return echec("aucun fil réseau");
  auto e = std::make_shared<Ecouteur>(impl_->io());
  e->routeur = std::move(routeur);
  e->delaiEntete = delaiEntete;
  e->limites = limites;
  if (tls) {
    SSL_CTX_up_ref(tls);  // the listener's own reference
    e->tls.reset(tls);
  }
  if (port < 0 || port > 0xFFFF) return echec("port invalide : " + std::to_string(port));
  beast::error_code ec;
  tcp::endpoint point;
  if (adresse.empty()) {
    point = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    point = tcp::endpoint(net::ip::make_address(adresse, ec), static_cast<unsigned short>(port));
    if (ec) return echec(ec.message());
  }
  e->accepteur.open(point.protocol(), ec);
  if (ec && adresse.empty()) {  // no IPv6 on this machine: every IPv4 interface
    point = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    ec.clear();
    e->accepteur.open(point.protocol(), ec);
  }
  if (ec) return echec(ec.message());
  if (point.protocol() == tcp::v6()) e->accepteur.set_option(net::ip::v6_only(false), ec);
  e->accepteur.set_option(net::socket_base::reuse_address(true), ec);
  e->accepteur.bind(point, ec);
  if (!ec) e->accepteur.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return echec("listen tcp " + adresse + ":" + std::to_string(port) + " : " + ec.message());
  const int lie = e->accepteur.local_endpoint().port();
  std::lock_guard verrou(impl_->mu);
  impl_->ecouteurs[id] = e;
  return lie;
}

void Reseau::Servir(int id) {
  std::lock_guard verrou(impl_->mu);
  impl_->inactiviteWS = inactiviteWS;
  impl_->delaiCorps = delaiCorps;
  auto it = impl_->ecouteurs.find(id);
  if (it == impl_->ecouteurs.end()) return;
  net::co_spawn(impl_->io(), impl_->accepter(it->second), net::detached);
}

void Reseau::Arreter(int id, std::chrono::milliseconds grace) {
  std::shared_ptr<Ecouteur> e;
  {
    std::lock_guard verrou(impl_->mu);
    auto it = impl_->ecouteurs.find(id);
    if (it == impl_->ecouteurs.end()) return;
    e = it->second;
    impl_->ecouteurs.erase(it);
  }
  std::set<std::shared_ptr<Suivi>> connexions;
  {
    std::lock_guard verrou(e->mu);
    e->ferme = true;
    connexions = e->connexions;
  }
  net::post(e->accepteur.get_executor(), [e] {
    beast::error_code ec;
    e->accepteur.close(ec);
  });
  for (auto& c : connexions) {
    if (!c->occupe) Suivi::fermer(c);
  }
  const auto limite = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < limite) {
    bool occupees = false;
    {
      std::lock_guard verrou(e->mu);
      for (auto& c : e->connexions) occupees = occupees || c->occupe;
    }
    if (!occupees) break;
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard verrou(e->mu);
  for (auto& c : e->connexions) Suivi::fermer(c);
}

void Reseau::Terminer() {
  {
    std::lock_guard verrou(impl_->mu);
    if (impl_->termine) return;
    impl_->termine = true;
  }
  // WebSockets their owners closed get a moment to say goodbye; those whose
  // peers still hold them open are then cut, so that every link (and the
  // client it holds) ends before the network threads do.
  const auto attendre = [this](std::chrono::milliseconds d) {
    const auto limite = std::chrono::steady_clock::now() + d;
    while (impl_->liens.vivants > 0 && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(10ms);
  };
  attendre(adieuWS);
  impl_->liens.CouperTout();
  attendre(finLiensCoupes);
  impl_->gardes.clear();
  for (auto& b : impl_->boucles) b->stop();
  for (auto& t : impl_->fils) {
    if (t.joinable()) t.join();
  }
}

}  // namespace tovani::hote::detail
