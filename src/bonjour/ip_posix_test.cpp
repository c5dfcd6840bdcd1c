/*
 * Runs IPLocale inside the rig's two network namespaces and adds default routes between the
 * measurements, to see which address each route yields.
 */
#include "bonjour/bonjour.h"

#include "bonjour/essai_test.h"

namespace tovani::bonjour {
namespace {

class AdresseLocale : public essai::Reseau {
 protected:
  std::string Mesurer(const std::string& espace) {
    // Not a possible result: if the namespace cannot be entered, IPLocale never runs and this text
    // fails the comparison.
    std::string ip = "pas mesurée";
    essai::DansEspace(espace, [&] { ip = IPLocale(); });
    return ip;
  }
};

TEST_F(AdresseLocale, AdresseDeLaRouteQuiSortDuReseau) {
  EXPECT_EQ(Mesurer(espaceTelephone), "") << "no route out, no address";

  ASSERT_EQ(Ip({"-n", espaceHote, "route", "add", "default", "dev", "lo", "src", "127.0.0.1"}), 0);
  EXPECT_EQ(Mesurer(espaceHote), "") << "a route through loopback is no LAN address";

  ASSERT_EQ(Ip({"-n", espaceTelephone, "route", "add", "default", "dev", interfaceTelephone}), 0);
  EXPECT_EQ(Mesurer(espaceTelephone), adresseTelephone);
}

}  // namespace
}  // namespace tovani::bonjour
