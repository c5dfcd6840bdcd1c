// The lock on a file: opened without sharing, so that a second open, in this
// process or another, fails; the system closes it when the process dies.
#include <windows.h>

#include <utility>

#include "systeme/verrou.h"

namespace tovani::systeme {

namespace {
HANDLE poignee(int d) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(d)); }
}  // namespace

Resultat<std::optional<Verrou>> Verrou::Prendre(const std::filesystem::path& chemin) {
  HANDLE h = CreateFileW(chemin.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) return std::optional<Verrou>();
    return echec(chemin.string() + " : erreur " + std::to_string(GetLastError()));
  }
  // Kernel handles fit in 32 bits on every Windows.
  return std::optional<Verrou>(Verrou(static_cast<int>(reinterpret_cast<std::intptr_t>(h))));
}

Verrou::Verrou(Verrou&& autre) noexcept : descripteur_(std::exchange(autre.descripteur_, -1)) {}

Verrou& Verrou::operator=(Verrou&& autre) noexcept {
  if (this != &autre) {
    if (descripteur_ >= 0) CloseHandle(poignee(descripteur_));
    descripteur_ = std::exchange(autre.descripteur_, -1);
  }
  return *this;
}

Verrou::~Verrou() {
  if (descripteur_ >= 0) CloseHandle(poignee(descripteur_));
}

}  // namespace tovani::systeme
