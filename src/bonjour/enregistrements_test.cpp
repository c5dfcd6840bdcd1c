/*
 * Calls Enregistrements with host names and addresses, present or empty, and compares the whole
 * list, so a missing, extra or misplaced record fails.
 */
#include "bonjour/bonjour.h"

#include <gmock/gmock.h>

namespace tovani::bonjour {
namespace {

using ::testing::ElementsAreArray;

TEST(Enregistrements, OrdreEtRecordsFacultatifs) {
  const struct {
    const char* machine;
    const char* ip;
    std::vector<std::string> fin;  // after id, nom, v and os
  } cas[] = {
      {"Bureau-PC.home", "192.168.1.20", {"adresse=bureau-pc.local", "ip=192.168.1.20"}},
      {"POSTE", "", {"adresse=poste.local"}},
      {"", "10.0.0.7", {"ip=10.0.0.7"}},
      {"", "", {}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.machine + std::string("/") + c.ip);
    std::vector<std::string> attendu = {"id=8c1d-e2", "nom=Mon PC", "v=1", "os=windows"};
    attendu.insert(attendu.end(), c.fin.begin(), c.fin.end());
    EXPECT_THAT(Enregistrements("8c1d-e2", "Mon PC", c.machine, c.ip), ElementsAreArray(attendu));
  }
}

}  // namespace
}  // namespace tovani::bonjour
