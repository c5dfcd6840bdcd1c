// The PC's power from the system's power status.
#include <windows.h>

#include "energie/energie.h"

namespace tovani::energie {

Lecture Alimentation(const fs::path&) {
  SYSTEM_POWER_STATUS s{};
  if (!GetSystemPowerStatus(&s)) return Lecture{};
  return LireStatut(StatutAlimentation{
      s.ACLineStatus, s.BatteryFlag, s.BatteryLifePercent, s.Reserved1,  // SystemStatusFlag in newer headers
      static_cast<std::uint32_t>(s.BatteryLifeTime), static_cast<std::uint32_t>(s.BatteryFullLifeTime)});
}

}  // namespace tovani::energie
