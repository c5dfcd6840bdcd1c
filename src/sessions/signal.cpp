// The process-wide screen-change count and its wait. The feed path pays one
// atomic increment, and a lock only while someone is waiting.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "sessions/sessions.h"

namespace tovani::sessions {

namespace {
std::atomic<std::uint64_t> compte{0};
std::atomic<int> enAttente{0};
std::mutex mu;
std::condition_variable_any cv;
}  // namespace

std::uint64_t ChangementsEcrans() { return compte.load(); }

void SignalerChangement() {
  compte.fetch_add(1);
  if (enAttente.load() > 0) {
    std::lock_guard verrou(mu);
    cv.notify_all();
  }
}

bool AttendreChangement(std::uint64_t vu, std::chrono::milliseconds limite, std::stop_token arret) {
  std::unique_lock verrou(mu);
  enAttente.fetch_add(1);
  cv.wait_for(verrou, arret, limite, [vu] { return compte.load() != vu; });
  enAttente.fetch_sub(1);
  return !arret.stop_requested();
}

bool AttendreChangement(std::uint64_t vu, std::stop_token arret) {
  std::unique_lock verrou(mu);
  enAttente.fetch_add(1);
  cv.wait(verrou, arret, [vu] { return compte.load() != vu; });
  enAttente.fetch_sub(1);
  return !arret.stop_requested();
}

}  // namespace tovani::sessions
