// Installers run hidden: no console window, standard streams on NUL, the
// whole tree in a job object that a stop kills.
#include <windows.h>

#include "console/console.h"
#include "outils/outils.h"
#include "systeme/natif_windows.h"
#include "systeme/systeme.h"
#include "systeme/taches.h"

namespace tovani::outils {

// Starts the command suspended inside a job, polls until it ends or a stop comes, then derives the
// result from the exit code. An interrupted run keeps its own error.
Resultat<> Executer(const Commande& commande, std::stop_token arret) {
  if (commande.empty()) return echec("commande vide");
  // The child can use the NUL handle only if it is inheritable, and CreateProcessW is told to
  // inherit handles.
  SECURITY_ATTRIBUTES heritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &heritable,
                           OPEN_EXISTING, 0, nullptr);
  HANDLE travail = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
  // Closing the last job handle ends whatever still runs in it, after a normal end too.
  limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (travail) SetInformationJobObject(travail, JobObjectExtendedLimitInformation, &limites, sizeof limites);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it needs this modifiable buffer.
  std::wstring ligne = systeme::natif::Large(console::LigneDeCommande(commande));
  // Suspended, the process cannot start children before it is in the job; those started later
  // belong to the job as well.
  const BOOL ok = CreateProcessW(nullptr, ligne.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                                 nullptr, nullptr, &si, &pi);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    if (travail) CloseHandle(travail);
    return echec(commande.front() + " : introuvable");
  }
  if (travail) AssignProcessToJobObject(travail, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  Resultat<> r;
  while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    if (!taches::Dormir(arret, periodeAttente)) {
      if (travail) TerminateJobObject(travail, 1);
      TerminateProcess(pi.hProcess, 1);
      // Termination is asynchronous, hence the wait before the handles are closed.
      WaitForSingleObject(pi.hProcess, INFINITE);
      r = echec(commande.front() + " : interrompu");
      break;
    }
  }
  DWORD code = 1;
  if (r) {
    GetExitCodeProcess(pi.hProcess, &code);
    if (code != 0) r = echec(commande.front() + " : échec");
  }
  CloseHandle(pi.hProcess);
  if (travail) CloseHandle(travail);
  return r;
}

}  // namespace tovani::outils
