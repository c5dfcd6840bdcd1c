/*
 * Builds the whole line first, local time then message, and writes and flushes it under one lock
 * so that lines from several threads do not mix. The destination is read once per line, with
 * stderr standing in for null.
 */
#include "systeme/journal.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

namespace tovani::journal {

namespace {
std::atomic<std::FILE*> sortie{nullptr};
std::mutex mu;
}  // namespace

void DefinirSortie(std::FILE* f) { sortie.store(f); }

void Ecrire(std::string_view message) {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char prefixe[32];
  std::strftime(prefixe, sizeof prefixe, "%Y/%m/%d %H:%M:%S ", &local);
  std::string ligne = prefixe;
  ligne.append(message);
  // A message that brings its own newline does not get a second one.
  if (ligne.empty() || ligne.back() != '\n') ligne += '\n';
  std::FILE* f = sortie.load();
  if (!f) f = stderr;
  std::lock_guard verrou(mu);
  std::fwrite(ligne.data(), 1, ligne.size(), f);
  std::fflush(f);
}

}  // namespace tovani::journal
