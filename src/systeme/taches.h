// Background tasks as plain threads: each gets a stop token and can sleep
// interruptibly; the owner stops and joins them all.
#pragma once

#include <chrono>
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

}  // namespace tovani::taches
