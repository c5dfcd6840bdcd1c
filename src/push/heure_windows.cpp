// The local calendar day of a time.
#include <ctime>

#include "push/interne.h"

namespace tovani::push {

detail::JourLocal detail::Jour(const Date& t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t.Point());
  std::tm tm{};
  ::localtime_s(&tm, &s);
  return {tm.tm_year, tm.tm_yday, tm.tm_wday};
}

}  // namespace tovani::push
