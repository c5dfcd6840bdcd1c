// Starting the page's browser detached, and finding its window by title.
#include <windows.h>
#include <shellapi.h>

#include <array>

#include "installation/installation.h"
#include "page.h"
#include "systeme/journal.h"
#include "systeme/natif_windows.h"
#include "systeme/systeme.h"

namespace tovani::hote_cmd {

namespace fs = std::filesystem;

namespace {

// Tried in this order, so a copy under LOCALAPPDATA is used when neither program folder holds one.
constexpr std::array<const char*, 3> basesEdge{"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"};

fs::path edge() {
  for (const char* base : basesEdge) {
    const std::string b = systeme::Variable(base);
    // An empty base would leave a relative path, looked up from the current directory.
    if (b.empty()) continue;
    const fs::path p = fs::path(b) / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    // With an error_code, a path that can't be examined counts as absent instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return {};
}

}  // namespace

// Tries Edge in app mode first, then the system's handler for the address. A failed launch falls
// through to the second attempt, and since nothing is returned, a double failure shows up only in
// the journal.
void ouvrirPage(int port, const std::string& jeton, const std::string& agent) {
  const std::string adresse = adressePage(port, jeton, agent);
  if (const fs::path e = edge(); !e.empty()) {
    // A private profile keeps the page's window apart from the user's browser.
    const fs::path profil = fs::path(systeme::Variable("LOCALAPPDATA")) / "Tovani" / "Edge";
    if (installation::LancerDetache(e, {"--app=" + adresse, "--user-data-dir=" + profil.string(), "--no-first-run",
                                        "--window-size=1280,820"})) {
      return;
    }
  }
  const std::wstring a = systeme::natif::Large(adresse);
  // ShellExecuteW reports success with a value above 32; the result is not a real handle.
  if (reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", a.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32)
    return;
  journal::Log("Tovani Terminal : aucun navigateur n'a pu s'ouvrir.");
}

// Matches the whole title, so the page must keep titrePage as its window title. True means the
// window was found, even if Windows refuses it the foreground.
bool devant() {
  const std::wstring titre = systeme::natif::Large(titrePage);
  HWND w = FindWindowW(nullptr, titre.c_str());
  if (!w) return false;
  // SetForegroundWindow alone would leave a minimised window minimised.
  if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  SetForegroundWindow(w);
  return true;
}

}  // namespace tovani::hote_cmd
