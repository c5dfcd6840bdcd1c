/*
 * Checks how usage limits are read from status line JSON and how two readings are compared. Each
 * row of the table gives Jetons a raw text and compares the whole result with a record built by
 * jetons(), or with nullopt where no percentage can be read. The separate comparison test feeds
 * results of Jetons to memesJetons, so it depends on the same rounding and time reading. No state
 * is shared between the tests.
 */
#include <gtest/gtest.h>

#include "agents/lecture.h"

namespace tovani::agents {
namespace {

// Whole seconds since 1970, the precision that numeric resets are cut to.
Date le(std::int64_t secondes) { return Date(Date::Horloge::time_point(std::chrono::seconds(secondes))); }

struct CasJetons {
  // Ends up in the test's name, so it may hold only letters, digits and underscores and must be
  // unique in the table.
  const char* nom;
  const char* json;
  std::optional<tovani::Jetons> attendu;
};

class LireJetons : public testing::TestWithParam<CasJetons> {};

TEST_P(LireJetons, Lit) { EXPECT_EQ(Jetons(GetParam().json), GetParam().attendu); }

// The expected values are spelled out, not computed: utilise has to be the larger percentage, and
// parSemaine says whose reset time ends up in Reprise, even when that time is absent.
tovani::Jetons jetons(std::int64_t utilise, std::optional<std::int64_t> cinq, std::optional<std::int64_t> semaine,
                      std::optional<Date> repriseCinq, std::optional<Date> repriseSemaine, bool parSemaine) {
  tovani::Jetons j;
  j.UtilisePct = utilise;
  j.CinqHeuresPct = cinq;
  j.SemainePct = semaine;
  j.RepriseCinq = repriseCinq;
  j.RepriseSemaine = repriseSemaine;
  j.Reprise = parSemaine ? repriseSemaine : repriseCinq;
  return j;
}

// In FractionDeSeconde 0.5 rounds up to 1 and 1797811305.75 loses its fraction. RepriseIllisible
// drops just the reset times and keeps the percentages, while PourcentageNonNumerique ignores the
// text "42" and leaves 7 as the maximum. In HorsEchelle 1e300 is no percentage, so the week's 4
// wins, and its reset, about three million years before 1970, is refused.
INSTANTIATE_TEST_SUITE_P(
    Cas, LireJetons,
    testing::Values(
        // What today's status line receives with a subscription login.
        CasJetons{"StatutComplet",
                  R"({"session_id":"0e9a","model":{"id":"claude-opus-4-5","display_name":"Opus 4.5"},
                      "context_window":{"used_percentage":12},
                      "rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":1797811305},
                                     "seven_day":{"used_percentage":10,"resets_at":1798239705}}})",
                  jetons(43, 43, 10, le(1797811305), le(1798239705), false)},
        CasJetons{"SemaineDevant",
                  R"({"rate_limits":{"five_hour":{"used_percentage":17,"resets_at":1797811305},
                                     "seven_day":{"used_percentage":81.49,"resets_at":"2026-12-24T10:00:00.000Z"}}})",
                  jetons(81, 17, 81, le(1797811305), Date::Lire("2026-12-24T10:00:00.000Z").value(), true)},
        CasJetons{"Millisecondes",
                  R"({"rate_limits":{"five_hour":{"used_percentage":5,"resets_at":1797811305999}}})",
                  jetons(5, 5, std::nullopt, le(1797811305), std::nullopt, false)},
        CasJetons{"FractionDeSeconde",
                  R"({"rate_limits":{"seven_day":{"used_percentage":0.5,"resets_at":1797811305.75}}})",
                  jetons(1, std::nullopt, 1, std::nullopt, le(1797811305), true)},
        CasJetons{"RepriseIllisible",
                  R"({"rate_limits":{"five_hour":{"used_percentage":3,"resets_at":"demain"},
                                     "seven_day":{"used_percentage":2,"resets_at":true}}})",
                  jetons(3, 3, 2, std::nullopt, std::nullopt, false)},
        CasJetons{"CleSansCasse", R"({"Rate_Limits":{"FIVE_HOUR":{"Used_Percentage":9}}})",
                  jetons(9, 9, std::nullopt, std::nullopt, std::nullopt, false)},
        CasJetons{"PourcentageNonNumerique",
                  R"({"rate_limits":{"five_hour":{"used_percentage":"42"},"seven_day":{"used_percentage":7}}})",
                  jetons(7, std::nullopt, 7, std::nullopt, std::nullopt, true)},
        CasJetons{"SansPourcentage", R"({"rate_limits":{"five_hour":{"resets_at":1797811305}}})", std::nullopt},
        CasJetons{"SansLimites", R"({"session_id":"0e9a","cost":{"total_cost_usd":0.01}})", std::nullopt},
        CasJetons{"PasDuJSON", "Opus 4.5 · 42%", std::nullopt},
        CasJetons{"HorsEchelle",
                  R"({"rate_limits":{"five_hour":{"used_percentage":1e300,"resets_at":1e300},
                                     "seven_day":{"used_percentage":4,"resets_at":-99999999999999}}})",
                  jetons(4, std::nullopt, 4, std::nullopt, std::nullopt, true)}),
    [](const auto& info) { return std::string(info.param.nom); });

// 42.2 rounds to 42, so a and b encode alike; one second of difference in the reset is enough to
// tell c apart.
TEST(MemesJetons, ComparentLeursEncodages) {
  const auto a = Jetons(R"({"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":1797811305}}})");
  const auto b = Jetons(R"({"rate_limits":{"five_hour":{"used_percentage":42.2,"resets_at":1797811305}}})");
  const auto c = Jetons(R"({"rate_limits":{"five_hour":{"used_percentage":42,"resets_at":1797811306}}})");
  EXPECT_TRUE(memesJetons(a, b));
  EXPECT_FALSE(memesJetons(a, c));
  EXPECT_FALSE(memesJetons(a, std::nullopt));
  EXPECT_TRUE(memesJetons(std::nullopt, std::nullopt));
  // The time read is kept to the second, as it is encoded.
  auto d = a;
  d->RepriseCinq = *d->RepriseCinq + std::chrono::microseconds(10);
  EXPECT_TRUE(memesJetons(a, d));
}

}  // namespace
}  // namespace tovani::agents
