/*
 * Runs work on threads in four ways: one thread per task, a fixed pool, an ordered queue on top of
 * that pool, and timed callbacks. Each keeps its state under a mutex but runs the caller's
 * function outside it, so a task may call back into its owner. Stopping first refuses new work
 * under the mutex, then joins the threads with the mutex released.
 */
#include "systeme/taches.h"

#include <system_error>

namespace tovani::taches {

bool Dormir(std::stop_token arret, std::chrono::nanoseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock verrou(m);
  // Nobody notifies cv and the predicate is constantly false, so only a stop request or the end of
  // d ends the wait.
  cv.wait_for(verrou, arret, d, [] { return false; });
  return !arret.stop_requested();
}

bool Groupe::Lancer(Tache f) {
  std::lock_guard verrou(mu_);
  if (source_.stop_requested()) return false;
  // Join the threads that already finished so a long-lived group stays small.
  fils_.remove_if([](Fil& fil) { return fil.fini->load(); });
  auto fini = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread is created under mu_, so a task that calls Arreter at once waits there until its
    // own entry is in fils_. fini is shared because a detached thread still sets it after its Fil
    // is gone.
    fils_.push_back(Fil{fini, std::jthread([f = std::move(f), fini, jeton = source_.get_token()] {
                          f(jeton);
                          fini->store(true);
                        })});
  } catch (const std::system_error&) {
    return false;  // out of threads or memory: the caller answers it
  }
  return true;
}

void Groupe::Arreter() {
  std::list<Fil> fils;
  {
    std::lock_guard verrou(mu_);
    source_.request_stop();
    fils.swap(fils_);
  }
  for (auto& fil : fils) {
    // A task that stops its own group cannot join itself.
    if (fil.t.get_id() == std::this_thread::get_id()) fil.t.detach();
  }
  fils.clear();  // jthread joins on destruction
}

// ---- Bassin

Bassin::Bassin(std::size_t fils, std::size_t capacite) : capacite_(capacite) {
  fils_.reserve(fils);
  for (std::size_t i = 0; i < fils; ++i) {
    try {
      fils_.emplace_back([this] { servir(); });
    } catch (const std::system_error&) {
      break;  // serve with what the system gave
    }
  }
}

bool Bassin::Soumettre(Tache f) {
  {
    std::lock_guard verrou(mu_);
    // file_ holds waiting tasks only: with 2 busy threads and a capacity of 3, 5 tasks are
    // accepted before one is refused.
    if (arrete_ || fils_.empty() || file_.size() >= capacite_) return false;
    file_.push_back(std::move(f));
  }
  cv_.notify_one();
  return true;
}

void Bassin::servir() {
  for (;;) {
    Tache t;
    {
      std::unique_lock verrou(mu_);
      cv_.wait(verrou, [this] { return arrete_ || !file_.empty(); });
      // A stop alone does not end the thread: it leaves once the queue is empty, so accepted tasks
      // still run.
      if (file_.empty()) return;
      t = std::move(file_.front());
      file_.pop_front();
    }
    t(source_.get_token());
  }
}

void Bassin::Arreter() {
  {
    std::lock_guard verrou(mu_);
    if (arrete_) return;
    arrete_ = true;
    source_.request_stop();
  }
  cv_.notify_all();
  for (auto& t : fils_) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
}

// ---- Sequence

struct Sequence::Etat : std::enable_shared_from_this<Etat> {
  explicit Etat(Bassin& b) : bassin(b) {}
  Bassin& bassin;
  mutable std::mutex mu;
  std::deque<Tache> file;
  bool active = false;  // a turn is queued or running on the pool

  // One task per turn, so a busy owner does not hold a thread from the others.
  void tour(std::stop_token arret) {
    for (;;) {
      Tache t;
      {
        std::lock_guard verrou(mu);
        // The emptied slot stays at the front while the task runs, so EnAttente still counts it;
        // it is removed once the task returns.
        t = std::move(file.front());
      }
      t(arret);
      {
        std::lock_guard verrou(mu);
        file.pop_front();
        if (file.empty()) {
          active = false;
          return;
        }
      }
      // A refused turn goes on here: the tasks already accepted keep their order.
      if (relancer()) return;
    }
  }
  // The queued turn shares ownership of this state and may outlive the Sequence; the pool is only
  // referenced and must outlive both.
  bool relancer() {
    return bassin.Soumettre([soi = shared_from_this()](std::stop_token arret) { soi->tour(arret); });
  }
};

Sequence::Sequence(Bassin& bassin) : e_(std::make_shared<Etat>(bassin)) {}

bool Sequence::Ajouter(Tache f) {
  std::lock_guard verrou(e_->mu);
  e_->file.push_back(std::move(f));
  if (e_->active) return true;
  // A worker may start the turn before active is set below, but it then waits on mu, which is held
  // here until the return.
  if (!e_->relancer()) {
    e_->file.pop_back();
    return false;
  }
  e_->active = true;
  return true;
}

std::size_t Sequence::EnAttente() const {
  std::lock_guard verrou(e_->mu);
  return e_->file.size();
}

// ---- Echeancier

Echeancier::Echeancier() {
  try {
    fil_ = std::jthread([this](std::stop_token arret) { boucle(arret); });
  } catch (const std::system_error&) {
    arrete_ = true;  // no deadline can be kept: Programmer says so
  }
}

std::uint64_t Echeancier::Programmer(Montre::duration apres, std::function<void()> f) {
  std::lock_guard verrou(mu_);
  if (arrete_) return 0;
  const auto quand = Montre::now() + apres;
  const std::uint64_t id = suivant_++;
  ordre_.emplace(quand, id);
  rappels_.emplace(id, std::pair{quand, std::move(f)});
  cv_.notify_all();
  return id;
}

bool Echeancier::Annuler(std::uint64_t id) {
  std::lock_guard verrou(mu_);
  auto it = rappels_.find(id);
  if (it == rappels_.end()) return false;
  auto [debut, fin] = ordre_.equal_range(it->second.first);
  for (auto o = debut; o != fin; ++o) {
    if (o->second == id) {
      ordre_.erase(o);
      break;
    }
  }
  rappels_.erase(it);
  return true;
}

void Echeancier::boucle(std::stop_token arret) {
  std::unique_lock verrou(mu_);
  for (;;) {
    if (arret.stop_requested()) break;
    if (ordre_.empty()) {
      cv_.wait(verrou, arret, [this] { return !ordre_.empty(); });
      continue;
    }
    const auto quand = ordre_.begin()->first;
    if (Montre::now() < quand) {
      // Also wakes for an earlier deadline: with the next one an hour away, a callback set for 1
      // ms ends this wait, and the loop waits again for 1 ms.
      cv_.wait_until(verrou, arret, quand, [this, quand] { return ordre_.empty() || ordre_.begin()->first < quand; });
      continue;
    }
    const std::uint64_t id = ordre_.begin()->second;
    ordre_.erase(ordre_.begin());
    // Both entries are gone before f runs, so Annuler answers false from here on. With the mutex
    // released, f may itself call Programmer or Annuler.
    auto f = std::move(rappels_.at(id).second);
    rappels_.erase(id);
    verrou.unlock();
    f();
    verrou.lock();
  }
}

void Echeancier::Arreter() {
  std::map<std::uint64_t, std::pair<Montre::time_point, std::function<void()>>> restants;
  {
    std::lock_guard verrou(mu_);
    arrete_ = true;
  }
  if (fil_.joinable()) {
    fil_.request_stop();
    if (fil_.get_id() == std::this_thread::get_id()) {
      fil_.detach();
    } else {
      fil_.join();
    }
  }
  {
    std::lock_guard verrou(mu_);
    // arrete_ was set first, so nothing can be added after this swap. The callbacks left run on
    // the thread that called Arreter, in the order they were registered, not by deadline.
    restants.swap(rappels_);
    ordre_.clear();
  }
  // Waiters are woken, not forgotten: each answers as its deadline would.
  for (auto& [id, r] : restants) r.second();
}

}  // namespace tovani::taches
