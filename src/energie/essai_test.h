// What the package's tests share.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tovani::energie::essai {

// Waits a few seconds at most for what another thread does.
inline bool attendreQue(const std::function<bool()>& condition) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

}  // namespace tovani::energie::essai
