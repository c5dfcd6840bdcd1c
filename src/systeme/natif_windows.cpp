/*
 * Converts text between UTF-8 and UTF-16 with pairs of calls, one to measure and one to fill. The
 * environment functions build on this, reading the process's block into UTF-8 strings and laying
 * such strings out again as a block.
 */
#include "systeme/natif_windows.h"

#include <windows.h>

namespace tovani::systeme::natif {

namespace {
constexpr DWORD longueurMax = 32768;  // the longest path Windows gives
}  // namespace

std::wstring Large(std::string_view utf8) {
  // Empty text returns early because the conversion call fails on a length of 0.
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring r(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), r.data(), n);
  return r;
}

std::string Etroit(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string r(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), r.data(), n, nullptr, nullptr);
  return r;
}

std::filesystem::path ExecutableCourant() {
  std::wstring tampon(longueurMax, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, tampon.data(), longueurMax);
  // A result equal to the buffer size means the path was cut short, so it counts as a failure like
  // 0.
  if (n == 0 || n >= longueurMax) return {};
  tampon.resize(n);
  return std::filesystem::path(tampon);
}

std::vector<std::string> Environnement() {
  std::vector<std::string> r;
  wchar_t* bloc = GetEnvironmentStringsW();
  // An empty string closes the block, so stepping past each NUL lands on the next entry or on the
  // end.
  for (const wchar_t* v = bloc; v && *v; v += wcslen(v) + 1) {
    if (*v != L'=') r.push_back(Etroit(v));
  }
  if (bloc) FreeEnvironmentStringsW(bloc);
  return r;
}

std::wstring BlocEnvironnement(const std::vector<std::string>& variables) {
  std::wstring bloc;
  for (const auto& v : variables) {
    bloc += Large(v);
    bloc.push_back(L'\0');
  }
  bloc.push_back(L'\0');
  return bloc;
}

}  // namespace tovani::systeme::natif
