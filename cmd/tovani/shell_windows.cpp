/*
 * Picks a shell and runs one command text through it, waiting without a time limit for its exit
 * code. CommandeShell gives the program and its switches; Executer stores the input in a temporary
 * file, joins the words into one command line and starts the process on the tool's own output and
 * error handles. Failures to store the data or start the process come back as an Erreur, while the
 * command's exit code is the result.
 */
#include <windows.h>

#include <system_error>

#include "console/console.h"
#include "plateforme.h"
#include "systeme/natif_windows.h"
#include "systeme/systeme.h"

namespace tovani::outil {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view bashGit = "C:\\Program Files\\Git\\bin\\bash.exe";

bool fichier(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Erreur erreurSysteme(std::string_view quoi) {
  return Erreur{std::string(quoi) + " : erreur " + std::to_string(GetLastError())};
}

}  // namespace

// The chosen path comes first, then the usual Git folder, then PATH. The last resort is cmd.exe,
// where "/d" skips the AutoRun commands and "/c" runs the text and exits.
Shell CommandeShell() {
  for (const std::string& b : {systeme::Variable("CLAUDE_CODE_GIT_BASH_PATH"), std::string(bashGit)}) {
    if (!b.empty() && fichier(b)) return {b, {"-c"}};
  }
  if (auto b = systeme::SurLeChemin("bash.exe"); !b.empty()) return {b, {"-c"}};
  return {fs::path(systeme::Variable("SystemRoot")) / "System32" / "cmd.exe", {"/d", "/c"}};
}

Resultat<int> Executer(const Shell& shell, std::string_view commande, std::string_view entree) {
  // The data waits in a temporary file deleted on close rather than a pipe,
  // so a command that never reads it cannot leave the tool blocked.
  wchar_t dossier[MAX_PATH + 1] = {};
  wchar_t nom[MAX_PATH + 1] = {};
  // With 0 as its number GetTempFileNameW creates the file itself, so CREATE_ALWAYS below opens an
  // existing one.
  if (!GetTempPathW(MAX_PATH, dossier) || !GetTempFileNameW(dossier, L"tov", 0, nom)) {
    return std::unexpected(erreurSysteme("entrée de la commande"));
  }
  // The child can use the data handle only if it is inheritable and CreateProcessW is told to pass
  // handles on.
  SECURITY_ATTRIBUTES heritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE donnees = CreateFileW(nom, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &heritable,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (donnees == INVALID_HANDLE_VALUE) return std::unexpected(erreurSysteme("entrée de la commande"));
  DWORD ecrit = 0;
  if (!WriteFile(donnees, entree.data(), static_cast<DWORD>(entree.size()), &ecrit, nullptr) ||
      ecrit != entree.size()) {
    CloseHandle(donnees);
    return std::unexpected(erreurSysteme("entrée de la commande"));
  }
  // The inherited handle shares this position; without the move the command would start reading at
  // the end.
  SetFilePointer(donnees, 0, nullptr, FILE_BEGIN);

  std::vector<std::string> mots{shell.programme.string()};
  mots.insert(mots.end(), shell.arguments.begin(), shell.arguments.end());
  mots.emplace_back(commande);
  // CreateProcessW takes one line rather than a list of words and may write into it, hence a
  // string that can be changed.
  std::wstring ligne = systeme::natif::Large(console::LigneDeCommande(mots));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = donnees;
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(shell.programme.wstring().c_str(), ligne.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &si, &pi);
  if (!ok) {
    // The error is read before CloseHandle, which could replace the last error code.
    const Erreur e = erreurSysteme(mots[0]);
    CloseHandle(donnees);
    return std::unexpected(e);
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  // The 1 stands if the exit code cannot be read.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(donnees);
  return static_cast<int>(code);
}

}  // namespace tovani::outil
