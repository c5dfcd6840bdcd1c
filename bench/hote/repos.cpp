// The host at rest: 20 idle agents running faux-claude, two pages following
// all their grids and a phone. Measures the process's CPU over a window, what
// the pages receive meanwhile, and the resident memory at the end.
//
//   bench_hote [--secondes N] [--sans-clients]   (window, 60 s by default;
//   without clients: the host alone with its agents)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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
#include "systeme/taches.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tovani;
using hote::essai::Connexion;

namespace {

constexpr int nombreAgents = 20;
constexpr auto repos = 5s;
constexpr auto periodeTic = 100ms;

// Each thread of the process: name, CPU (ns, from its own clock) and how
// often it woke up, to see what runs at rest.
struct Fil {
  std::string nom;
  // Both figures are totals since the thread started; main subtracts two snapshots to get what the
  // window used.
  long long cpuNs = 0;
  long reveils = 0;
};

// Takes one snapshot, keyed by thread id so that two of them can be matched. A thread that ends
// during the walk keeps zeros or an empty name for whatever could no longer be read.
std::map<pid_t, Fil> fils() {
  std::map<pid_t, Fil> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    const pid_t tid = std::atoi(e.path().filename().c_str());
    Fil f;
    std::ifstream(e.path() / "comm") >> f.nom;
    // The per-thread CPU clock of another thread of this process.
    const clockid_t horloge = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec t{};
    if (::clock_gettime(horloge, &t) == 0) f.cpuNs = t.tv_sec * 1'000'000'000LL + t.tv_nsec;
    std::ifstream status(e.path() / "status");
    std::string ligne;
    while (std::getline(status, ligne)) {
      // Only a match at position 0 counts, which keeps out the "nonvoluntary_ctxt_switches:" line.
      // The prefix is 24 characters long, so the number is read from just after it.
      if (ligne.rfind("voluntary_ctxt_switches:", 0) == 0) f.reveils = std::atol(ligne.c_str() + 24);
    }
    r[tid] = f;
  }
  return r;
}

// A message that cannot be parsed is counted under "?" instead of being dropped.
std::string typeDe(const std::string& m) {
  auto d = json::Document::Lire(m);
  return d ? d->Racine().Membre("t").Texte() : std::string("?");
}

// Reads one connection on its own thread; counts by type while `mesure` is set.
struct Lecteur {
  std::string nom;
  // Used by the thread alone once it is launched; main touches it again only after the join.
  std::unique_ptr<Connexion> c;
  std::thread fil;
  std::mutex mu;
  // Filled under mu. Main reads it without the lock, which is sound only because the thread has
  // been joined by then.
  std::map<std::string, std::pair<long, long>> parType;  // messages, bytes
  // Set by the thread itself, since only it can ask for its own id; main uses it to label the
  // client threads in the final list.
  std::atomic<pid_t> tid{0};
  double cpuFenetre = 0;  // this thread's CPU in the window: the client's, not the host's

  // The thread keeps `this` and references to both flags, so the reader must not move and the
  // flags must live until the join. That is why main holds the readers through unique_ptr.
  void lancer(const std::atomic<bool>& mesure, const std::atomic<bool>& fin) {
    fil = std::thread([this, &mesure, &fin] {
      tid = ::gettid();
      bool commence = false, fini = false;
      double debut = 0;
      while (!fin.load()) {
        auto m = c->Recevoir(200ms);
        const bool dedans = mesure.load();
        // The CPU is read on the first pass inside the window and on the first pass after it. It
        // has to happen here, as RUSAGE_THREAD covers only the calling thread. The flags are
        // looked at between two receives, so both edges may come slightly late.
        if (dedans && !commence) {
          commence = true;
          debut = banc::CpuMs(RUSAGE_THREAD);
        } else if (!dedans && commence && !fini) {
          fini = true;
          cpuFenetre = banc::CpuMs(RUSAGE_THREAD) - debut;
        }
        // The flag was loaded after the receive, so a message counts according to the state of the
        // window when it came out, not when the wait began.
        if (!m || !dedans) continue;
        std::lock_guard verrou(mu);
        auto& [n, octets] = parType[typeDe(*m)];
        ++n;
        octets += static_cast<long>(m->size());
      }
    });
  }
};

int echouer(const std::string& quoi) {
  fmt::print(stderr, "bench_hote : {}\n", quoi);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int secondes = 60;
  bool clients = true;
  for (int k = 1; k < argc; ++k) {
    if (std::string_view(argv[k]) == "--secondes" && k + 1 < argc) {
      secondes = std::atoi(argv[++k]);
    } else if (std::string_view(argv[k]) == "--sans-clients") {
      clients = false;
    } else {
      fmt::print(stderr, "usage : {} [--secondes N] [--sans-clients]\n", argv[0]);
      return 2;
    }
  }
  // atoi gives 0 for text that is not a number, so "--secondes abc" is refused here as well.
  // "--secondes" without a value ends in the usage message instead.
  if (secondes <= 0) return echouer("--secondes doit être positif");

  auto dossiers = banc::Preparer("hote");
  if (!dossiers) return echouer(dossiers.error().message);
  const fs::path maison = dossiers->maison;
  const fs::path profil = maison / ".claude";
  fs::create_directories(profil);

  // One trusted folder per agent: each starts on its main screen.
  std::vector<std::string> ids;
  {
    std::string projets;
    for (int n = 1; n <= nombreAgents; ++n) {
      ids.push_back(fmt::format("tovani-mivo-{}", n));
      const fs::path travail = maison / fmt::format("projet-{}", n);
      fs::create_directories(travail);
      // The comma goes before every entry but the first. The key is the same path that is later
      // given to the session as its working folder.
      projets += fmt::format(R"({}"{}":{{"hasTrustDialogAccepted":true}})", n > 1 ? "," : "", travail.string());
    }
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // agent starts.
    std::ofstream(profil / ".claude.json") << R"({"projects":{)" << projets << "}}";
  }

  auto cree = banc::NouvelHote("pc-bench");
  if (!cree) return echouer(cree.error().message);
  std::unique_ptr<hote::Hote> h = std::move(*cree);
  if (auto d = h->Demarrer(); !d) return echouer(d.error().message);

  for (int n = 1; n <= nombreAgents; ++n) {
    const std::string& id = ids[n - 1];
    std::vector<std::string> env = {"HOME=" + maison.string(), "CLAUDE_CONFIG_DIR=" + profil.string(),
                                    "TOVANI_AGENT=" + id,      "TERM=xterm-256color",
                                    "FAUX_CLAUDE_INACTIF=600000", "PATH=/usr/bin:/bin"};
    auto r = h->Sessions->Ouvrir(id, {TOVANI_FAUX_CLAUDE}, (maison / fmt::format("projet-{}", n)).string(), env, 160,
                                 48);
    if (!r) return echouer(fmt::format("{} : {}", id, r.error().message));
  }

  // Every agent on its main screen, waiting.
  const std::size_t prets = banc::Attendre(
      [&] {
        std::size_t n = 0;
        // Adds 1 for each agent whose state is Attend; the wait ends when all 20 are in it at the
        // same moment.
        for (const auto& a : h->Agents->Liste()) n += a.Etat == etats::Attend;
        return n;
      },
      nombreAgents, 50ms);
  if (prets != nombreAgents) {
    return echouer(fmt::format("{} agents sur {} prêts après {} s", prets, nombreAgents, banc::attentePret.count()));
  }

  std::vector<std::unique_ptr<Lecteur>> lecteurs;
  // Builds one request naming every agent,
  // {"t":"ecrans.suivre","agents":["tovani-mivo-1","tovani-mivo-2",...]}, which both pages send.
  std::string suivre = R"({"t":"ecrans.suivre","agents":[)";
  for (std::size_t k = 0; k < ids.size(); ++k) suivre += fmt::format(R"({}"{}")", k ? "," : "", ids[k]);
  suivre += "]}";
  // With --sans-clients neither this loop nor the next block adds a reader. The list stays empty,
  // the loops over it do nothing and the clients' CPU is 0.
  for (int p = 1; p <= 2 && clients; ++p) {
    auto l = std::make_unique<Lecteur>();
    l->nom = fmt::format("page {}", p);
    l->c = banc::OuvrirPage(*h);
    if (!l->c) return echouer("la page ne se connecte pas");
    if (!l->c->EnvoyerTexte(suivre)) return echouer("ecrans.suivre");
    lecteurs.push_back(std::move(l));
  }
  if (clients) {
    auto c = banc::Jumeler(*h, "iphone-1", "iPhone");
    if (!c) return echouer(c.error().message);
    auto l = std::make_unique<Lecteur>();
    l->nom = "téléphone";
    l->c = std::move(*c);
    if (!l->c->EnvoyerTexte(R"({"t":"bonjour"})")) return echouer("bonjour");
    lecteurs.push_back(std::move(l));
  }

  std::atomic<bool> mesure{false}, fin{false};
  for (auto& l : lecteurs) l->lancer(mesure, fin);
  // Lets the work of starting and connecting die down. The readers already run, so what arrives
  // now is received but not counted.
  std::this_thread::sleep_for(repos);

  // The thread snapshots lie outside the two process readings, before the first and after the
  // last, so the cost of walking /proc does not enter the process figure.
  const auto filsAvant = fils();
  const double avant = banc::CpuMs(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  mesure = true;
  std::this_thread::sleep_for(std::chrono::seconds(secondes));
  mesure = false;
  const double apres = banc::CpuMs(RUSAGE_SELF);
  const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto filsApres = fils();
  // Read before the replays below, whose own copies would otherwise add to the memory and its
  // peak.
  const long rss = banc::StatusKo("VmRSS"), pic = banc::StatusKo("VmHWM");

  fin = true;
  for (auto& l : lecteurs) l->fil.join();

  // The clients share the process: their threads' CPU is taken out.
  double cpuClients = 0;
  for (const auto& l : lecteurs) cpuClients += l->cpuFenetre;
  const double processus = apres - avant;
  // If the process used 900 ms and the client threads 300 ms, the host is charged 600 ms. The
  // target printed next to it is 1 ms per second of window, so 60 ms for 60 s.
  const double cpu = processus - cpuClients;
  fmt::print("CPU hôte: {:.0f} ms / {} s (objectif < {} ms), {:.1f} ms par minute\n", cpu, secondes, secondes,
             cpu * 60.0 / duree);
  fmt::print("CPU du processus, clients compris: {:.0f} ms (clients {:.0f} ms)\n", processus, cpuClients);
  fmt::print("mémoire résidente: {:.1f} Mo (objectif < 40 Mo), pic {:.1f} Mo\n", rss / 1024.0, pic / 1024.0);
  for (auto& l : lecteurs) {
    long n = 0, octets = 0;
    std::string detail;
    for (const auto& [t, v] : l->parType) {
      n += v.first;
      octets += v.second;
      detail += fmt::format(" {}={}", t, v.first);
    }
    fmt::print("messages {}: {} ({} octets) pendant la fenêtre{}{}\n", l->nom, n, octets, detail.empty() ? "" : " :",
               detail);
  }

  // A thread waking 10 times a second, alone, then also looking whether the
  // 20 screens changed as the grid tick does for each of two pages.
  {
    constexpr int tics = 50;
    // Gives the CPU per tick in µs: 2 ms over 50 ticks is 40 µs. Each call runs on a new thread so
    // that RUSAGE_THREAD sees this loop alone, and time asleep costs nothing. One call lasts about
    // 5 s.
    auto tic = [&](bool regarder) {
      double us = 0;
      std::thread t([&] {
        std::stop_source jamais;
        const double d = banc::CpuMs(RUSAGE_THREAD);
        for (int k = 0; k < tics; ++k) {
          taches::Dormir(jamais.get_token(), periodeTic);
          if (!regarder) continue;
          // Two pages times 20 agents make the 40 calls per tick named in the printed line.
          for (int p = 0; p < 2; ++p) {
            for (const auto& id : ids) (void)h->Sessions->Changements(id);
          }
        }
        us = (banc::CpuMs(RUSAGE_THREAD) - d) * 1000 / tics;
      });
      t.join();
      return us;
    };
    const double seul = tic(false), avecEcrans = tic(true);
    fmt::print("réveil de 100 ms seul: {:.0f} µs par tic ; avec 40 Changements: {:.0f} µs par tic\n", seul, avecEcrans);
  }

  // The grid tick, even with nothing changed, hands each page a copy of each
  // cached grid and compares it with the one last sent: its cost, replayed.
  {
    std::vector<std::string> encodees;
    for (const auto& id : ids) {
      // An agent without a grid is skipped, so the list may be shorter than 20.
      if (auto g = h->Sessions->GrilleDe(id)) encodees.push_back(sessions::JSON(*g));
    }
    std::vector<std::string> envoyees;
    // The same list twice, once per page. With 20 grids, entry 20 is again grid 0, which is what
    // the modulo below relies on.
    for (int p = 0; p < 2; ++p) envoyees.insert(envoyees.end(), encodees.begin(), encodees.end());
    std::size_t taille = 0;
    for (const auto& g : encodees) taille += g.size();
    constexpr int tours = 2000;
    long egales = 0;
    const auto d = std::chrono::steady_clock::now();
    for (int t = 0; t < tours; ++t) {
      for (std::size_t k = 0; k < envoyees.size(); ++k) {
        // A new copy each time, so that its allocation is part of the cost. The strings are equal,
        // so each comparison has to go through the whole grid.
        std::optional<std::string> copie = encodees[k % encodees.size()];
        egales += envoyees[k] == *copie;
      }
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - d).count() / tours;
    // Ten ticks a second make 600 a minute: 50 µs per tick becomes 30 ms per minute. Without any
    // grid the average is printed as 0 and the loop above never reaches its modulo.
    fmt::print("grilles encodées: {} octets en moyenne ; copie et comparaison des {} par tic: {:.0f} µs, soit {:.0f} ms "
               "par minute à 10 tics/s ({} égales)\n",
               encodees.empty() ? 0 : taille / encodees.size(), envoyees.size(), us, us * 600 / 1000, egales / tours);
  }

  // Where the host's time went, thread by thread, busiest first.
  std::vector<std::pair<long long, std::string>> parFil;
  // Walks the later snapshot: a thread born during the window counts from zero, and one that ended
  // before the second snapshot is not listed.
  for (const auto& [tid, f] : filsApres) {
    auto a = filsAvant.find(tid);
    const long long ns = f.cpuNs - (a != filsAvant.end() ? a->second.cpuNs : 0);
    const long reveils = f.reveils - (a != filsAvant.end() ? a->second.reveils : 0);
    if (ns == 0 && reveils == 0) continue;
    // On Linux the main thread's id equals the process id.
    std::string role = tid == ::getpid() ? " (principal : ce relevé même, hors fenêtre)" : "";
    for (const auto& l : lecteurs) {
      if (l->tid == tid) role = " (client " + l->nom + ")";
    }
    parFil.emplace_back(ns, fmt::format("  fil {} {}{}: {:.1f} ms, {:.1f} réveils/s", tid, f.nom, role, ns / 1e6,
                                        reveils / duree));
  }
  // Sorting through reverse iterators puts the largest time first.
  std::sort(parFil.rbegin(), parFil.rend());
  fmt::print("fils ({} en tout) :\n", filsApres.size());
  for (const auto& [ns, ligne] : parFil) fmt::print("{}\n", ligne);

  // The clients' connections are closed before the host they are attached to is stopped and
  // destroyed.
  for (auto& l : lecteurs) l->c.reset();
  banc::Terminer(h, *dossiers);
  return 0;
}
