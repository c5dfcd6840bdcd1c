#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "systeme/systeme.h"

namespace tovani::systeme {
namespace {

// In a child, so the test process keeps its own limit: a low soft limit
// rises to the hard one.
[[noreturn]] void leverDepuisBas() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_max < 128) ::_exit(3);
  const rlimit bas{64, l.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &bas) != 0) ::_exit(4);
  const std::uint64_t n = LeverLimiteDescripteurs();
  rlimit apres{};
  ::getrlimit(RLIMIT_NOFILE, &apres);
  ::_exit(apres.rlim_cur == l.rlim_max && n == l.rlim_max && LeverLimiteDescripteurs() == n ? 0 : 1);
}

TEST(Limites, LesDescripteursMontentALaLimiteDure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(leverDepuisBas(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovani::systeme
