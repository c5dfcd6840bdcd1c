// The computer's power-off asked from the phone: the system's own delayed
// shutdown, with the message the sessions show.
#include <windows.h>

#include <string>

#include "processus.h"
#include "systeme/natif_windows.h"

namespace tovani::hote_cmd {

namespace {
constexpr DWORD delaiExtinction = 5;  // seconds

// Shutting down needs the privilege enabled in the process's token.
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

Resultat<> eteindre() {
  activerPrivilege();
  std::wstring message = systeme::natif::Large(messageExtinction);
  if (!InitiateSystemShutdownExW(nullptr, message.data(), delaiExtinction, TRUE, FALSE,
                                 SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_FLAG_PLANNED)) {
    return echec("extinction : erreur " + std::to_string(GetLastError()));
  }
  return {};
}

}  // namespace tovani::hote_cmd
