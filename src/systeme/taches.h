// Background tasks as plain threads: each gets a stop token and can sleep
// interruptibly; the owner stops and joins them all. Work that comes from
// outside goes to a Bassin instead: a fixed set of threads and a bounded
// queue, so no peer can make the process create threads.
#pragma once

#include <chrono>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tovani::taches {

// Sleeps for d unless stop is requested first. Returns false when stopped.
bool Dormir(std::stop_token arret, std::chrono::nanoseconds d);

using Tache = std::function<void(std::stop_token)>;

// What a call on someone else's behalf may spend: it ends when its caller
// stops or at the caller's deadline, whichever comes first.
struct Contexte {
  using Horloge = std::chrono::steady_clock;
  std::stop_token arret;
  Horloge::time_point echeance = Horloge::time_point::max();

  static Contexte Dans(std::chrono::nanoseconds d, std::stop_token arret = {}) {
    return {std::move(arret), Horloge::now() + std::chrono::duration_cast<Horloge::duration>(d)};
  }
  bool Fini() const { return arret.stop_requested() || Horloge::now() >= echeance; }
  // The time left, at most `plafond`; zero once finished.
  std::chrono::milliseconds Reste(std::chrono::milliseconds plafond) const {
    if (Fini()) return std::chrono::milliseconds(0);
    const auto reste = std::chrono::ceil<std::chrono::milliseconds>(echeance - Horloge::now());
    return std::min(reste, plafond);
  }
};

class Groupe {
 public:
  Groupe() = default;
  Groupe(const Groupe&) = delete;
  Groupe& operator=(const Groupe&) = delete;
  ~Groupe() { Arreter(); }

  // Starts f(stop token) on its own thread. False, f not run, once stopped
  // or when the system gives no thread.
  bool Lancer(Tache f);
  // Asks every task to stop, then joins them. Safe to call twice.
  void Arreter();
  // Asks every task to stop without waiting for them.
  void DemanderArret() { source_.request_stop(); }
  std::stop_token Jeton() const { return source_.get_token(); }
  bool Arrete() const { return source_.stop_requested(); }

 private:
  std::mutex mu_;
  std::stop_source source_;
  struct Fil {
    std::shared_ptr<std::atomic<bool>> fini;
    std::jthread t;
  };
  std::list<Fil> fils_;
};

// A fixed number of threads serving a queue of bounded length.
class Bassin {
 public:
  // Starts the threads at once; fewer when the system gives fewer.
  Bassin(std::size_t fils, std::size_t capacite);
  Bassin(const Bassin&) = delete;
  Bassin& operator=(const Bassin&) = delete;
  ~Bassin() { Arreter(); }

  // Queues f; false, f not run, when the queue is full, the pool stopped or
  // without a thread.
  [[nodiscard]] bool Soumettre(Tache f);
  // Asks the tasks to stop, runs what is still queued (with the stop token
  // set, so it only tidies up), then joins the threads. Safe to call twice.
  void Arreter();
  std::size_t Fils() const { return fils_.size(); }
  std::stop_token Jeton() const { return source_.get_token(); }

 private:
  void servir();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Tache> file_;
  const std::size_t capacite_;
  std::stop_source source_;
  bool arrete_ = false;
  std::vector<std::thread> fils_;
};

// Tasks of one owner (a client, say) run one at a time, in order, on a
// pool, each owner taking its turn with the others.
class Sequence {
 public:
  explicit Sequence(Bassin& bassin);
  // False, f not run, when the pool refuses the work.
  [[nodiscard]] bool Ajouter(Tache f);
  std::size_t EnAttente() const;  // queued or running

 private:
  struct Etat;
  std::shared_ptr<Etat> e_;
};

// Callbacks at a deadline on one thread, cancellable: long waits are
// registered here instead of holding a thread each.
class Echeancier {
 public:
  using Montre = std::chrono::steady_clock;
  Echeancier();
  Echeancier(const Echeancier&) = delete;
  Echeancier& operator=(const Echeancier&) = delete;
  ~Echeancier() { Arreter(); }

  // f runs on the scheduler's thread at the deadline, or at Arreter; it must
  // not block. Returns a handle for Annuler (0 once stopped).
  std::uint64_t Programmer(Montre::duration apres, std::function<void()> f);
  // True when f had not run yet and now never will.
  bool Annuler(std::uint64_t id);
  // Runs every pending callback now, then ends the thread.
  void Arreter();

 private:
  void boucle(std::stop_token arret);
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Montre::time_point, std::uint64_t> ordre_;
  std::map<std::uint64_t, std::pair<Montre::time_point, std::function<void()>>> rappels_;
  std::uint64_t suivant_ = 1;
  bool arrete_ = false;
  std::jthread fil_;
};

}  // namespace tovani::taches
