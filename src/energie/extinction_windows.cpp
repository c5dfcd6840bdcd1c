// The computer's power-off asked from the phone: the system's own delayed
// shutdown, with the message the sessions show, and its withdrawal.
#include <windows.h>

#include <string>

#include "energie/energie.h"
#include "systeme/natif_windows.h"

namespace tovani::energie {

namespace {

// Starting or stopping a shutdown needs the privilege enabled in the process's token.
void activerPrivilege() {
  HANDLE jeton = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &jeton)) return;
  TOKEN_PRIVILEGES p{};
  p.PrivilegeCount = 1;
  p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &p.Privileges[0].Luid)) {
    AdjustTokenPrivileges(jeton, FALSE, &p, 0, nullptr, nullptr);
  }
  CloseHandle(jeton);
}

}  // namespace

Resultat<> Eteindre(const Systeme&) {
  activerPrivilege();
  std::wstring message = systeme::natif::Large(messageExtinction);
  const auto secondes = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(delaiExtinction).count());
  if (!InitiateSystemShutdownExW(nullptr, message.data(), secondes, TRUE, FALSE,
                                 SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_FLAG_PLANNED)) {
    return echec("extinction : erreur " + std::to_string(GetLastError()));
  }
  return {};
}

Resultat<> AnnulerExtinction(const Systeme&) {
  activerPrivilege();
  if (!AbortSystemShutdownW(nullptr)) return echec("annulation : erreur " + std::to_string(GetLastError()));
  return {};
}

}  // namespace tovani::energie
