/*
 * Opens connections to the loopback address, with or without TLS, and speaks enough HTTP/1.1 and
 * WebSocket to drive a host from a test. Received bytes are appended to one buffer per connection,
 * and the readers take answers or frames off its front, so bytes that arrive early wait for the
 * next call. Poignee has to succeed before messages are exchanged, and it leaves in the buffer the
 * frames that followed the upgrade answer. Requete uses a connection for a single exchange.
 * Nothing here locks, so a connection should be used by one thread at a time.
 */
#include "hote/essai_client_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <strings.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "systeme/systeme.h"

namespace tovani::hote::essai {

struct Connexion::Impl {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  // Bytes received, already decrypted, and not yet consumed by a reader.
  std::string tampon;
  std::string fragments;  // a data message whose last frame has not come yet
  int port = 0;

  // Goes from the top layer down, because SSL_shutdown still writes to the socket. The tests cover
  // a connection abandoned halfway through ouvrir, where some members were never set.
  ~Impl() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }

  bool attendre(std::chrono::milliseconds d) {
    // OpenSSL may hold decrypted bytes from a record already read. The socket then shows nothing
    // to poll, and waiting on it would time out with data at hand.
    if (ssl && SSL_pending(ssl) > 0) return true;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(d.count())) > 0;
  }

  // Reads what is available; 0 on close, -1 on error or timeout.
  int lire(std::chrono::milliseconds d) {
    if (!attendre(d)) return -1;
    char b[16384];
    int n = ssl ? SSL_read(ssl, b, sizeof b) : static_cast<int>(::read(fd, b, sizeof b));
    if (n > 0) tampon.append(b, static_cast<std::size_t>(n));
    return n;
  }
};

std::unique_ptr<Connexion> Connexion::Ouvrir(int port, const Options& o, std::string* erreur) {
  return ouvrir("", port, o, erreur);
}

std::unique_ptr<Connexion> Connexion::OuvrirDepuis(const std::string& source, int port, const Options& o) {
  return ouvrir(source, port, o, nullptr);
}

std::unique_ptr<Connexion> Connexion::ouvrir(const std::string& source, int port, const Options& o,
                                             std::string* erreur) {
  ::signal(SIGPIPE, SIG_IGN);  // a peer that hangs up must fail the write, not end the test
  // Owned from the start, so each early return below releases whatever has been opened so far.
  auto c = std::unique_ptr<Connexion>(new Connexion());
  c->impl_ = std::make_unique<Impl>();
  auto& i = *c->impl_;
  i.port = port;
  i.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The local port stays 0, which lets the system pick one; only the source address is imposed.
  if (!source.empty()) {
    sockaddr_in l{};
    l.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &l.sin_addr);
    if (::bind(i.fd, reinterpret_cast<sockaddr*>(&l), sizeof l) != 0) {
      if (erreur) *erreur = std::strerror(errno);
      return nullptr;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(i.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (erreur) *erreur = std::strerror(errno);
    return nullptr;
  }
  if (!o.tls) return c;
  i.ctx = SSL_CTX_new(TLS_client_method());
  // Lowering the maximum is not enough for an old client: the minimum must come down too, and
  // OpenSSL 3 refuses TLS 1.0 and 1.1 above security level 0.
  if (o.versionMax) {
    SSL_CTX_set_min_proto_version(i.ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(i.ctx, o.versionMax);
    SSL_CTX_set_security_level(i.ctx, 0);
  }
  i.ssl = SSL_new(i.ctx);
  SSL_set_fd(i.ssl, i.fd);
  if (SSL_connect(i.ssl) != 1) {
    if (erreur) *erreur = ERR_error_string(ERR_get_error(), nullptr);
    return nullptr;
  }
  // The comparison comes right after the handshake, before any HTTP byte is sent. An empty
  // empreinte accepts whatever certificate the peer shows.
  if (!o.empreinte.empty() && c->EmpreintePair() != o.empreinte) {
    if (erreur) *erreur = "empreinte différente";
    return nullptr;
  }
  return c;
}

Connexion::~Connexion() = default;

std::string Connexion::EmpreintePair() const {
  if (!impl_->ssl) return {};
  X509* cert = SSL_get1_peer_certificate(impl_->ssl);
  if (!cert) return {};
  // A null pointer makes i2d_X509 allocate the output itself, hence the OPENSSL_free. The digest
  // covers the whole DER certificate and gives 64 lower-case hex digits.
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  unsigned char h[32];
  unsigned int lh = 0;
  EVP_Digest(der, static_cast<std::size_t>(n), h, &lh, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  X509_free(cert);
  std::string r;
  for (unsigned k = 0; k < lh; ++k) r += fmt::format("{:02x}", h[k]);
  return r;
}

bool Connexion::Ecrire(const std::string& o) {
  auto& i = *impl_;
  if (i.ssl) return SSL_write(i.ssl, o.data(), static_cast<int>(o.size())) == static_cast<int>(o.size());
  return ::write(i.fd, o.data(), o.size()) == static_cast<ssize_t>(o.size());
}

// Hands over the whole buffer, which may hold more than minimum, or less if the peer closed or
// went silent. The delay applies to each read, not to the total.
std::string Connexion::Lire(std::size_t minimum, std::chrono::milliseconds delai) {
  auto& i = *impl_;
  while (i.tampon.size() < minimum) {
    if (i.lire(delai) <= 0) break;
  }
  return std::move(i.tampon);
}

namespace {

// Without a complete head the result keeps status 0 and fin is left untouched.
Reponse analyser(const std::string& brut, std::size_t* fin = nullptr) {
  Reponse r;
  auto finTete = brut.find("\r\n\r\n");
  if (finTete == std::string::npos) return r;
  std::string tete = brut.substr(0, finTete);
  // The status starts after the nine characters of "HTTP/1.1 ".
  if (tete.size() > 12) r.statut = std::atoi(tete.c_str() + 9);
  std::size_t pos = tete.find("\r\n");
  while (pos != std::string::npos) {
    // pos is on the line break before a header. The head was cut before its final blank line, so
    // the last header has no break after it and runs to the end.
    std::size_t suivant = tete.find("\r\n", pos + 2);
    std::string ligne = tete.substr(pos + 2, suivant == std::string::npos ? std::string::npos : suivant - pos - 2);
    auto deux = ligne.find(':');
    if (deux != std::string::npos) {
      std::string nom = ligne.substr(0, deux);
      for (auto& ch : nom) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string valeur = ligne.substr(deux + 1);
      while (!valeur.empty() && valeur.front() == ' ') valeur.erase(0, 1);
      r.entetes[nom] = valeur;
    }
    pos = suivant;
  }
  std::size_t debut = finTete + 4;
  std::size_t longueur = brut.size() - debut;
  // Without a Content-Length the body is all that follows the head. With one, the end may lie
  // beyond the bytes received: a 100-byte head announcing 50 gives 150 even if only 120 have come,
  // which tells LireReponse to keep reading.
  if (auto it = r.entetes.find("content-length"); it != r.entetes.end()) longueur = std::stoul(it->second);
  r.corps = brut.substr(debut, longueur);
  if (fin) *fin = debut + longueur;
  return r;
}

// The Host header names the port, as a browser's does, unless the caller gives one.
std::string requeteTexte(int port, const std::string& methode, const std::string& chemin,
                         const std::vector<std::pair<std::string, std::string>>& entetes, const std::string& corps,
                         bool fermer) {
  std::string s = fmt::format("{} {} HTTP/1.1\r\n", methode, chemin);
  const bool hote = std::any_of(entetes.begin(), entetes.end(), [](const auto& e) {
    return e.first.size() == 4 && ::strncasecmp(e.first.c_str(), "host", 4) == 0;
  });
  if (!hote) s += fmt::format("Host: 127.0.0.1:{}\r\n", port);
  for (auto& [k, v] : entetes) s += k + ": " + v + "\r\n";
  // A POST with an empty body still announces a length of 0, so the host knows that nothing
  // follows.
  if (!corps.empty() || methode == "POST") s += fmt::format("Content-Length: {}\r\n", corps.size());
  if (fermer) s += "Connection: close\r\n";
  return s + "\r\n" + corps;
}

}  // namespace

Reponse Requete(int port, const Options& o, const std::string& methode, const std::string& chemin,
                const std::vector<std::pair<std::string, std::string>>& entetes, const std::string& corps) {
  std::string erreur;
  auto c = Connexion::Ouvrir(port, o, &erreur);
  // Status -1 means no connection was made; the body then holds the reason.
  if (!c) return Reponse{-1, {}, erreur};
  c->Ecrire(requeteTexte(port, methode, chemin, entetes, corps, true));
  std::string brut;
  for (;;) {
    std::string morceau = c->Lire(1, std::chrono::seconds(20));
    // The request asked for the connection to be closed, so an empty read normally marks the end
    // of the answer; 20 seconds of silence ends it too.
    if (morceau.empty()) break;
    brut += morceau;
  }
  return analyser(brut);
}

namespace {

// One masked text frame, as a client sends it.
std::string trame(const std::string& texte) {
  std::string f;
  f += static_cast<char>(0x81);
  const std::size_t n = texte.size();
  // Up to 125 the length sits in the second byte; beyond that, 126 or 127 announces 2 or 8
  // big-endian bytes. For 300 bytes this writes 126, then 0x01 and 0x2c.
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xff);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int k = 7; k >= 0; --k) f += static_cast<char>((n >> (8 * k)) & 0xff);
  }
  unsigned char masque[4];
  RAND_bytes(masque, 4);
  f.append(reinterpret_cast<char*>(masque), 4);
  // WebSocket requires a client to mask its payload: each byte is XORed with one of the four mask
  // bytes in turn.
  for (std::size_t k = 0; k < n; ++k) f += static_cast<char>(texte[k] ^ masque[k % 4]);
  return f;
}

}  // namespace

Reponse Connexion::LireReponse(std::size_t clesApres, std::chrono::milliseconds delai) {
  auto& i = *impl_;
  std::size_t fin = 0;  // of the answer, once its head is known
  bool cles = false;
  for (;;) {
    // Done once, as soon as enough bytes are buffered and possibly in the middle of the body. The
    // default for clesApres is a size the buffer never reaches.
    if (!cles && i.tampon.size() >= clesApres) {
      if (!MettreAJourCles()) return {};
      cles = true;
    }
    // The end is worked out once, when the head is complete; later turns only compare it with the
    // buffer's size.
    if (fin == 0 && i.tampon.find("\r\n\r\n") != std::string::npos) analyser(i.tampon, &fin);
    if (fin != 0 && fin <= i.tampon.size()) {
      Reponse r = analyser(i.tampon, &fin);
      i.tampon.erase(0, fin);
      return r;
    }
    if (i.lire(delai) <= 0) return {};
  }
}

bool Connexion::MettreAJourCles() {
  auto& i = *impl_;
  // SSL_key_update only schedules the change; SSL_do_handshake sends it at once instead of with
  // the next write.
  return i.ssl && SSL_key_update(i.ssl, SSL_KEY_UPDATE_REQUESTED) == 1 && SSL_do_handshake(i.ssl) == 1;
}

bool Connexion::Poignee(const std::string& chemin, const std::vector<std::pair<std::string, std::string>>& entetes,
                        Reponse* reponse, const std::string& aussitot) {
  auto e = entetes;
  e.emplace_back("Upgrade", "websocket");
  e.emplace_back("Connection", "Upgrade");
  e.emplace_back("Sec-WebSocket-Key", systeme::Base64(systeme::Aleatoire(16)));
  e.emplace_back("Sec-WebSocket-Version", "13");
  // Joining the first frame to the request makes the host cope with WebSocket bytes arriving right
  // behind the HTTP head.
  if (!Ecrire(requeteTexte(impl_->port, "GET", chemin, e, "", false) + (aussitot.empty() ? "" : trame(aussitot)))) {
    return false;
  }
  auto& i = *impl_;
  while (i.tampon.find("\r\n\r\n") == std::string::npos) {
    if (i.lire(std::chrono::seconds(10)) <= 0) return false;
  }
  std::size_t fin = 0;
  Reponse r = analyser(i.tampon, &fin);
  // A 101 has no body, but analyser would count the frames behind it as one. Ending at the blank
  // line keeps them for Recevoir.
  if (r.statut == 101) fin = i.tampon.find("\r\n\r\n") + 4;
  i.tampon.erase(0, std::min(fin, i.tampon.size()));
  if (reponse) *reponse = r;
  return r.statut == 101;
}

bool Connexion::EnvoyerTexte(const std::string& texte) { return Ecrire(trame(texte)); }

std::optional<std::string> Connexion::Recevoir(std::chrono::milliseconds delai, int* fermeture) {
  auto& i = *impl_;
  // One deadline covers the whole call, so pings and partial frames do not extend it.
  const auto limite = std::chrono::steady_clock::now() + delai;
  for (;;) {
    // A whole frame in the buffer?
    if (i.tampon.size() >= 2) {
      const auto b0 = static_cast<unsigned char>(i.tampon[0]);
      const auto b1 = static_cast<unsigned char>(i.tampon[1]);
      std::size_t n = b1 & 0x7f, tete = 2;
      if (n == 126 && i.tampon.size() >= 4) {
        n = (static_cast<unsigned char>(i.tampon[2]) << 8) | static_cast<unsigned char>(i.tampon[3]);
        tete = 4;
      } else if (n == 127 && i.tampon.size() >= 10) {
        n = 0;
        for (int k = 0; k < 8; ++k) n = (n << 8) | static_cast<unsigned char>(i.tampon[2 + k]);
        tete = 10;
      }
      // A length code of 126 or 127 whose extra bytes have not come leaves tete at 2, so the frame
      // is not measured yet and more is read.
      if ((b1 & 0x7f) < 126 || tete > 2) {
        if (i.tampon.size() >= tete + n) {
          std::string charge = i.tampon.substr(tete, n);
          i.tampon.erase(0, tete + n);
          const int op = b0 & 0x0f;
          if (op == 0x8) {
            // Answer the close as a client must, echoing its status.
            std::string reponse;
            reponse += static_cast<char>(0x88);
            reponse += static_cast<char>(0x80 | std::min<std::size_t>(charge.size(), 2));
            // An all-zero mask satisfies the masking rule and leaves the payload as it is.
            reponse.append(4, '\0');
            reponse += charge.substr(0, 2);
            Ecrire(reponse);
            if (i.ssl) SSL_shutdown(i.ssl);
            // The two status bytes are big-endian: 0x03 0xe8 gives 1000. A close without a status
            // is reported as 1005, the code WebSocket reserves for that.
            if (fermeture) *fermeture = charge.size() >= 2 ? (static_cast<unsigned char>(charge[0]) << 8) |
                                                                 static_cast<unsigned char>(charge[1])
                                                           : 1005;
            return std::nullopt;
          }
          if (op == 0x9) {  // ping: answer with a masked pong
            std::string pong;
            pong += static_cast<char>(0x8a);
            // Control frames carry at most 125 bytes, so the length fits in this byte.
            pong += static_cast<char>(0x80 | charge.size());
            pong.append(4, '\0');
            pong += charge;
            Ecrire(pong);
            continue;
          }
          if (op <= 0x2) {  // text, binary, or the continuation of one
            // Pieces gather here until a frame has the final bit. Being a member, the text
            // survives a ping between two pieces and even a call that times out midway.
            i.fragments += charge;
            if (!(b0 & 0x80)) continue;
            return std::exchange(i.fragments, {});
          }
          continue;
        }
      }
    }
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    if (reste.count() <= 0) return std::nullopt;
    if (i.lire(reste) <= 0) return std::nullopt;
  }
}

}  // namespace tovani::hote::essai
