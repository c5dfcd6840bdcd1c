// The host under load: 50 paired phones over TLS and 5 pages, all ready, fed
// one "agents" list of 20 agents every 100 ms, plus one phone that says hello
// and never reads again. Measures the delivery rate, the broadcast-to-receive
// latency, the host's CPU and resident memory over the window, and when the
// stalled phone is let go.
//
//   bench_charge [--secondes N] [--periode MS]   (60 s and 100 ms by default)
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commun/banc.h"
#include "hote/client.h"
#include "hote/essai_client_test.h"
#include "hote/hote.h"
#include "modeles/modeles.h"

using namespace std::chrono_literals;
using namespace tovani;
using hote::essai::Connexion;

namespace {

// With the stalled phone and the pages this makes 50 + 1 + 5 = 56 connections, 55 of them read.
// Dealt out in turn to 8 readers, that is 7 connections for seven of them and 6 for the last.
constexpr int nombreTelephones = 50;
constexpr int nombrePages = 5;
constexpr int nombreLecteurs = 8;
constexpr int nombreAgents = 20;
// Finds a measured broadcast in the encoded JSON and leads straight to its send time. It must
// match both the encoder's spacing and the name that main gives the first agent; otherwise the
// readers count nothing.
constexpr std::string_view marque = R"("nom":"charge:)";

// Sender and readers share this monotonic clock within one process, so a receive time minus a send
// time is a true delay.
long long maintenantNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Another thread's CPU, from its own clock.
double cpuFilMs(std::thread& t) {
  clockid_t horloge{};
  // The thread must not have been joined yet, since its handle is void afterwards. A failure
  // counts as 0 ms.
  if (::pthread_getcpuclockid(t.native_handle(), &horloge) != 0) return 0;
  timespec ts{};
  ::clock_gettime(horloge, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// A list as a busy user would have it: mixed states, to-do lists, limits, a
// question now and then.
std::vector<Agent> agentsRealistes() {
  const EtatAgent etatsTournants[] = {etats::Travaille, etats::Attend,   etats::Travaille, etats::Permission,
                                      etats::Question,  etats::Travaille, etats::Pause,    etats::Termine};
  const char* taches[] = {"Refactor the session parser",   "Add retries to the upload client",
                          "Fix the flaky login test",      "Write the migration for invoices",
                          "Profile the search endpoint",   "Update dependencies and changelog"};
  std::vector<Agent> l;
  const Date depuis = Date::Maintenant();
  for (int n = 1; n <= nombreAgents; ++n) {
    Agent a;
    a.ID = fmt::format("tovani-mivo-{}", n);
    a.Nom = fmt::format("projet-{}", n);
    a.Compte = n % 3 ? "perso" : "travail";
    a.Dossier = fmt::format("/home/alice/code/projet-{}", n);
    // The states follow n % 8: agents 1, 9 and 17 wait and get no task, while 3, 11 and 19 ask for
    // a permission and 4, 12 and 20 ask a question.
    a.Etat = etatsTournants[n % 8];
    a.Session = a.ID;
    a.Depuis = depuis;
    a.TravailAujourdhuiS = 300 * n;
    if (a.Etat != etats::Attend) {
      a.Tache = taches[n % 6];
      a.Avancement = (n * 13) % 100;
    }
    std::vector<Todo> todo;
    // Agent 2 gets 2 + 2 = 4 steps with the first 2 done; agent 3 gets 5 steps with none done, as
    // 3 % 3 is 0.
    for (int k = 1; k <= 2 + n % 4; ++k) {
      todo.push_back({fmt::format("{}", k), fmt::format("Step {} of {}: {}", k, taches[(n + k) % 6], "check the tests"),
                      k <= n % 3});
    }
    a.Todo = std::move(todo);
    Jetons j;
    j.UtilisePct = (n * 7) % 100;
    j.CinqHeuresPct = (n * 11) % 100;
    j.SemainePct = (n * 3) % 100;
    j.Reprise = j.RepriseCinq = Date(Date::Horloge::now() + std::chrono::hours(2));
    a.Jetons = j;
    if (a.Etat == etats::Permission || a.Etat == etats::Question) {
      a.Question = Question{fmt::format("q-{}", n), a.Etat == etats::Permission ? "permission" : "choix",
                            "Allow Bash(npm test -- --runInBand)?",
                            std::vector<OptionQuestion>{{"1", "Yes"}, {"2", "Yes, and don't ask again"}, {"3", "No"}}};
    }
    a.Conversation = fmt::format("5c0d9a4e-1b2f-4c7a-9e3d-{:012}", n);
    l.push_back(std::move(a));
  }
  return l;
}

// A few connections polled in turn with short waits, on one thread.
struct Lecteur {
  std::vector<Connexion*> connexions;
  std::thread fil;
  std::atomic<long long> debutNs{0}, finNs{0};  // the window, by send time
  std::vector<long long> latencesNs;  // of the messages sent inside the window
  long recus = 0, octets = 0, hors = 0, fermes = 0;

  void lancer(const std::atomic<bool>& fin) {
    // Room for 65,536 latencies, so the vector does not reallocate during a default run: 600
    // broadcasts on 7 connections make 4,200.
    latencesNs.reserve(1 << 16);
    fil = std::thread([this, &fin] {
      std::vector<bool> ferme(connexions.size(), false);
      while (!fin.load(std::memory_order_relaxed)) {
        for (std::size_t k = 0; k < connexions.size(); ++k) {
          if (ferme[k]) continue;
          int statut = 0;
          // 2 ms: the client rounds its wait down, and 1 ms would not read at all.
          auto m = connexions[k]->Recevoir(2ms, &statut);
          if (!m) {
            // No message and a zero status is just a wait that ran out; a non-zero status marks
            // the connection closed, and it is not polled again.
            if (statut) {
              ferme[k] = true;
              ++fermes;
            }
            continue;
          }
          // Taken before the search and the parsing, so that their cost stays out of the latency.
          // The time a message waits while the thread polls its other connections is included.
          const long long recu = maintenantNs();
          const auto p = m->find(marque);
          if (p == std::string::npos) continue;
          long long envoi = 0;
          const char* d = m->data() + p + marque.size();
          // Parsing stops by itself at the quote that closes the name.
          std::from_chars(d, m->data() + m->size(), envoi);
          const long long debut = debutNs, finFenetre = finNs;  // set by main before and after
          // A start of 0 means the window has not opened, an end of 0 that it has not closed. The
          // send time decides: a message sent just before the end and received after it still
          // counts.
          if (debut == 0 || envoi < debut || (finFenetre && envoi >= finFenetre)) {
            ++hors;
            continue;
          }
          ++recus;
          octets += static_cast<long>(m->size());
          latencesNs.push_back(recu - envoi);
        }
      }
    });
  }
};

// Owns the connection, while the readers hold bare pointers to it. Growing the vector moves only
// the unique_ptr, so those pointers stay good until the vector is cleared.
struct Appareil {
  std::unique_ptr<Connexion> c;
  std::string nom;
};

int echouer(const std::string& quoi) {
  fmt::print(stderr, "bench_charge : {}\n", quoi);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int secondes = 60, periodeMs = 100;
  for (int k = 1; k < argc; ++k) {
    const std::string_view a(argv[k]);
    if (a == "--secondes" && k + 1 < argc) {
      secondes = std::atoi(argv[++k]);
    } else if (a == "--periode" && k + 1 < argc) {
      periodeMs = std::atoi(argv[++k]);
    } else {
      fmt::print(stderr, "usage : {} [--secondes N] [--periode MS]\n", argv[0]);
      return 2;
    }
  }
  // atoi gives 0 for text that is not a number, so such a value is refused here too. A zero period
  // would also keep the sending loop from ever reaching its end.
  if (secondes <= 0 || periodeMs <= 0) return echouer("--secondes et --periode doivent être positifs");

  auto dossiers = banc::Preparer("charge");
  if (!dossiers) return echouer(dossiers.error().message);

  auto cree = banc::NouvelHote("pc-charge");
  if (!cree) return echouer(cree.error().message);
  std::unique_ptr<hote::Hote> h = std::move(*cree);
  // Keep-alive pings would drop the silent phone after 30 s whatever its
  // queue: pushed past the run, what lets it go is the sending side alone.
  h->delais.pong = std::chrono::minutes(30);
  if (auto d = h->Demarrer(); !d) return echouer(d.error().message);

  // Phones 1..50 are read; number 51 stalls after its hello.
  std::vector<Appareil> appareils;
  for (int n = 1; n <= nombreTelephones + 1; ++n) {
    if (n > 1) h->Jumelage->Ouvrir();
    const std::string id = fmt::format("telephone-{}", n);
    auto c = banc::Jumeler(*h, id, fmt::format("Phone {}", n));
    if (!c) return echouer(c.error().message);
    appareils.push_back({std::move(*c), id});
  }
  for (int p = 1; p <= nombrePages; ++p) {
    Appareil a{banc::OuvrirPage(*h), fmt::format("page-{}", p)};
    if (!a.c) return echouer(a.nom + " ne se connecte pas");
    appareils.push_back(std::move(a));
  }
  // A page is fed broadcasts once it said hello, as a phone.
  for (auto& a : appareils) {
    if (!a.c->EnvoyerTexte(R"({"t":"bonjour"})")) return echouer("bonjour de " + a.nom);
  }
  // Index 50 is the 51st phone, as the pages were added after all the phones. The welcome loop and
  // the readers both leave it out, so nothing is read from it after its hello.
  Connexion& bloque = *appareils[nombreTelephones].c;

  // Ready: every client marked so by the host, and each read one's welcome
  // read to its end, so the window sees only broadcasts.
  {
    const std::size_t prets = banc::Attendre(
        [&] {
          std::size_t n = 0;
          for (const auto& c : h->Clients()) n += c->Pret();
          return n;
        },
        appareils.size(), 10ms);
    if (prets != appareils.size()) {
      return echouer(
          fmt::format("{} clients sur {} prêts après {} s", prets, appareils.size(), banc::attentePret.count()));
    }
    for (auto& a : appareils) {
      if (a.c.get() == &bloque) continue;
      // The welcome ends with the automations.
      while (auto m = a.c->Recevoir(5s)) {
        if (m->find(R"("t":"automatisations")") != std::string::npos) break;
      }
    }
  }
  // The baseline for spotting the stalled phone's departure: the first count below it during the
  // window is taken as that moment.
  const std::size_t telephonesAvant = h->NombreClients();

  std::atomic<bool> fin{false};
  std::vector<std::unique_ptr<Lecteur>> lecteurs;
  for (int k = 0; k < nombreLecteurs; ++k) lecteurs.push_back(std::make_unique<Lecteur>());
  {
    int k = 0;
    for (auto& a : appareils) {
      if (a.c.get() != &bloque) lecteurs[k++ % nombreLecteurs]->connexions.push_back(a.c.get());
    }
  }
  // Started once every connection has been dealt out, as each thread sizes its table of closed
  // connections from the list it finds.
  for (auto& l : lecteurs) l->lancer(fin);
  std::this_thread::sleep_for(500ms);

  std::vector<Agent> liste = agentsRealistes();
  const std::size_t taille = json::Encoder(MsgAgents(liste)).size();
  const auto periode = std::chrono::milliseconds(periodeMs);

  std::vector<double> cpuLecteursAvant;
  for (auto& l : lecteurs) cpuLecteursAvant.push_back(cpuFilMs(l->fil));
  const long rssDebut = banc::StatusKo("VmRSS");
  const double cpuAvant = banc::CpuMs(RUSAGE_SELF);
  const long long debut = maintenantNs();
  // Opens the window after the CPU and memory baselines are taken; whatever was sent earlier
  // counts as out of window.
  for (auto& l : lecteurs) l->debutNs = debut;
  const auto t0 = std::chrono::steady_clock::now();

  long diffusions = 0, diffusionsAvantFermeture = -1;
  double fermeA = -1;
  long rssMax = rssDebut;
  auto prochain = t0;
  const auto finFenetre = t0 + std::chrono::seconds(secondes);
  // Ticks follow an absolute schedule, so a slow broadcast does not push back the later ones; a
  // tick already past goes out at once. With the defaults they fall at 0, 100, ... 59,900 ms,
  // which makes 600 broadcasts.
  while (prochain < finFenetre) {
    std::this_thread::sleep_until(prochain);
    // Stamped before the message is built and handed over, so the latency includes both. The list
    // is otherwise the same at every tick.
    liste[0].Nom = fmt::format("charge:{}", maintenantNs());
    h->Diffuser(MsgAgents(liste));
    ++diffusions;
    // Noted once, on the first drop. It is looked at after each broadcast, so the time is exact to
    // about one period.
    if (fermeA < 0 && h->NombreClients() < telephonesAvant) {
      fermeA = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      diffusionsAvantFermeture = diffusions;
    }
    // Read every tenth broadcast, once a second by default; a peak between two readings goes
    // unseen.
    if (diffusions % 10 == 0) rssMax = std::max(rssMax, banc::StatusKo("VmRSS"));
    prochain += periode;
  }
  // Set after the last broadcast, whose send time therefore falls inside the window.
  const long long finNs = maintenantNs();
  for (auto& l : lecteurs) l->finNs = finNs;
  const double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // What is in flight arrives before the counts are taken.
  std::this_thread::sleep_for(1s);
  const double cpuApres = banc::CpuMs(RUSAGE_SELF);
  const long rssFin = banc::StatusKo("VmRSS");
  double cpuLecteurs = 0;
  // Read while the readers still run: once a thread has been joined, its CPU clock can no longer
  // be had.
  for (std::size_t k = 0; k < lecteurs.size(); ++k) cpuLecteurs += cpuFilMs(lecteurs[k]->fil) - cpuLecteursAvant[k];
  const std::size_t telephonesApres = h->NombreClients();
  fin = true;
  // After the joins, the counters and latencies can be read without a lock.
  for (auto& l : lecteurs) l->fil.join();

  std::vector<long long> latences;
  long recus = 0, octets = 0, hors = 0, fermes = 0;
  for (auto& l : lecteurs) {
    hors += l->hors;
    latences.insert(latences.end(), l->latencesNs.begin(), l->latencesNs.end());
    recus += l->recus;
    octets += l->octets;
    fermes += l->fermes;
  }
  std::sort(latences.begin(), latences.end());
  // Needs the latencies sorted. The rank is cut down to an integer and held to the last index:
  // with 33,000 latencies, 0.50 gives index 16,500. Nanoseconds become milliseconds.
  auto centile = [&](double q) {
    if (latences.empty()) return 0.0;
    const auto k = std::min(latences.size() - 1, static_cast<std::size_t>(q * static_cast<double>(latences.size())));
    return latences[k] / 1e6;
  };
  // The stalled phone is left out, so 600 broadcasts should give 600 × 55 = 33,000 messages.
  const long lus = static_cast<long>(appareils.size()) - 1;
  const double cpuProcessus = cpuApres - cpuAvant;
  // The readers run in the host's process, so their share is taken off; main's own work of
  // building and sending the lists stays in.
  const double cpuHote = cpuProcessus - cpuLecteurs;

  fmt::print("fenêtre: {:.1f} s, {} diffusions de {} octets ({} agents), {} clients lus ({} téléphones, {} pages)\n",
             duree, diffusions, taille, nombreAgents, lus, nombreTelephones, nombrePages);
  fmt::print("messages livrés: {} sur {} attendus, {:.1f} par seconde ({:.2f} Mo/s), {} hors fenêtre, {} clients "
             "fermés\n",
             recus, diffusions * lus, recus / duree, octets / duree / 1e6, hors, fermes);
  fmt::print("latence diffusion → réception: p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms\n", centile(0.50),
             centile(0.99), latences.empty() ? 0.0 : latences.back() / 1e6);
  // The CPU span includes the second spent waiting for messages in flight, hence duree + 1.
  // Milliseconds over seconds × 10 give a percentage: 3,050 ms over 61 s is 5.0 % of a core.
  fmt::print("CPU hôte (lecteurs ôtés, diffusion comprise): {:.0f} ms sur {:.1f} s, soit {:.1f} % d'un cœur\n",
             cpuHote, duree + 1, cpuHote / ((duree + 1) * 10));
  fmt::print("CPU du processus: {:.0f} ms, dont lecteurs {:.0f} ms ({} fils)\n", cpuProcessus, cpuLecteurs,
             nombreLecteurs);
  fmt::print("mémoire résidente: début {:.1f} Mo, fin {:.1f} Mo, plus haut relevé {:.1f} Mo\n", rssDebut / 1024.0,
             rssFin / 1024.0, rssMax / 1024.0);
  if (fermeA >= 0) {
    fmt::print("téléphone bloqué: fermé à {:.1f} s, après {} diffusions (file bornée à {}), téléphones {} → {}\n",
               fermeA, diffusionsAvantFermeture, hote::detail::capaciteSortie, telephonesAvant, telephonesApres);
  } else {
    fmt::print("téléphone bloqué: toujours ouvert après {} diffusions (file bornée à {}), téléphones {} → {}\n",
               diffusions, hote::detail::capaciteSortie, telephonesAvant, telephonesApres);
  }

  // Possible only now that the readers, which borrowed these connections, have been joined; the
  // clients go before the host is shut down.
  appareils.clear();
  banc::Terminer(h, *dossiers);
  return 0;
}
