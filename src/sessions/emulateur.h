// One session's screen: libvterm's state machine fed through the UTF-8 and
// string filters, drawing into our cells, with the screen text and grid
// cached until the next change (internal).
// Not thread-safe: the session's lock guards it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "sessions/cellules.h"
#include "sessions/detail.h"
#include "sessions/sessions.h"

struct VTerm;
struct VTermState;

namespace tovani::sessions::detail {

class Emulateur {
 public:
  // Written before the program's output: a repeat (CSI b) before any
  // character was drawn sends libvterm into an endless loop, so one is
  // drawn, then erased.
  static constexpr std::string_view amorce = " \r\x1b[K";

  Emulateur(int colonnes, int lignes);
  ~Emulateur();
  Emulateur(const Emulateur&) = delete;
  Emulateur& operator=(const Emulateur&) = delete;

  // Feeds a chunk of the program's output.
  void Recevoir(std::string_view morceau);
  void Redimensionner(int colonnes, int lignes);

  // Cached until the screen changes.
  const std::string& Ecran();
  const Grille& LireGrille();
  const std::string& LireGrilleJSON();
  // Uncached reads of every cell.
  std::string LireEcran() const;
  Grille ConstruireGrille() const;

  const std::string& Titre() const { return titre_; }
  bool CurseurApplication();
  std::uint64_t Changements() const { return changements_.load(std::memory_order_acquire); }
  // What the terminal answered to the program's queries (device attributes,
  // cursor position…), to be written back to it.
  bool AReponses() const { return !reponses_.empty(); }
  std::string PrendreReponses();
  const Cellules& Cases() const { return cases_; }

 private:
  void nourrir(std::string_view d);
  void changer() {
    changements_.fetch_add(1, std::memory_order_release);
    SignalerChangement();
  }
  static void surSortie(const char* s, std::size_t n, void* moi);
  friend struct RappelsEtat;

  VTerm* vt_;
  VTermState* etat_;
  Cellules cases_;
  Teinte plume_ = Cellules::plumeInitiale;
  Decoupe decoupe_;
  FiltreChaines filtre_;
  std::string titre_;
  bool curseurVisible_ = true;
  std::string reponses_;
  std::string* sortie_ = &reponses_;  // where the emulator's answers go
  std::atomic<std::uint64_t> changements_{0};
  std::uint64_t ecranVu_ = ~0ull, grilleVue_ = ~0ull, jsonVu_ = ~0ull;
  std::string ecranCache_;
  Grille grilleCache_;
  std::string jsonCache_;
};

}  // namespace tovani::sessions::detail
