#include "systeme/taches.h"

namespace tovani::taches {

bool Dormir(std::stop_token arret, std::chrono::nanoseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock verrou(m);
  cv.wait_for(verrou, arret, d, [] { return false; });
  return !arret.stop_requested();
}

void Groupe::Lancer(std::function<void(std::stop_token)> f) {
  std::lock_guard verrou(mu_);
  if (source_.stop_requested()) return;
  // Join the threads that already finished so a long-lived group stays small.
  fils_.remove_if([](Fil& fil) { return fil.fini->load(); });
  auto fini = std::make_shared<std::atomic<bool>>(false);
  fils_.push_back(Fil{fini, std::jthread([f = std::move(f), fini, jeton = source_.get_token()] {
                        f(jeton);
                        fini->store(true);
                      })});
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

}  // namespace tovani::taches
