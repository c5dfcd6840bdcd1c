// The host's process layer on Windows: one instance per session through the
// named mutex, and the end wait woken from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "processus.h"

namespace tovani::hote_cmd {
namespace {

using namespace std::chrono_literals;

constexpr auto attenteFin = 10s;  // for attendreFin to return once woken

TEST(ProcessusWindows, UneSeuleInstanceTantQueLeMutexEstTenu) {
  ASSERT_TRUE(unSeul());
  EXPECT_FALSE(unSeul());  // a second start finds the mutex taken
  libererInstance();
  EXPECT_TRUE(unSeul());
  libererInstance();
  libererInstance();  // released twice: nothing to do
}

TEST(ProcessusWindows, ReveillerFinTermineLAttente) {
  preparerSignaux();
  auto attente = std::async(std::launch::async, attendreFin);
  EXPECT_EQ(attente.wait_for(100ms), std::future_status::timeout);
  reveillerFin();
  EXPECT_EQ(attente.wait_for(attenteFin), std::future_status::ready);
}

}  // namespace
}  // namespace tovani::hote_cmd
