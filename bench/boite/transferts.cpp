// Box transfers against nginx in the same run: one file downloaded and
// uploaded by curl over TLS 1.3 with AES-256-GCM, from the host and from an
// nginx of our own on a free loopback port (a throw-away configuration and
// self-signed certificate). Also the host's resident memory during the
// transfers.
//
//   bench_transferts [--mio N] [--tours N]   (1024 MiB, 3 rounds by default;
//                                             the best round of each counts)
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "boite/boite.h"
#include "commun/banc.h"
#include "modeles/modeles.h"

// One generated file goes into the host's box and is copied aside as the upload source. The host
// runs inside this process, while nginx, openssl and curl are children started by lancer and
// waited for by attendre. Every round downloads then uploads the file, nginx before the host each
// time, and garder keeps the fastest successful figure per direction. A Memoire surrounds the
// host's transfers alone. The certificate and configuration must be on disk before nginx starts,
// and the box must be listed before the file can be asked for by ID.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tovani;

namespace {

constexpr std::string_view nginx = "/usr/sbin/nginx";  // Debian's
// Shared by curl's options, nginx's Ciphersuites line and the report: if curl and nginx were given
// different suites, their handshake would fail.
constexpr std::string_view suite = "TLS_AES_256_GCM_SHA384";
constexpr auto echantillonMemoire = 5ms;
constexpr auto attenteNginx = 10s;
// Must stay a multiple of 8, since ecrireFichier fills a block as 64-bit words: 4,194,304 bytes
// make 524,288 words.
constexpr std::size_t blocEcriture = 4 << 20;

// Starts a program looked up on the PATH, without waiting, and returns its pid, or -1 if the spawn
// fails. When sortie is given, the child's standard output replaces that file's content; otherwise
// it is inherited. The argv pointers borrow from `a`, which outlives the call.
int lancer(const std::vector<std::string>& a, const fs::path& sortie = {}) {
  std::vector<char*> argv;
  for (const auto& s : a) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!sortie.empty()) posix_spawn_file_actions_addopen(&actions, 1, sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return e == 0 ? pid : -1;
}

// Gives the exit code, or -1 for a program that did not start, a failed wait or a death by signal.
// The pid is tested first because waitpid(-1) would wait for whichever child ends next.
int attendre(pid_t pid) {
  int statut = 0;
  if (pid <= 0 || ::waitpid(pid, &statut, 0) != pid) return -1;
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The zeroed address leaves port 0, so bind makes the kernel choose a port and getsockname reads
// it back. Returns -1 if either call fails.
int portLibre() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

// The file both servers send: incompressible-looking bytes.
void ecrireFichier(const fs::path& p, std::uint64_t taille) {
  std::ofstream f(p, std::ios::binary);
  std::vector<std::uint64_t> bloc(blocEcriture / 8);
  // The state must not start at zero: shifts and xors of zero stay zero, and the file would
  // compress to nothing. A fixed seed gives the same bytes on every run.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t ecrit = 0; ecrit < taille; ecrit += blocEcriture) {
    for (auto& v : bloc) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      v = x;
    }
    // The last block is cut to what remains: for 6 MiB, the second pass writes 2 MiB.
    f.write(reinterpret_cast<const char*>(bloc.data()),
            static_cast<std::streamsize>(std::min<std::uint64_t>(blocEcriture, taille - ecrit)));
  }
}

struct Mesure {
  double mioParS = 0;
  bool ok = false;
};

// One curl transfer; its own figure of the speed.
Mesure curl(std::vector<std::string> args, const fs::path& dossier, bool envoi) {
  // The empty Expect header keeps curl from waiting for a 100 Continue before it uploads. The body
  // goes to /dev/null, so standard output holds just the status and speed that -w prints.
  std::vector<std::string> a{"curl", "-sk", "--tlsv1.3", "--tls13-ciphers", std::string(suite), "-H", "Expect:",
                             "-o", "/dev/null", "-w", envoi ? "%{http_code} %{speed_upload}" : "%{http_code} %{speed_download}"};
  a.insert(a.end(), args.begin(), args.end());
  const fs::path sortie = dossier / "curl.txt";
  if (attendre(lancer(a, sortie)) != 0) return {};
  int code = 0;
  double vitesse = 0;
  if (std::sscanf(lire(sortie).c_str(), "%d %lf", &code, &vitesse) != 2) return {};
  // curl reports bytes per second: 524288000 becomes 500 Mio/s. It also exits with 0 on an HTTP
  // error, so the status decides `ok`.
  return {vitesse / (1 << 20), code == 200 || code == 201 || code == 204};
}

// Samples the process's resident memory while a transfer runs.
struct Memoire {
  std::atomic<bool> fin{false};
  std::atomic<long> maxKo{0};
  long avantKo = banc::StatusKo("VmRSS");
  // Declared last because members are initialised in order: the thread uses fin and maxKo at once,
  // and the baseline must precede its first sample.
  std::thread fil{[this] {
    while (!fin) {
      maxKo = std::max(maxKo.load(), banc::StatusKo("VmRSS"));
      std::this_thread::sleep_for(echantillonMemoire);
    }
  }};
  // Call it once, before destruction: destroying a thread that is still joinable ends the program.
  // Gives the highest sample minus the baseline, in KiB.
  long croissanceKo() {
    fin = true;
    fil.join();
    return maxKo - avantKo;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mio = 1024;
  int tours = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--mio") mio = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::string_view(argv[i]) == "--tours") tours = std::atoi(argv[i + 1]);
  }
  if (!fs::exists(nginx)) {
    fmt::print(stderr, "nginx absent ({})\n", nginx);
    return 1;
  }
  auto d = banc::Preparer("transferts");
  if (!d) {
    fmt::print(stderr, "{}\n", d.error().message);
    return 1;
  }
  auto cree = banc::NouvelHote("transferts");
  if (!cree) {
    fmt::print(stderr, "{}\n", cree.error().message);
    return 1;
  }
  auto h = std::move(*cree);
  h->Boite->Periode = 1h;
  if (auto r = h->Demarrer(); !r) {
    fmt::print(stderr, "{}\n", r.error().message);
    return 1;
  }
  auto jeton = banc::Appairer(*h, "banc", "banc");
  if (!jeton) {
    fmt::print(stderr, "{}\n", jeton.error().message);
    return 1;
  }
  const std::string porteur = "Authorization: Bearer " + *jeton;

  const std::uint64_t taille = mio << 20;
  const fs::path grosBoite = h->Boite->Dossier / "gros.bin";
  ecrireFichier(grosBoite, taille);
  // Kept outside the box, so that the listing below holds exactly one file and its ID is the one
  // to download.
  const fs::path source = d->racine / "source.bin";
  fs::copy_file(grosBoite, source);
  h->Boite->Relire(false);
  const auto fichiers = h->Boite->Fichiers();
  if (fichiers.size() != 1) return 1;
  const std::string id = fichiers.front().ID;

  // nginx: the box folder as its root, PUT into a folder of its own.
  const fs::path n = d->racine / "nginx";
  fs::create_directories(n / "recus");
  fs::create_directories(n / "temp");
  if (attendre(lancer({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                       "-keyout", (n / "cle.pem").string(), "-out", (n / "cert.pem").string(), "-days", "1", "-subj",
                       "/CN=127.0.0.1"})) != 0) {
    fmt::print(stderr, "openssl req a échoué\n");
    return 1;
  }
  const int port = portLibre();
  // With daemon and master_process off, the spawned pid is the server itself, so SIGTERM and
  // waitpid reach it. A client_max_body_size of 0 lifts nginx's default limit of 1 MiB, which
  // would refuse the upload. Doubled braces are fmt's escape for literal ones.
  std::ofstream(n / "nginx.conf") << fmt::format(R"(daemon off;
master_process off;
worker_processes 1;
pid {0}/nginx.pid;
error_log {0}/erreurs.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {0}/temp;
  proxy_temp_path {0}/temp;
  fastcgi_temp_path {0}/temp;
  uwsgi_temp_path {0}/temp;
  scgi_temp_path {0}/temp;
  server {{
    listen 127.0.0.1:{1} ssl;
    ssl_certificate {0}/cert.pem;
    ssl_certificate_key {0}/cle.pem;
    ssl_protocols TLSv1.3;
    ssl_conf_command Ciphersuites {2};
    client_max_body_size 0;
    location /boite/ {{ alias {3}/; }}
    location /recus/ {{ alias {0}/recus/; dav_methods PUT; create_full_put_path on; }}
  }}
}}
)",
                                                  n.string(), port, suite, h->Boite->Dossier.string());
  const pid_t pidNginx = lancer({std::string(nginx), "-p", n.string(), "-c", (n / "nginx.conf").string()});
  const std::string urlNginx = fmt::format("https://127.0.0.1:{}", port);
  for (auto limite = std::chrono::steady_clock::now() + attenteNginx; std::chrono::steady_clock::now() < limite;) {
    // Without -f, curl succeeds on any HTTP answer, so even an error page for "/" shows that nginx
    // is up.
    if (attendre(lancer({"curl", "-sk", "-o", "/dev/null", urlNginx + "/"})) == 0) break;
    std::this_thread::sleep_for(50ms);
  }
  const std::string urlHote = fmt::format("https://127.0.0.1:{}", h->Port());

  Mesure descenteHote, descenteNginx, monteeHote, monteeNginx;
  long memDescente = 0, memMontee = 0;
  auto garder = [](Mesure& meilleure, Mesure m) {
    if (m.ok && m.mioParS > meilleure.mioParS) meilleure = m;
  };
  for (int t = 0; t < tours; ++t) {
    garder(descenteNginx, curl({urlNginx + "/boite/gros.bin"}, d->racine, false));
    {
      // Built just before the transfer so that its baseline excludes earlier growth; curl, a child
      // process, does not count in it.
      Memoire m;
      garder(descenteHote, curl({"-H", porteur, urlHote + "/v1/fichiers/" + id}, d->racine, false));
      memDescente = std::max(memDescente, m.croissanceKo());
    }
    garder(monteeNginx, curl({"-T", source.string(), fmt::format("{}/recus/envoi-{}.bin", urlNginx, t)}, d->racine, true));
    {
      Memoire m;
      garder(monteeHote, curl({"-H", porteur, "-T", source.string(),
                               fmt::format("{}/v1/fichiers/envoi-{}.bin?taille={}&depart=0", urlHote, t, taille)},
                              d->racine, true));
      memMontee = std::max(memMontee, m.croissanceKo());
    }
    std::error_code ec;
    // Frees the disk between rounds; the error_code overload keeps a file that is not there from
    // throwing.
    fs::remove(n / "recus" / fmt::format("envoi-{}.bin", t), ec);
    fs::remove(h->Boite->Recus / fmt::format("envoi-{}.bin", t), ec);
  }
  ::kill(pidNginx, SIGTERM);
  attendre(pidNginx);

  auto ligne = [](const char* quoi, const Mesure& hote, const Mesure& reference) {
    // 900 against 1000 Mio/s gives 0.90; a reference of 0 gives 0 instead of a division by zero.
    // The 0.80 is printed for the reader and does not change the exit code.
    const double rapport = reference.mioParS > 0 ? hote.mioParS / reference.mioParS : 0;
    fmt::print("{:<12} hôte {:8.1f} Mio/s   nginx {:8.1f} Mio/s   rapport {:.2f} (au moins 0.80){}\n", quoi,
               hote.mioParS, reference.mioParS, rapport, hote.ok && reference.ok ? "" : "   ÉCHEC");
  };
  fmt::print("{} Mio, TLS 1.3 {}, meilleur de {} tours\n", mio, suite, tours);
  ligne("descente", descenteHote, descenteNginx);
  ligne("montée", monteeHote, monteeNginx);
  fmt::print("mémoire résidente de l'hôte : +{:.1f} Mio en descente, +{:.1f} Mio en montée (moins de 16)\n",
             memDescente / 1024.0, memMontee / 1024.0);
  banc::Terminer(h, *d);
  return 0;
}
