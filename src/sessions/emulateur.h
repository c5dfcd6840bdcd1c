// One session's screen: libvterm fed through the UTF-8 and string filters,
// with the screen text and grid cached until the next change (internal).
// Not thread-safe: the session's lock guards it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "sessions/detail.h"
#include "sessions/sessions.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace tovani::sessions::detail {

class Emulateur {
 public:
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

 private:
  void nourrir(std::string_view d);
  void changer() {
    changements_.fetch_add(1, std::memory_order_release);
    SignalerChangement();
  }
  static int surPropriete(int prop, void* valeur, void* moi);
  static void surSortie(const char* s, std::size_t n, void* moi);

  VTerm* vt_;
  VTermScreen* ecran_;
  VTermState* etat_;
  FiltreChaines filtre_;
  bool ecranAlternatif_ = false;  // its buffer exists
  char reste_[4] = {};
  std::size_t resteTaille_ = 0;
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
