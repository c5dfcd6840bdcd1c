// What the start-up needs from the operating system.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "systeme/erreur.h"

namespace tovani::hote_cmd {

// Standard output and error reach the console the host was started from when
// it has none of its own (a GUI-subsystem executable); call first.
void rejoindreConsole();
// The single-instance guard: true when no other interactive host holds it.
bool unSeul();
// Lets the installed copy take the guard this process holds.
void libererInstance();
// Blocks SIGINT and SIGTERM in every thread started afterwards, so that
// attendreFin can take them, and ignores SIGPIPE; call before any thread starts.
void preparerSignaux();
// Waits for one interrupt or termination signal.
void attendreFin();
// Ends attendreFin from another thread, as a termination signal would.
void reveillerFin();
// The log file opened for appending, private to the user; null when it
// cannot be opened.
std::FILE* ouvrirJournal(const std::filesystem::path& chemin);

}  // namespace tovani::hote_cmd
