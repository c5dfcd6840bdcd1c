// Background tasks as plain threads: each gets a stop token and can sleep
// interruptibly; the owner stops and joins them all.
#pragma once

#include <chrono>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tovani::taches {

// Sleeps for d unless stop is requested first. Returns false when stopped.
bool Dormir(std::stop_token arret, std::chrono::nanoseconds d);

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

  // Starts f(stop token) on its own thread. Ignored once stopped.
  void Lancer(std::function<void(std::stop_token)> f);
  // Asks every task to stop, then joins them. Safe to call twice.
  void Arreter();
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

}  // namespace tovani::taches
