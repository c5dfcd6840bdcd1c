/*
 * Runs the real eteindre() against a fake logind on a private bus. The fixture points
 * DBUS_SYSTEM_BUS_ADDRESS at that bus, so the call never reaches the computer's own logind. The
 * fake's handlers record what they receive through Noter, and the test waits for it with Attendre
 * before comparing.
 */
#include <time.h>

#include <gtest/gtest.h>

#include "icone/essai_bus_test.h"
#include "processus.h"

namespace tovani::hote_cmd {
namespace {

using namespace icone::essai;

// logind as far as a power-off goes; it may refuse.
class FauxLogind : public ServeurTest {
 public:
  FauxLogind(const std::string& adresse, bool refuse) : ServeurTest(adresse), refuse_(refuse) {
    // The handlers are static; `this` comes back to them as their `u` argument.
    Publier("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", table, this);
    Servir();
  }
  std::string genre, message;
  std::uint64_t quand = 0;

 private:
  static int programmer(sd_bus_message* m, void* u, sd_bus_error* e) {
    auto* s = static_cast<FauxLogind*>(u);
    const char* g = nullptr;
    std::uint64_t t = 0;
    if (sd_bus_message_read(m, "st", &g, &t) < 0) return -EINVAL;
    // Refusing before Noter leaves genre empty; eteindre() puts this text after its "extinction :
    // " prefix.
    if (s->refuse_) return sd_bus_error_set(e, SD_BUS_ERROR_ACCESS_DENIED, "Interactive authentication required.");
    s->Noter([&] {
      // g points into the message and lives no longer than it, so the string takes a copy.
      s->genre = g;
      s->quand = t;
    });
    return sd_bus_reply_method_return(m, "");
  }
  static int annoncer(sd_bus_message* m, void* u, sd_bus_error*) {
    auto* s = static_cast<FauxLogind*>(u);
    const char* texte = nullptr;
    int actif = 0;
    if (sd_bus_message_read(m, "sb", &texte, &actif) < 0) return -EINVAL;
    s->Noter([&] { s->message = texte; });
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable table[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ScheduleShutdown", "st", "", programmer, 0),
      SD_BUS_METHOD("SetWallMessage", "sb", "", annoncer, 0),
      SD_BUS_VTABLE_END,
  };
  bool refuse_;
};

std::uint64_t maintenant() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

class Extinction : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* a = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // An unset variable is kept apart from an empty one, so that TearDown removes it instead of
    // setting it to "".
    ancienne_ = a ? std::optional<std::string>(a) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.adresse.c_str(), 1);
  }
  void TearDown() override {
    if (ancienne_) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ancienne_->c_str(), 1);
    else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  BusPrive bus;

 private:
  std::optional<std::string> ancienne_;
};

TEST_F(Extinction, DansCinqSecondesAvecSonMessage) {
  FauxLogind logind(bus.adresse, false);
  // The two clock readings bracket the call: the scheduled time is a reading taken between them
  // plus 5,000,000 microseconds.
  const std::uint64_t avant = maintenant();
  ASSERT_TRUE(eteindre());
  // eteindre() sends the wall message first and waits for its reply, so once genre is filled the
  // message is already recorded.
  ASSERT_TRUE(logind.Attendre([&] { return !logind.genre.empty(); }));
  EXPECT_EQ(logind.genre, "poweroff");
  EXPECT_GE(logind.quand, avant + 5'000'000u);
  EXPECT_LE(logind.quand, maintenant() + 5'000'000u);
  EXPECT_EQ(logind.message, messageExtinction);
}

TEST_F(Extinction, UnRefusEstUneErreur) {
  {
    FauxLogind logind(bus.adresse, true);
    const auto r = eteindre();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "extinction : Interactive authentication required.");
  }
  // Without logind at all.
  EXPECT_FALSE(eteindre());
}

}  // namespace
}  // namespace tovani::hote_cmd
