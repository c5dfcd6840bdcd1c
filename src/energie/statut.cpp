// Windows' power status turned into a reading.
#include "energie/energie.h"

namespace tovani::energie {

namespace {

constexpr std::uint8_t sansBatterie = 0x80;  // BatteryFlag: no system battery
constexpr std::uint8_t inconnu = 255;        // BatteryFlag: status not available
constexpr std::uint8_t pourcentMax = 100;

}  // namespace

Lecture LireStatut(const StatutAlimentation& s) {
  if ((s.BatteryFlag & sansBatterie) != 0 || s.BatteryFlag == inconnu || s.BatteryLifePercent > pourcentMax) {
    return Lecture{};
  }
  return Lecture{s.BatteryLifePercent, s.ACLineStatus != 0};
}

}  // namespace tovani::energie
