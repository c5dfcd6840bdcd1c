// The local calendar day, as the daily work counters key it.
#include <ctime>

#include <fmt/format.h>

#include "agents/lecture.h"

namespace tovani::agents {

std::string jour(std::chrono::system_clock::time_point t) {
  const std::time_t secondes = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secondes, &local);
  return fmt::format("{}-{}-{}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace tovani::agents
