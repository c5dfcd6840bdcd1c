/*
 * Reads standard input until the size cap, the deadline, the end of input or an error, and returns
 * what had arrived by then.
 */
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "plateforme.h"

namespace tovani::outil {

// Terminals here already speak UTF-8.
void PreparerConsole() {}

std::string LireEntree(std::size_t max, std::chrono::milliseconds delai) {
  using horloge = std::chrono::steady_clock;
  // One deadline covers the whole read, so input trickling in cannot extend it.
  const auto fin = horloge::now() + delai;
  std::string lu;
  std::array<char, 65536> tampon;
  while (lu.size() < max) {
    // Rounded up, so that 0.4 ms left still waits instead of counting as zero.
    const auto reste = std::chrono::ceil<std::chrono::milliseconds>(fin - horloge::now());
    if (reste <= std::chrono::milliseconds::zero()) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(reste.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::read(STDIN_FILENO, tampon.data(), std::min(tampon.size(), max - lu.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    lu.append(tampon.data(), static_cast<std::size_t>(n));
  }
  return lu;
}

}  // namespace tovani::outil
