// The process's resource limits.
#include <sys/resource.h>

#include "systeme/systeme.h"

namespace tovani::systeme {

// Returns 0 when the limit cannot be read, and the unchanged soft limit when raising it fails: l
// takes haute only on success.
std::uint64_t LeverLimiteDescripteurs() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
  if (l.rlim_cur != l.rlim_max) {
    rlimit haute = l;
    haute.rlim_cur = l.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &haute) == 0) l = haute;
  }
  return static_cast<std::uint64_t>(l.rlim_cur);
}

}  // namespace tovani::systeme
