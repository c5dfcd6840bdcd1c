#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "processus.h"

namespace tovani::hote_cmd {

namespace fs = std::filesystem;

namespace {
constexpr wchar_t nomMutex[] = L"Local\\TovaniHote";
HANDLE mutexInstance = nullptr;  // held for the life of the process
HANDLE finDemandee = nullptr;    // raised by Ctrl+C, Ctrl+Break, closing the console or logging off

BOOL WINAPI surControle(DWORD) {
  if (finDemandee) SetEvent(finDemandee);
  return TRUE;
}
}  // namespace

// Streams redirected to a pipe or a file are kept; otherwise the parent's
// console, when there is one, takes both.
void rejoindreConsole() {
  const HANDLE sortie = GetStdHandle(STD_OUTPUT_HANDLE);
  if (sortie != nullptr && sortie != INVALID_HANDLE_VALUE && GetFileType(sortie) != FILE_TYPE_UNKNOWN) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  (void)std::freopen("CONOUT$", "w", stdout);
  (void)std::freopen("CONOUT$", "w", stderr);
}

std::FILE* ouvrirJournal(const fs::path& chemin) { return _wfopen(chemin.c_str(), L"a"); }

bool unSeul() {
  HANDLE m = CreateMutexW(nullptr, TRUE, nomMutex);
  if (!m) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    return false;
  }
  mutexInstance = m;
  return true;
}

void libererInstance() {
  if (!mutexInstance) return;
  ReleaseMutex(mutexInstance);
  CloseHandle(mutexInstance);
  mutexInstance = nullptr;
}

void preparerSignaux() {
  finDemandee = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(surControle, TRUE);
}

void reveillerFin() {
  if (finDemandee) SetEvent(finDemandee);
}

void attendreFin() {
  if (finDemandee) WaitForSingleObject(finDemandee, INFINITE);
}

}  // namespace tovani::hote_cmd
