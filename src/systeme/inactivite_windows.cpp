// Idle time from the system's last input tick.
#include <windows.h>

#include <mutex>

#include "systeme/systeme.h"

namespace tovani::systeme {

std::chrono::milliseconds Inactivite() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) return std::chrono::milliseconds(0);
  // Both ticks wrap together every 49.7 days: the unsigned difference holds.
  return std::chrono::milliseconds(static_cast<DWORD>(GetTickCount() - info.dwTime));
}

}  // namespace tovani::systeme
