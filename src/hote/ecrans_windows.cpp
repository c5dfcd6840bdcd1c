// The displays, from the system's monitor list.
#include <windows.h>

#include <fmt/format.h>

#include "hote/interne.h"

namespace tovani::hote {

namespace {
BOOL CALLBACK ajouter(HMONITOR moniteur, HDC, LPRECT, LPARAM donnees) {
  auto& ecrans = *reinterpret_cast<std::vector<Ecran>*>(donnees);
  MONITORINFO info{};
  // GetMonitorInfoW needs the structure's size filled in before the call.
  info.cbSize = sizeof info;
  // An unreadable monitor is skipped and the enumeration goes on. Numbers come from the list's
  // size, so they stay consecutive: if the second of three fails, the third becomes 2.
  if (!GetMonitorInfoW(moniteur, &info)) return TRUE;
  const int numero = static_cast<int>(ecrans.size()) + 1;
  ecrans.push_back(Ecran{std::to_string(numero), fmt::format("Écran {}", numero),
                         static_cast<int>(info.rcMonitor.right - info.rcMonitor.left),
                         static_cast<int>(info.rcMonitor.bottom - info.rcMonitor.top), 1.0,
                         (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}
}  // namespace

std::vector<Ecran> Ecrans() {
  std::vector<Ecran> ecrans;
  // The enumeration is synchronous, so passing the address of a local vector is sound.
  EnumDisplayMonitors(nullptr, nullptr, ajouter, reinterpret_cast<LPARAM>(&ecrans));
  return ecrans;
}

}  // namespace tovani::hote
