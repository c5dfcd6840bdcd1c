// The push service fed 100 agent-list changes a second, with 3 registered
// phones, against the local APNs stand-in (Node). Measures the process's CPU
// beside the feeding thread's own, the thread count and the resident memory.
//
//   bench_push [--secondes N]   (window, 10 s by default; 60 for the full run)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commun/banc.h"
#include "push/essai_apns_test.h"
#include "push/essai_test.h"
#include "push/push.h"

using namespace std::chrono_literals;
using namespace tovani;

namespace {

// Prepares a cycle of agent lists, then one thread hands them to the push service at a fixed pace
// while a second drains the local server and main samples threads and memory each second. The
// server starts first, because the service is built from the settings it returns. Both helper
// threads stop on the shared flag fin, and main joins them before it reads the final figures. The
// service is stopped last, so the threads can be counted once more without it.
constexpr int nombreAgents = 8;
constexpr int telephones = 3;
constexpr auto periode = 10ms;            // 100 changes a second
constexpr int questionToutes = 500;       // an urgent change every 5 s

// Threads is a plain count in the process status, so the result is used without a unit.
long fils() { return banc::StatusKo("Threads"); }

std::vector<Agent> liste(int n) {
  std::vector<Agent> l;
  for (int i = 0; i < nombreAgents; ++i) {
    Agent a = push::essai::UnAgent(fmt::format("tovani-mivo-{}", i), fmt::format("Agent {}", i), etats::Travaille);
    a.Tache = "Refaire le menu";
    // The shared progress steps once per round of eight changes. For n = 503 each agent gets 62,
    // then agent 3 alone is set to 503 % 97 = 18.
    a.Avancement = (n / nombreAgents) % 100;
    l.push_back(std::move(a));
  }
  // One agent moves every change; now and then one asks a question.
  l[static_cast<std::size_t>(n % nombreAgents)].Avancement = n % 97;
  // Agent 0 asks during every second block of 500 changes: none for n = 0 to 499, then q1 for 500
  // to 999. The ID stays the same within a block.
  if ((n / questionToutes) % 2 == 1) {
    l[0].Etat = etats::Question;
    Question q;
    q.ID = fmt::format("q{}", n / questionToutes);
    q.Texte = "On continue ?";
    l[0].Question = q;
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  int secondes = 10;
  // The bound keeps argv[i + 1] valid, so a final --secondes without a value leaves the default.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--secondes") == 0) secondes = std::atoi(argv[i + 1]);
  }
  auto d = banc::Preparer("push");
  if (!d) {
    fmt::print(stderr, "{}\n", d.error().message);
    return 1;
  }
  push::Cle cle;
  cle.Fichier = d->racine / "AuthKey_BANC000001.p8";
  cle.IDCle = "BANC000001";
  cle.Equipe = "EQUIPE0001";
  cle.Sujet = "tovani.app";
  const std::string publique = push::essai::NouvelleCle(cle.Fichier);
  auto apns = push::essai::APNsLocal::Lancer(d->racine, publique, cle.IDCle, cle.Equipe);
  if (!apns) {
    fmt::print(stderr, "serveur APNs local introuvable (node)\n");
    return 1;
  }
  cle = apns->Reglages(cle);
  // Taken once the local server is up, so the difference with filsService comes from the service
  // alone.
  const long filsAvant = fils();
  auto p = push::Push::Nouveau(d->racine, cle);
  for (int t = 0; t < telephones; ++t) {
    // Steps of 0x10000 keep the tokens distinct: tel-1 gets 0x10200 here and 0x11200 for its
    // activity.
    p->Enregistrer(fmt::format("tel-{}", t), fmt::format("{:064x}", 0x200 + t * 0x10000), false);
    p->Activite(fmt::format("tel-{}", t), fmt::format("{:064x}", 0x1200 + t * 0x10000));
  }
  p->AgentsChanges({});
  const long filsService = fils();

  // Built beforehand, so the feeding thread's CPU is the service's own work.
  std::vector<std::vector<Agent>> listes;
  // 1000 lists make one full cycle, a block without the question and a block with it; at 10 ms
  // each it lasts 10 s and then repeats.
  for (int n = 0; n < 2 * questionToutes; ++n) listes.push_back(liste(n));

  std::atomic<bool> fin{false};
  std::atomic<double> cpuPilote{0};
  long filsMax = 0;
  long rssQuart = 0;
  const double cpuAvant = banc::CpuMs(RUSAGE_SELF);
  const auto debut = std::chrono::steady_clock::now();
  std::thread pilote([&] {
    // RUSAGE_THREAD covers the calling thread only, so both readings must be made inside this one.
    const double cpu0 = banc::CpuMs(RUSAGE_THREAD);
    auto prochain = std::chrono::steady_clock::now();
    for (int n = 0; !fin; ++n) {
      p->AgentsChanges(listes[static_cast<std::size_t>(n) % listes.size()]);
      // The deadline advances from the previous deadline, not from now: a call of 3 ms leaves a
      // sleep of 7 ms, and a late one is caught up.
      prochain += periode;
      std::this_thread::sleep_until(prochain);
    }
    cpuPilote = banc::CpuMs(RUSAGE_THREAD) - cpu0;
  });
  // The server's lines are read as they come: its pipe must never fill.
  std::thread lecteur([&] {
    while (!fin) {
      apns->Lire();
      std::this_thread::sleep_for(50ms);
    }
  });
  for (int s = 0; s < secondes; ++s) {
    std::this_thread::sleep_for(1s);
    // The feeding thread stays in this count.
    filsMax = std::max(filsMax, fils() - 1);  // not the reader
    // Integer division picks the sample: a 10 s window gives s = 2, read after the third second.
    if (s == secondes / 4) rssQuart = banc::StatusKo("VmRSS");
  }
  fin = true;
  pilote.join();
  lecteur.join();
  // Measured rather than taken from secondes, since the joins add the last sleeps of both threads.
  const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  const double cpuTotal = banc::CpuMs(RUSAGE_SELF) - cpuAvant;
  const long rssFin = banc::StatusKo("VmRSS");
  const std::size_t requetes = apns->Recues(0, 1s).size();
  std::size_t alertes = 0, fonds = 0, activites = 0;
  for (const auto& r : apns->Recues(0, 1s)) {
    const auto t = r.Membre("entetes").Membre("apns-push-type").Texte();
    // Each comparison adds 0 or 1; a request of another type counts in requetes only.
    alertes += t == "alert";
    fonds += t == "background";
    activites += t == "liveactivity";
  }
  p->Arreter();
  p.reset();
  const long filsApres = fils();

  // What remains also holds the reader's and main's own CPU.
  const double service = cpuTotal - cpuPilote;
  fmt::print("fenêtre {:.1f} s, {} changements de liste/s, {} téléphones\n", duree, 1000 / periode.count(), telephones);
  fmt::print("requêtes APNs : {} ({} alertes, {} rafraîchissements, {} activités)\n", requetes, alertes, fonds, activites);
  fmt::print("CPU du processus : {:.1f} ms ({:.2f} % d'un cœur), dont le fil appelant {:.1f} ms (AgentsChanges), les tâches du service {:.1f} ms\n",
             cpuTotal, 100 * cpuTotal / (duree * 1000), cpuPilote.load(), service);
  fmt::print("fils (sans le lecteur du banc) : {} avant, {} avec le service, {} au plus pendant, {} après\n", filsAvant, filsService, filsMax,
             filsApres);
  fmt::print("mémoire résidente : {} kB au quart, {} kB à la fin\n", rssQuart, rssFin);
  // With an error code the removal does not throw, and a failure leaves the exit status at 0.
  std::error_code ec;
  std::filesystem::remove_all(d->racine, ec);
  return 0;
}
