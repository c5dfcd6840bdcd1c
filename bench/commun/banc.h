// What the host benchmarks share: a host of their own in a temporary home on
// free loopback ports, its paired phones and local pages, and the figures the
// process gives about itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "hote/essai_client_test.h"
#include "hote/hote.h"
#include "systeme/erreur.h"

namespace tovani::banc {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the set-up may wait for agents or clients to be ready.
inline constexpr auto attentePret = 30s;

// CPU used so far, user and system, in ms; `qui` is RUSAGE_SELF or RUSAGE_THREAD.
double CpuMs(int qui);
// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKo(const char* cle);

// A temporary folder holding the home, configuration, data and local file the
// host reads, all named in the environment: nothing of the user's is touched.
struct Dossiers {
  fs::path racine;
  fs::path maison;  // $HOME, created
};
// In /tmp/tovani-bench-<nom>-XXXXXX.
Resultat<Dossiers> Preparer(const std::string& nom);

// A host on free ports with its agents in test mode, not started yet: the
// caller may still change its delays.
Resultat<std::unique_ptr<hote::Hote>> NouvelHote(const std::string& nom);

// Pairs a phone with the current code; its token.
Resultat<std::string> Appairer(hote::Hote& h, const std::string& id, const std::string& nom);
// Pairs a phone and opens its WebSocket, the host's certificate pinned.
Resultat<std::unique_ptr<hote::essai::Connexion>> Jumeler(hote::Hote& h, const std::string& id, const std::string& nom);
// A page on the loopback server's terminal WebSocket; null when it fails.
std::unique_ptr<hote::essai::Connexion> OuvrirPage(hote::Hote& h);

// Polls `compter` every `pas` until it gives `total` or attentePret has gone
// by; the last count.
std::size_t Attendre(const std::function<std::size_t()>& compter, std::size_t total, std::chrono::milliseconds pas);

// Stops and destroys the host, then removes its folder.
void Terminer(std::unique_ptr<hote::Hote>& h, const Dossiers& d);

}  // namespace tovani::banc
