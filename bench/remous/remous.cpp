// The host under connection churn: 200 clients, each from an address of its
// own, open and close connections as fast as they can (TLS handshakes left
// idle, requests without a token, requests with one, WebSockets opened and
// dropped), while one paired phone measures its round trip. Reports the
// phone's p50/p99 idle and under churn, the host's threads and resident
// memory before, during and after.
//
//   bench_remous [--secondes N] [--clients N]   (30 s and 200 by default)
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commun/banc.h"
#include "hote/essai_client_test.h"
#include "hote/hote.h"
#include "modeles/modeles.h"

using namespace std::chrono_literals;
using namespace tovani;
using hote::essai::Connexion;
using hote::essai::Options;

namespace {

constexpr auto dureeRepos = 5s;
constexpr auto pauseEchantillon = 500ms;

std::size_t fils() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

double centile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// Round trips of the phone for d: one request, its reply, again.
std::vector<double> allersRetours(Connexion& tel, std::chrono::steady_clock::duration d, long& perdus) {
  std::vector<double> ms;
  const auto fin = std::chrono::steady_clock::now() + d;
  for (int n = 0; std::chrono::steady_clock::now() < fin; ++n) {
    const auto debut = std::chrono::steady_clock::now();
    if (!tel.EnvoyerTexte(fmt::format(R"({{"t":"mesure","demande":"m{}"}})", n))) {
      ++perdus;
      break;
    }
    auto r = tel.Recevoir(15s);
    if (!r) {
      ++perdus;
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut).count());
  }
  return ms;
}

struct Comptes {
  std::atomic<long> connexions{0}, refusees{0}, reponses{0}, websockets{0};
};

// One churning client: every kind of short connection in turn.
void remuer(int k, int port, const Options& tls, const std::string& jeton, const std::atomic<bool>& fin, Comptes& c) {
  const std::string source = fmt::format("127.0.{}.{}", 1 + k / 250, 1 + k % 250);
  const Options brut{false, "", 0};
  for (int n = 0; !fin.load(std::memory_order_relaxed); ++n) {
    ++c.connexions;
    switch ((n + k) % 4) {
      case 0: {  // TCP only, never a handshake
        auto x = Connexion::OuvrirDepuis(source, port, brut);
        if (!x) ++c.refusees;
        break;
      }
      case 1: {  // no token
        auto x = Connexion::OuvrirDepuis(source, port, tls);
        if (!x) {
          ++c.refusees;
          break;
        }
        x->Ecrire("GET /v1/etat HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        if (!x->Lire(12, 5s).empty()) ++c.reponses;
        break;
      }
      case 2: {  // a paired phone's request
        auto x = Connexion::OuvrirDepuis(source, port, tls);
        if (!x) {
          ++c.refusees;
          break;
        }
        x->Ecrire("GET /v1/etat HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + jeton + "\r\n\r\n");
        if (!x->Lire(12, 5s).empty()) ++c.reponses;
        break;
      }
      default: {  // a WebSocket opened and dropped
        auto x = Connexion::OuvrirDepuis(source, port, tls);
        if (!x) {
          ++c.refusees;
          break;
        }
        if (x->Poignee("/v1/ws", {{"Authorization", "Bearer " + jeton}})) ++c.websockets;
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int secondes = 30, clients = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view o = argv[i];
    int* cible = o == "--secondes" ? &secondes : o == "--clients" ? &clients : nullptr;
    if (!cible) {
      fmt::print(stderr, "option inconnue : {}\n", o);
      return 2;
    }
    std::from_chars(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]), *cible);
  }

  auto dossiers = banc::Preparer("remous");
  if (!dossiers) {
    fmt::print(stderr, "{}\n", dossiers.error().message);
    return 1;
  }
  auto h = banc::NouvelHote("remous");
  if (!h || !(*h)->Demarrer()) {
    fmt::print(stderr, "l'hôte ne démarre pas\n");
    return 1;
  }
  auto& hote = **h;
  const Options tls{true, hote.Identite.Empreinte(), 0};

  // The churners' device, and the measuring phone.
  auto paire = hote::essai::Requete(hote.Port(), tls, "POST", "/v1/jumelage", {},
                                    fmt::format(R"({{"code":"{}","appareil":{{"id":"remous","nom":"r","modele":"m"}}}})",
                                                hote.Jumelage->Code().Code));
  auto rep = json::Decoder<ReponseJumelage>(paire.corps);
  if (!rep) {
    fmt::print(stderr, "jumelage : {} {}\n", paire.statut, paire.corps);
    return 1;
  }
  hote.Jumelage->Ouvrir();
  auto tel = banc::Jumeler(hote, "iphone-1", "iPhone");
  if (!tel) {
    fmt::print(stderr, "{}\n", tel.error().message);
    return 1;
  }
  long perdus = 0;
  (void)allersRetours(**tel, 1s, perdus);  // warm-up
  const std::size_t filsRepos = fils();
  const long rssRepos = banc::StatusKo("VmRSS");
  const auto repos = allersRetours(**tel, dureeRepos, perdus);

  std::atomic<bool> fin = false;
  Comptes comptes;
  std::vector<std::thread> remueurs;
  for (int k = 0; k < clients; ++k) {
    remueurs.emplace_back(remuer, k, hote.Port(), tls, rep->Jeton, std::cref(fin), std::ref(comptes));
  }
  // Samples of the host's threads (the process's, less the churners') and memory.
  std::size_t filsMax = 0;
  long rssMax = 0;
  std::atomic<bool> finEchantillons = false;
  std::thread echantillons([&] {
    while (!finEchantillons) {
      filsMax = std::max(filsMax, fils() - static_cast<std::size_t>(clients) - 2);  // less main and this one
      rssMax = std::max(rssMax, banc::StatusKo("VmRSS"));
      std::this_thread::sleep_for(pauseEchantillon);
    }
  });
  const auto sousCharge = allersRetours(**tel, std::chrono::seconds(secondes), perdus);
  finEchantillons = true;
  echantillons.join();
  fin = true;
  for (auto& t : remueurs) t.join();
  std::this_thread::sleep_for(2s);  // the last connections' deadlines
  const std::size_t filsApres = fils();
  const long rssApres = banc::StatusKo("VmRSS");
  // What the churners' threads left in the allocator's arenas is free, not held.
  ::malloc_trim(0);
  const long rssRendu = banc::StatusKo("VmRSS");

  const double p99Repos = centile(repos, 0.99), p99Charge = centile(sousCharge, 0.99);
  fmt::print("clients {} for {} s: {} connections ({} refused at once, {} HTTP answers, {} WebSockets)\n", clients,
             secondes, comptes.connexions.load(), comptes.refusees.load(), comptes.reponses.load(),
             comptes.websockets.load());
  fmt::print("phone round trip idle:   p50 {:.2f} ms  p99 {:.2f} ms  ({} trips)\n", centile(repos, 0.5), p99Repos,
             repos.size());
  fmt::print("phone round trip churn:  p50 {:.2f} ms  p99 {:.2f} ms  ({} trips, {} lost)\n", centile(sousCharge, 0.5),
             p99Charge, sousCharge.size(), perdus);
  fmt::print("p99 churn / idle: {:.2f} (aim: at most 2)\n", p99Repos > 0 ? p99Charge / p99Repos : 0.0);
  fmt::print("host threads: idle {}  churn max {}  after {}\n", filsRepos - 1, filsMax, filsApres - 1);
  fmt::print("process RSS (host and churners): idle {} MB  churn max {} MB  after {} MB  after trim {} MB\n",
             rssRepos / 1024, rssMax / 1024, rssApres / 1024, rssRendu / 1024);
  tel->reset();
  banc::Terminer(*h, *dossiers);
  return 0;
}
