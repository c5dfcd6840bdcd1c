// The Windows side of registration: the Run value for autostart, a
// Start-menu shortcut made by PowerShell, and the bin folder on the user PATH
// in the registry, announced to running programs.
#include <windows.h>

#include "console/console.h"
#include "installation/interne.h"
#include "systeme/natif_windows.h"
#include "systeme/systeme.h"

namespace tovani::installation {

namespace {

// Registers an installation for one Windows user and starts programs detached. Autostart and the
// PATH are registry values under HKEY_CURRENT_USER, read and written through lire and ecrire,
// while the menu entry is a file made by a hidden PowerShell that gets its paths as environment
// variables. A PATH change runs through modifierPath, which reads the value, lets a callback
// compute the new text, writes it back and then tells the open windows. Each function opens and
// closes its own key, so no handle is shared between calls.
constexpr wchar_t cleRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t valeurRun[] = L"Tovani";
constexpr wchar_t cleEnvironnement[] = L"Environment";
constexpr wchar_t valeurPath[] = L"Path";
constexpr UINT attenteAnnonce = 3000;  // ms each window has to take the new environment
constexpr std::string_view scriptRaccourci =
    "$s=(New-Object -ComObject WScript.Shell).CreateShortcut($env:R_LNK);$s.TargetPath=$env:R_CIBLE;"
    "$s.WorkingDirectory=$env:USERPROFILE;$s.IconLocation=$env:R_ICO;"
    "$s.Description='Tovani : agents Claude Code et téléphone';$s.Save()";

// A string value and its type; none when absent or unreadable (erreur tells which).
struct Valeur {
  std::string texte;
  DWORD type = REG_SZ;
};
// Asks twice: the first call gives the type and the size in bytes, the second the data. A value
// that grows in between makes the second call fail, and the caller gets none with the reason in
// erreur.
std::optional<Valeur> lire(HKEY cle, const wchar_t* nom, LSTATUS& erreur) {
  DWORD type = 0, taille = 0;
  erreur = RegQueryValueExW(cle, nom, nullptr, &type, nullptr, &taille);
  if (erreur != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    erreur = ERROR_INVALID_DATA;
    return std::nullopt;
  }
  // A stored string may lack its final zero, so the buffer has one character to spare: 12 bytes
  // give 12 / 2 + 1 = 7 characters, or 14 bytes. The zeros that were stored are stripped after the
  // read.
  std::wstring w(taille / sizeof(wchar_t) + 1, L'\0');
  taille = static_cast<DWORD>(w.size() * sizeof(wchar_t));
  erreur = RegQueryValueExW(cle, nom, nullptr, &type, reinterpret_cast<BYTE*>(w.data()), &taille);
  if (erreur != ERROR_SUCCESS) return std::nullopt;
  w.resize(taille / sizeof(wchar_t));
  while (!w.empty() && w.back() == L'\0') w.pop_back();
  return Valeur{systeme::natif::Etroit(w), type};
}

// The size is in bytes and includes the final zero: the 9 characters of C:\Outils are written as
// (9 + 1) * 2 = 20 bytes.
bool ecrire(HKEY cle, const wchar_t* nom, const std::string& texte, DWORD type) {
  const std::wstring w = systeme::natif::Large(texte);
  return RegSetValueExW(cle, nom, 0, type, reinterpret_cast<const BYTE*>(w.c_str()),
                        static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Explorer and consoles started afterwards see the new PATH.
void annoncerEnvironnement() {
  DWORD_PTR resultat = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                      attenteAnnonce, &resultat);
}

// Rewrites the user PATH with changer's result, keeping the value's type.
template <class F>
void modifierPath(F changer) {
  // changer receives the current text, "" when there is no value, and returns none to leave the
  // registry untouched; in that case nothing is announced either.
  HKEY cle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, cleEnvironnement, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &cle) != ERROR_SUCCESS)
    return;
  LSTATUS erreur = ERROR_SUCCESS;
  auto v = lire(cle, valeurPath, erreur);
  // Only a missing value counts as an empty PATH. After any other error the function stops, since
  // writing would replace a PATH that could not be read.
  if (!v && erreur != ERROR_FILE_NOT_FOUND) {
    RegCloseKey(cle);
    return;
  }
  const Valeur ancienne = v.value_or(Valeur{});
  if (std::optional<std::string> nouvelle = changer(ancienne.texte)) {
    // The type has to survive: stored as REG_SZ, an element such as %USERPROFILE%\bin would no
    // longer be expanded. A value made from nothing is REG_SZ.
    if (ecrire(cle, valeurPath, *nouvelle, ancienne.type == REG_EXPAND_SZ ? REG_EXPAND_SZ : REG_SZ))
      annoncerEnvironnement();
  }
  RegCloseKey(cle);
}

// Waits for a hidden program; its result does not matter.
void executerCache(const std::wstring& programme, std::wstring ligne, const std::vector<std::string>& ajouts) {
  std::vector<std::string> variables = systeme::natif::Environnement();
  variables.insert(variables.end(), ajouts.begin(), ajouts.end());
  // The block is made of wide characters, which is why CREATE_UNICODE_ENVIRONMENT is passed below;
  // without that flag Windows would read it as ANSI text.
  std::wstring bloc = systeme::natif::BlocEnvironnement(variables);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence ligne is a copy owned by this function.
  // With an empty programme the first word of ligne names the program and is searched for.
  if (!CreateProcessW(programme.empty() ? nullptr : programme.c_str(), ligne.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, bloc.data(), nullptr, &si, &pi)) {
    return;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace

Emplacements EmplacementsPour(const fs::path& maison, const fs::path& donnees, const fs::path& configuration) {
  // donnees is LOCALAPPDATA, configuration APPDATA; empty ones fall back under maison.
  const fs::path local = donnees.empty() ? maison / "AppData" / "Local" : donnees;
  const fs::path itinerant = configuration.empty() ? maison / "AppData" / "Roaming" : configuration;
  // Demarrage and Liens stay empty here: autostart is a registry value, and the PATH receives Bin
  // itself instead of links.
  Emplacements e;
  e.Bin = local / "Tovani" / "bin";
  e.Icone = local / "Tovani" / nomIcone;
  e.Menu = itinerant / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Tovani.lnk";
  e.Maison = maison;
  return e;
}

Emplacements EmplacementsUtilisateur() {
  return EmplacementsPour(systeme::Maison(), systeme::Variable("LOCALAPPDATA"), systeme::Variable("APPDATA"));
}

std::string DemarrageAuto(const Emplacements&) {
  HKEY cle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, cleRun, 0, KEY_QUERY_VALUE, &cle) != ERROR_SUCCESS) return {};
  LSTATUS erreur = ERROR_SUCCESS;
  auto v = lire(cle, valeurRun, erreur);
  RegCloseKey(cle);
  return v ? v->texte : std::string();
}

void DefinirDemarrage(const Emplacements& e, bool actif) {
  HKEY cle = nullptr;
  // Opens the key or creates it when the profile has none yet, so switching autostart on does not
  // depend on another program having made it.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, cleRun, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &cle, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  if (actif) {
    // The quotes keep a path with a space in one piece: without them, C:\Users\Ana Lima\... could
    // be cut after "Ana" when the session starts it.
    std::string cite(1, '"');
    cite += e.Hote().string();
    cite += '"';
    (void)ecrire(cle, valeurRun, cite, REG_SZ);
  } else {
    RegDeleteValueW(cle, valeurRun);
  }
  RegCloseKey(cle);
}

namespace detail {

Octets contenuIcone(std::span<const std::uint8_t> png) { return IcoDepuisPNG(png); }

void ecrireMenu(const Emplacements& e) {
  std::error_code ec;
  if (fs::exists(e.Menu, ec)) return;  // never rewritten: the user may have changed it
  // The paths reach the script only through its environment, never its text.
  const std::vector<std::string> ligne{"powershell.exe", "-NoProfile", "-NonInteractive",           "-ExecutionPolicy",
                                       "Bypass",         "-Command",   std::string(scriptRaccourci)};
  executerCache({}, systeme::natif::Large(console::LigneDeCommande(ligne)),
                {"R_LNK=" + e.Menu.string(), "R_CIBLE=" + e.Hote().string(), "R_ICO=" + e.Icone.string()});
}

void retirerMenu(const Emplacements& e) {
  std::error_code ec;
  fs::remove(e.Menu, ec);
}

void ajouterAuPath(const Emplacements& e) {
  // When Bin is already listed AjouterAuPath gives none, so repeated starts neither rewrite the
  // value nor broadcast a change.
  modifierPath([&](const std::string& ancienne) { return AjouterAuPath(ancienne, e.Bin.string()); });
}

void retirerDuPath(const Emplacements& e) {
  modifierPath([&](const std::string& ancienne) { return std::optional(RetirerDuPath(ancienne, e.Bin.string())); });
}

}  // namespace detail

fs::path ExecutableCourant() { return systeme::natif::ExecutableCourant(); }

bool LancerDetache(const fs::path& programme, const std::vector<std::string>& arguments) {
  std::vector<std::string> mots{programme.string()};
  mots.insert(mots.end(), arguments.begin(), arguments.end());
  std::wstring ligne = systeme::natif::Large(console::LigneDeCommande(mots));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // DETACHED_PROCESS gives the child no console, and the new process group keeps a Ctrl+C meant
  // for this program from reaching it.
  if (!CreateProcessW(nullptr, ligne.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &si, &pi)) {
    return false;
  }
  // Closing the handles does not end the child; it just gives up this process's references to it,
  // which would otherwise leak.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace tovani::installation
