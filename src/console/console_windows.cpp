// Windows pseudo console behind Console: ConPTY over two pipes, the child in a
// job object that kills its whole process tree when the console closes.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "console/console.h"
#include "systeme/natif_windows.h"

namespace tovani::console {

namespace {

constexpr DWORD attenteFin = 5000;  // ms Fermer waits for the killed tree
// Columns, then lines.
constexpr int taillesParDefaut[2] = {80, 24};
constexpr char texteFerme[] = "console : fermée";

// Reads the calling thread's last error, so it has to run before another API call can replace it.
std::string erreurWindows(std::string_view quoi) {
  return std::string(quoi) + " : erreur " + std::to_string(GetLastError());
}

// Replaces a size of zero or less, each dimension on its own: taille(0, 30) gives 80 by 30.
COORD taille(int colonnes, int lignes) {
  return COORD{static_cast<SHORT>(colonnes > 0 ? colonnes : taillesParDefaut[0]),
               static_cast<SHORT>(lignes > 0 ? lignes : taillesParDefaut[1])};
}

// Owns the pseudo console and all four handles it is given. Fermer releases the console, the input
// pipe and the job; the output pipe and the process handle stay open until destruction, so a
// blocked Read can finish and Attendre still works after Fermer.
class ConsoleWindows final : public Console {
 public:
  ConsoleWindows(HPCON pc, HANDLE entree, HANDLE sortie, HANDLE processus, HANDLE travail, DWORD pid)
      : pc_(pc), entree_(entree), sortie_(sortie), processus_(processus), travail_(travail), pid_(pid) {}
  ~ConsoleWindows() override {
    (void)Fermer();
    CloseHandle(sortie_);
    CloseHandle(processus_);
  }

  // Does not take mu_, otherwise a thread waiting here would keep Fermer from killing the program.
  // A program still running when Fermer terminates the job ends with code 1.
  Resultat<int> Attendre() override {
    if (WaitForSingleObject(processus_, INFINITE) != WAIT_OBJECT_0) return echec(erreurWindows("WaitForSingleObject"));
    DWORD code = 0;
    if (!GetExitCodeProcess(processus_, &code)) return echec(erreurWindows("GetExitCodeProcess"));
    return static_cast<int>(code);
  }

  Resultat<> Fermer() override {
    std::lock_guard verrou(mu_);
    // Only the first call does the work; later ones return success. The flag is set before the
    // kill so that calls failing because of it report a closed console.
    if (ferme_.exchange(true)) return {};
    // The job holds every process the program started, even those that left its tree.
    TerminateJobObject(travail_, 1);
    // Termination is asynchronous, so the main process is given up to 5000 ms to end. The result
    // is ignored: closing goes on either way.
    WaitForSingleObject(processus_, attenteFin);
    // Closing the pseudo console ends the output pipe: blocked Reads return.
    ClosePseudoConsole(pc_);
    CloseHandle(entree_);
    CloseHandle(travail_);
    return {};
  }

  int Pid() const override { return static_cast<int>(pid_); }

  // Takes no lock, since ReadFile can block and Fermer needs mu_ to unblock it. Zero bytes count
  // as the end, and ferme_ is tested again afterwards to choose between the closed message and the
  // Windows error.
  Resultat<std::size_t> Read(std::span<char> tampon) override {
    DWORD n = 0;
    if (ferme_ || !ReadFile(sortie_, tampon.data(), static_cast<DWORD>(tampon.size()), &n, nullptr) || n == 0) {
      return echec(ferme_ ? std::string(texteFerme) : erreurWindows("ReadFile"));
    }
    return static_cast<std::size_t>(n);
  }

  Resultat<> Redimensionner(int colonnes, int lignes) override {
    // Keeps Fermer from closing pc_ during the resize, which is why ferme_ is tested under the
    // lock.
    std::lock_guard verrou(mu_);
    if (ferme_) return echec(std::string(texteFerme));
    if (FAILED(ResizePseudoConsole(pc_, taille(colonnes, lignes)))) return echec("ResizePseudoConsole");
    return {};
  }

  // WriteFile may take only part of the data: if it accepts 4 of 10 bytes, the next turn sends 6
  // from offset 4. On failure the count already written is not reported. Empty input returns 0
  // without touching the pipe.
  Resultat<std::size_t> Write(std::string_view octets, const Borne& borne) override {
    std::size_t ecrit = 0;
    while (ecrit < octets.size()) {
      if (ferme_ || borne.arret.stop_requested()) return echec(std::string(texteFerme));
      DWORD n = 0;
      if (!WriteFile(entree_, octets.data() + ecrit, static_cast<DWORD>(octets.size() - ecrit), &n, nullptr)) {
        return echec(erreurWindows("WriteFile"));
      }
      ecrit += n;
    }
    return ecrit;
  }

 private:
  // Serialises Fermer and Redimensionner; Read and Write rely on the atomic ferme_ alone.
  std::mutex mu_;
  std::atomic<bool> ferme_ = false;
  HPCON pc_;
  HANDLE entree_;
  HANDLE sortie_;
  HANDLE processus_;
  HANDLE travail_;
  DWORD pid_;
};

// Closes whatever handles it still holds when Lancer returns early; a slot set to null has been
// given up.
struct Poignees {
  HANDLE h[6] = {};
  ~Poignees() {
    for (HANDLE x : h)
      if (x) CloseHandle(x);
  }
};

}  // namespace

// The pseudo console is not held by Poignees, so each failure after its creation has to close it
// by hand.
Resultat<std::unique_ptr<Console>> Lancer(const Programme& p) {
  if (p.Commande.empty()) return echec("console : commande vide");
  // 0,1: the program's input (read end, ours); 2,3: its output (ours, write end); 4: job.
  Poignees t;
  if (!CreatePipe(&t.h[0], &t.h[1], nullptr, 0) || !CreatePipe(&t.h[3], &t.h[2], nullptr, 0)) {
    return echec(erreurWindows("CreatePipe"));
  }
  HPCON pc = nullptr;
  if (FAILED(CreatePseudoConsole(taille(p.Colonnes, p.Lignes), t.h[0], t.h[2], 0, &pc))) {
    return echec("CreatePseudoConsole");
  }
  HANDLE travail = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
  // Closing the last handle to the job kills what runs in it, so the tree also ends if this
  // process dies without calling Fermer.
  limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!travail || !SetInformationJobObject(travail, JobObjectExtendedLimitInformation, &limites, sizeof limites)) {
    ClosePseudoConsole(pc);
    return echec(erreurWindows("CreateJobObject"));
  }
  t.h[4] = travail;

  SIZE_T tailleAttributs = 0;
  // Called without a buffer only to learn the size needed; its failure is expected. The second
  // call below fills the buffer, which must live until the list is deleted.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &tailleAttributs);
  std::vector<char> memoire(tailleAttributs);
  auto* attributs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoire.data());
  STARTUPINFOEXW si{};
  // The size is that of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = attributs;
  if (!InitializeProcThreadAttributeList(attributs, 1, 0, &tailleAttributs) ||
      !UpdateProcThreadAttribute(attributs, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, pc, sizeof pc, nullptr, nullptr)) {
    ClosePseudoConsole(pc);
    return echec(erreurWindows("UpdateProcThreadAttribute"));
  }
  // CreateProcessW may write into the command line, hence a modifiable string of our own.
  std::wstring ligne = systeme::natif::Large(LigneDeCommande(p.Commande));
  // Used only when Env has entries; otherwise a null block makes the child inherit our
  // environment.
  std::wstring env = systeme::natif::BlocEnvironnement(p.Env);
  std::wstring dossier = systeme::natif::Large(p.Dossier);
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  const BOOL ok = CreateProcessW(nullptr, ligne.data(), nullptr, nullptr, FALSE,
                                 EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                                 p.Env.empty() ? nullptr : env.data(), dossier.empty() ? nullptr : dossier.c_str(),
                                 &si.StartupInfo, &pi);
  DeleteProcThreadAttributeList(attributs);
  if (!ok) {
    const std::string e = erreurWindows("CreateProcess " + p.Commande.front());
    ClosePseudoConsole(pc);
    return echec(e);
  }
  if (!AssignProcessToJobObject(travail, pi.hProcess)) {
    // The message is built first because the cleanup calls may change the last error. The process
    // is still suspended and has run none of its code.
    const std::string e = erreurWindows("AssignProcessToJobObject");
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ClosePseudoConsole(pc);
    return echec(e);
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  // The pseudo console holds its own copies of its ends.
  CloseHandle(t.h[0]);
  CloseHandle(t.h[2]);
  auto c = std::make_unique<ConsoleWindows>(pc, t.h[1], t.h[3], pi.hProcess, travail, pi.dwProcessId);
  // The handles now belong to c or are already closed; clearing the slots keeps Poignees from
  // closing them again.
  for (HANDLE& x : t.h) x = nullptr;
  return std::unique_ptr<Console>(std::move(c));
}

}  // namespace tovani::console
