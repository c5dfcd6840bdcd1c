// Files and folders through the Win32 API: wide paths, replacement by
// MoveFileEx with write-through, and the user's profile as home.
#include <windows.h>

#include <algorithm>

#include "systeme/systeme.h"

namespace tovani::systeme {

namespace {

constexpr int essaisTemporaire = 16;  // names already taken before giving up

std::string messageWindows(DWORD e) {
  char* texte = nullptr;
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, e, 0, reinterpret_cast<char*>(&texte), 0, nullptr);
  std::string r = n ? std::string(texte, n) : "erreur " + std::to_string(e);
  if (texte) LocalFree(texte);
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r' || r.back() == '.')) r.pop_back();
  return r;
}

std::string erreurSysteme(std::string_view quoi, const fs::path& chemin, DWORD e) {
  return std::string(quoi) + " " + chemin.string() + " : " + messageWindows(e);
}

}  // namespace

Resultat<std::string> LireFichier(const fs::path& chemin, std::size_t limite) {
  const DWORD attributs = GetFileAttributesW(chemin.c_str());
  if (attributs == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return echec(std::string(fichierAbsent));
    return echec(erreurSysteme("GetFileAttributes", chemin, e));
  }
  if (attributs & FILE_ATTRIBUTE_DIRECTORY) return echec(std::string(dossierALaPlace));
  HANDLE h = CreateFileW(chemin.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return echec(std::string(fichierAbsent));
    return echec(erreurSysteme("CreateFile", chemin, e));
  }
  std::string texte;
  std::string erreur;
  LARGE_INTEGER taille{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    erreur = "pas un fichier";
  } else if (!GetFileSizeEx(h, &taille)) {
    erreur = erreurSysteme("GetFileSizeEx", chemin, GetLastError());
  } else if (static_cast<std::uint64_t>(taille.QuadPart) > limite) {
    erreur = "trop grand";
  } else {
    texte.resize(static_cast<std::size_t>(taille.QuadPart));
    std::size_t lu = 0;
    // The file may change size while it is read: read to its end, within the limit.
    for (;;) {
      if (lu == texte.size()) {
        if (texte.size() > limite) break;
        texte.resize(std::min(limite + 1, std::max<std::size_t>(texte.size() * 2, 4096)));
      }
      DWORD n = 0;
      const DWORD demande = static_cast<DWORD>(std::min<std::size_t>(texte.size() - lu, 1u << 30));
      if (!ReadFile(h, texte.data() + lu, demande, &n, nullptr)) {
        erreur = erreurSysteme("ReadFile", chemin, GetLastError());
        break;
      }
      if (n == 0) break;
      lu += n;
    }
    texte.resize(lu);
    if (erreur.empty() && lu > limite) erreur = "trop grand";
  }
  CloseHandle(h);
  if (!erreur.empty()) return echec(std::move(erreur));
  return texte;
}

// Folders under the user's profile inherit its access list: the user alone
// (with the system and administrators) already reads them.
Resultat<> CreerDossierPrive(const fs::path& dossier) {
  if (dossier.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dossier, ec)) return {};
  if (auto r = CreerDossierPrive(dossier.parent_path() == dossier ? fs::path() : dossier.parent_path()); !r) {
    return r;
  }
  if (!CreateDirectoryW(dossier.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return echec(erreurSysteme("CreateDirectory", dossier, GetLastError()));
  }
  if (!fs::is_directory(dossier, ec)) return echec("CreateDirectory " + dossier.string() + " : pas un dossier");
  return {};
}

Resultat<> EcrireAtomique(const fs::path& chemin, std::string_view donnees, fs::perms permission) {
  const fs::path dossier = chemin.parent_path();
  if (auto r = CreerDossierPrive(dossier); !r) return r;

  // A fresh name of our own: never a file someone left there.
  fs::path temporaire;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int essai = 0; h == INVALID_HANDLE_VALUE; ++essai) {
    // Appended to the path itself: its text never goes through a narrow string.
    temporaire = chemin;
    temporaire += std::string(suffixeTemporaire) + Hex(longueurSuffixe);
    h = CreateFileW(temporaire.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || essai + 1 >= essaisTemporaire)) {
      return echec(erreurSysteme("CreateFile", temporaire, GetLastError()));
    }
  }
  auto abandonner = [&](std::string_view quoi, DWORD e) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(temporaire.c_str());
    return echec(erreurSysteme(quoi, quoi == "MoveFileEx" ? chemin : temporaire, e));
  };
  const char* p = donnees.data();
  std::size_t reste = donnees.size();
  while (reste > 0) {
    DWORD n = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(std::min<std::size_t>(reste, 1u << 30)), &n, nullptr)) {
      return abandonner("WriteFile", GetLastError());
    }
    p += n;
    reste -= n;
  }
  // The content must be on disk before the name points to it.
  if (!FlushFileBuffers(h)) return abandonner("FlushFileBuffers", GetLastError());
  CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  // Windows has no mode bits beyond read-only: a file without write bits stays read-only.
  if ((permission & fs::perms::owner_write) == fs::perms::none) {
    SetFileAttributesW(temporaire.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  if (!MoveFileExW(temporaire.c_str(), chemin.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return abandonner("MoveFileEx", GetLastError());
  }
  return {};
}

fs::path Maison() {
  if (auto h = Variable("USERPROFILE"); !h.empty()) return h;
  if (auto h = Variable("HOME"); !h.empty()) return h;
  return ".";
}

std::string NomOrdinateur() {
  char nom[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = sizeof nom;
  if (!GetComputerNameA(nom, &n)) return {};
  return std::string(nom, n);
}

}  // namespace tovani::systeme
