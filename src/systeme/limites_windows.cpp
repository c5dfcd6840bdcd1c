// Windows has no per-process descriptor limit to raise; the C runtime's
// stream table is raised to its ceiling for the files opened through it.
#include <cstdio>

#include "systeme/systeme.h"

namespace tovani::systeme {

namespace {
constexpr int plafondFlux = 8192;  // the C runtime's maximum
}  // namespace

std::uint64_t LeverLimiteDescripteurs() {
  const int r = _setmaxstdio(plafondFlux);
  return static_cast<std::uint64_t>(r > 0 ? r : _getmaxstdio());
}

}  // namespace tovani::systeme
