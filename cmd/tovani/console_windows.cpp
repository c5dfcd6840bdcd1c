#include <windows.h>

#include <algorithm>
#include <array>
#include <thread>

#include "plateforme.h"

namespace tovani::outil {

namespace {
constexpr UINT pageUtf8 = 65001;
constexpr auto pasAttente = std::chrono::milliseconds(10);  // polling step of a console or pipe
}  // namespace

// French text and the check marks print right only in UTF-8.
void PreparerConsole() {
  SetConsoleCP(pageUtf8);
  SetConsoleOutputCP(pageUtf8);
}

// A pipe or a file is read to its end; a pipe that has nothing yet is polled
// until the delay passes, so that a writer that never closes cannot hold the tool.
std::string LireEntree(std::size_t max, std::chrono::milliseconds delai) {
  using horloge = std::chrono::steady_clock;
  const auto fin = horloge::now() + delai;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  std::string lu;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return lu;
  const DWORD type = GetFileType(h);
  std::array<char, 65536> tampon;
  while (lu.size() < max && horloge::now() < fin) {
    if (type == FILE_TYPE_PIPE) {
      DWORD disponible = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &disponible, nullptr)) break;  // writer gone: end of input
      if (disponible == 0) {
        std::this_thread::sleep_for(pasAttente);
        continue;
      }
    } else if (type == FILE_TYPE_CHAR) {
      // An interactive console: nothing is piped in.
      if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) break;
    }
    DWORD n = 0;
    const DWORD demande = static_cast<DWORD>(std::min(tampon.size(), max - lu.size()));
    if (!ReadFile(h, tampon.data(), demande, &n, nullptr) || n == 0) break;
    lu.append(tampon.data(), n);
  }
  return lu;
}

}  // namespace tovani::outil
