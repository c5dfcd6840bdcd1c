// The cells of a terminal's screens, written by the emulator's state machine
// (internal): glyphs, erases, scrolls and moves, the alternate screen (made
// only when first asked for) and resizes without reflow. Rows are reached
// through a table, so that scrolling whole rows moves row handles, not
// cells, and a row erased whole holds no cells until written again. A cell
// is 8 bytes: its character, or an index into the glyphs of several
// characters, and an index into the pens in use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovani::sessions::detail {

// What a cell shows besides its characters, in the grid's codes (Morceau).
struct Teinte {
  std::int32_t F = 0;
  std::int32_t B = 0;
  std::uint16_t S = 0;
  bool operator==(const Teinte&) const = default;
};

// Rows [haut, bas), columns [gauche, droite).
struct Zone {
  int haut = 0, bas = 0, gauche = 0, droite = 0;
};

class Cellules {
 public:
  static constexpr int caracteresMax = 6;  // a base character and its combining marks
  using Glyphe = std::array<std::uint32_t, caracteresMax>;  // ends at its first 0

  struct Case {
    std::uint32_t c;  // 0 erased, suiteLarge, a character, or composee | glyph index
    std::uint32_t p;  // pen index << 1 | protected against selective erase
  };
  static constexpr std::uint32_t suiteLarge = 0xFFFFFFFFu;  // covered by the wide glyph to its left
  static constexpr std::uint32_t composee = 0x80000000u;    // characters never reach this bit
  // The pen before the first one is set: black on black, as a zeroed pen.
  static constexpr Teinte plumeInitiale{257, 257, 0};

  Cellules(int colonnes, int lignes);

  int Colonnes() const { return colonnes_; }
  int Lignes() const { return lignes_; }

  // The pen of what is written or erased from now on.
  void Plume(const Teinte& t) {
    voulue_ = t;
    plumeAJour_ = false;
  }
  // A glyph of `largeur` cells at (ligne, colonne): up to caracteresMax
  // characters of `cars`, which ends at a 0. False outside the screen.
  bool Ecrire(int ligne, int colonne, const std::uint32_t* cars, int largeur, bool protege);
  // Moves the zone's content up by `bas` rows and left by `droite` columns
  // (down and right when negative) and erases what it uncovers.
  void Defiler(Zone z, int bas, int droite);
  // Erases to the current pen; a selective erase spares protected cells.
  void Effacer(Zone z, bool selectif);
  void CreerAlternatif();
  // Shows the alternate screen or the primary one; false when the
  // alternate one does not exist.
  bool Basculer(bool alternatif);
  // New size; the primary screen, when shown and losing rows, first scrolls
  // up so that the rows down to the cursor's and the non-blank ones below
  // it stay. Returns by how many rows its content moved (≤ 0).
  int Redimensionner(int colonnes, int lignes, int ligneCurseur);

  // The row's cells, valid until the next call or change.
  const Case* Rang(int ligne) const;
  Teinte TeinteDe(const Case& k) const { return plumes_[k.p >> 1]; }
  // The cell's characters into `g`; their number.
  int Caracteres(const Case& k, Glyphe& g) const;
  // Appends the cell's characters in UTF-8, a space for an erased one;
  // false, appending nothing, for the right half of a wide glyph.
  bool AjouterTexte(std::string& s, const Case& k) const;

 private:
  struct Ligne {
    std::unique_ptr<Case[]> cases;  // none: every cell erased to `plume`
    std::uint32_t plume = 0;
  };
  struct Ecran {
    std::vector<Ligne> lignes;  // none for an alternate screen not made yet
    std::vector<int> ordre;     // row on screen → its entry in `lignes`
  };
  const Ecran& ecran() const { return ecrans_[actuel_]; }
  Ecran& ecran() { return ecrans_[actuel_]; }
  Ligne& ligne(int y) { return ecran().lignes[static_cast<std::size_t>(ecran().ordre[static_cast<std::size_t>(y)])]; }
  const Ligne& ligne(int y) const {
    return ecran().lignes[static_cast<std::size_t>(ecran().ordre[static_cast<std::size_t>(y)])];
  }
  Ecran nouvelEcran(int lignes);
  // Cells for a row of `colonnes`, all erased to `plume`; a spare row's
  // when there is one.
  std::unique_ptr<Case[]> cellules(int colonnes, std::uint32_t plume);
  void liberer(Ligne& l);
  // The row's cells, made when it has none.
  Case* rang(int y) {
    Ligne& l = ligne(y);
    if (!l.cases) l.cases = cellules(colonnes_, l.plume);
    return l.cases.get();
  }
  std::uint32_t plume();
  std::uint32_t glyphe(const std::uint32_t* cars, int n);
  // Drops the pens and glyphs no cell uses any more, and renumbers the rest.
  void compacter();
  bool alternatifExiste() const { return !ecrans_[1].lignes.empty(); }

  int colonnes_, lignes_;
  Ecran ecrans_[2];
  int actuel_ = 0;
  std::vector<Teinte> plumes_;
  std::unordered_map<std::uint64_t, std::uint32_t> plumesConnues_;
  std::vector<Glyphe> glyphes_;
  // Past these sizes, the tables are compacted before growing.
  std::size_t plumesSeuil_, glyphesSeuil_;
  Teinte voulue_;
  std::uint32_t plume_ = 0;
  bool plumeAJour_ = true;
  mutable std::vector<Case> vide_;  // what Rang shows of a row without cells
  // Cells of rows erased whole, kept for the rows written next.
  std::vector<std::unique_ptr<Case[]>> libres_;
};

}  // namespace tovani::sessions::detail
