#include <gtest/gtest.h>

#include "agents/lecture.h"

namespace tovani::agents {
namespace {

TEST(Hachage, FNV1aEnBase36) {
  EXPECT_EQ(hachage("abc"), "3ij4032qvzk23");
  // 14695981039346656037, the offset basis itself.
  EXPECT_EQ(hachage(""), "33niihzj4ux45");
  EXPECT_NE(hachage("Do you want to proceed?"), hachage("Do you want to proceed ?"));
}

TEST(Jour, SansZerosDevant) {
  // Noon UTC is the same day in every zone from UTC-11 to UTC+11.
  const auto midi = Date::Lire("2025-03-07T12:00:00.000Z").value().Point();
  EXPECT_EQ(jour(midi), "2025-3-7");
  EXPECT_EQ(jour(Date::Lire("2024-12-25T12:00:00.000Z").value().Point()), "2024-12-25");
}

}  // namespace
}  // namespace tovani::agents
