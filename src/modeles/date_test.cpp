/*
 * Checks Date through its public interface: text goes in through Lire, is normalised to UTC and
 * comes back out of Texte with three fraction digits. The other tests cover the kept offset,
 * rejected input, the zero date and arithmetic.
 */
#include "modeles/date.h"

#include <gtest/gtest.h>

namespace tovani {
namespace {

TEST(Date, LitLesTroisFormesEtEcritEnUTCAvecTroisDecimales) {
  struct Cas {
    const char* entree;
    const char* sortie;
  };
  // The .5 row is padded to .500 and the nine-digit row is cut to .123. The -01:00 row gains an
  // hour and crosses into 2025, and the last row lies before 1970.
  const Cas cas[] = {
      {"2025-03-01T09:05:07.042+01:00", "2025-03-01T08:05:07.042Z"},
      {"2025-03-01T08:05:07Z", "2025-03-01T08:05:07.000Z"},
      {"2025-03-01T08:05:07.5+02:00", "2025-03-01T06:05:07.500Z"},
      {"2025-03-01T08:05:07.123456789Z", "2025-03-01T08:05:07.123Z"},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00.000Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cas) {
    auto d = Date::Lire(c.entree);
    ASSERT_TRUE(d) << c.entree << " : " << d.error().message;
    EXPECT_EQ(d->Texte(), c.sortie) << c.entree;
  }
}

TEST(Date, GardeLeDecalageLu) {
  auto d = Date::Lire("2025-03-01T09:05:07.042+01:00");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->DecalageMinutes(), 60);
  // Equality ignores the offset: 09:05 at +01:00 and 08:05Z are the same instant.
  EXPECT_EQ(*d, *Date::Lire("2025-03-01T08:05:07.042Z"));
}

TEST(Date, RefuseCeQuiNestPasUneDate) {
  // Includes a missing offset, a dot without digits, 30 February, ten fraction digits and a
  // trailing character.
  for (const char* t : {"", "2025-03-01", "2025-03-01T08:05:07", "2025-03-01T08:05:07.Z", "2025-02-30T08:05:07Z",
                        "2025-03-01T08:05:07.1234567890Z", "2025-03-01 08:05:07Z", "2025-03-01T08:05:07Zx"}) {
    auto d = Date::Lire(t);
    EXPECT_FALSE(d) << t;
    if (!d) {
      EXPECT_NE(d.error().message.find("AAAA-MM-JJTHH:MM:SS.mmmZ"), std::string::npos);
    }
  }
}

TEST(Date, ZeroEtArithmetique) {
  Date zero;
  EXPECT_TRUE(zero.EstZero());
  EXPECT_EQ(zero.Texte(), "0001-01-01T00:00:00.000Z");
  Date d = *Date::Lire("2025-03-01T08:05:07.900Z");
  EXPECT_EQ((d + std::chrono::milliseconds(200)).Texte(), "2025-03-01T08:05:08.100Z");
  EXPECT_EQ((d + std::chrono::milliseconds(-1000)).Texte(), "2025-03-01T08:05:06.900Z");
  EXPECT_EQ(d - *Date::Lire("2025-03-01T08:05:07Z"), std::chrono::milliseconds(900));
  const auto maintenant = Date::Horloge::now();
  // The round trip must keep the clock's full precision, not just milliseconds.
  EXPECT_EQ(Date(maintenant).Point(), std::chrono::time_point_cast<Date::Horloge::duration>(maintenant));
}

}  // namespace
}  // namespace tovani
