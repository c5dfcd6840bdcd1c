/*
 * Stores what a terminal's screens show: writes, erases, scrolls and resizes change rows of cells,
 * and readers turn a cell back into characters. A pen set by Plume gets its index only when
 * plume() first needs it, and glyphs of several characters go into a table of their own. When a
 * table reaches its threshold, compacter renumbers it across both screens, so an index kept from
 * before may be stale. Both screens share the tables, the pen and the spare rows. A row blank in a
 * single pen needs no cells; rang makes them when part of it changes.
 */
#include "sessions/cellules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <span>
#include <utility>

namespace tovani::sessions::detail {

namespace {

// The tables' first bounds; past them they are compacted, and the bound
// becomes twice what is left.
constexpr std::size_t plumesSeuilMin = 1024;
constexpr std::size_t glyphesSeuilMin = 256;
// Row cells kept aside when their rows are erased whole: those a scroll
// brings in are written again at once.
constexpr std::size_t lignesLibresMax = 4;

// Packs a pen into one map key: F from bit 0, B from bit 25, S from bit 50. Keys stay distinct as
// long as F and B fit in 25 bits unsigned and S in 14.
std::uint64_t cle(const Teinte& t) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.F)) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.B)) << 25) |
         (static_cast<std::uint64_t>(t.S) << 50);
}

constexpr std::uint32_t remplacement = 0xFFFD;

// Surrogates and values past Unicode have no valid UTF-8 form, so they become U+FFFD. For example
// 0xE9 gives 0xC3 0xA9.
void ajouterUtf8(std::string& s, std::uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = remplacement;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

Cellules::Cellules(int colonnes, int lignes)
    : colonnes_(colonnes),
      lignes_(lignes),
      plumes_{plumeInitiale},
      plumesSeuil_(plumesSeuilMin),
      glyphesSeuil_(glyphesSeuilMin),
      voulue_(plumeInitiale) {
  // Pen 0 is in the table from the start, so plume_ = 0 is a valid index before any call to Plume.
  plumesConnues_.emplace(cle(plumeInitiale), 0);
  ecrans_[0] = nouvelEcran(lignes);
}

Cellules::Ecran Cellules::nouvelEcran(int lignes) {
  Ecran e;
  e.lignes.resize(static_cast<std::size_t>(lignes));
  const std::uint32_t p = plume();
  for (auto& l : e.lignes) l.plume = p;
  e.ordre.resize(static_cast<std::size_t>(lignes));
  std::iota(e.ordre.begin(), e.ordre.end(), 0);
  return e;
}

std::unique_ptr<Cellules::Case[]> Cellules::cellules(int colonnes, std::uint32_t plume) {
  std::unique_ptr<Case[]> c;
  // Spare rows are colonnes_ wide, so they serve only requests for that width; Redimensionner asks
  // for the new one.
  if (!libres_.empty() && colonnes == colonnes_) {
    c = std::move(libres_.back());
    libres_.pop_back();
  } else {
    c = std::make_unique_for_overwrite<Case[]>(static_cast<std::size_t>(colonnes));
  }
  // Needed in both cases: a spare row still holds old cells, whose indexes compacter does not
  // update, and new memory is uninitialised.
  std::fill_n(c.get(), colonnes, Case{0, plume << 1});
  return c;
}

// Leaves the row without cells; the caller must then set l.plume, which describes it from there
// on.
void Cellules::liberer(Ligne& l) {
  if (l.cases && libres_.size() < lignesLibresMax) libres_.push_back(std::move(l.cases));
  l.cases.reset();
}

const Cellules::Case* Cellules::Rang(int y) const {
  const Ligne& l = ligne(y);
  if (l.cases) return l.cases.get();
  // One buffer serves all rows without cells, so asking for a second such row overwrites the
  // first.
  vide_.assign(static_cast<std::size_t>(colonnes_), Case{0, l.plume << 1});
  return vide_.data();
}

std::uint32_t Cellules::plume() {
  if (plumeAJour_) return plume_;
  plumeAJour_ = true;
  if (plumes_[plume_] == voulue_) return plume_;
  auto i = plumesConnues_.find(cle(voulue_));
  if (i != plumesConnues_.end()) return plume_ = i->second;
  // Compacting comes before the new index is taken, as it changes the table's size. The previous
  // pen survives it, being still plume_.
  if (plumes_.size() >= plumesSeuil_) compacter();
  plume_ = static_cast<std::uint32_t>(plumes_.size());
  plumes_.push_back(voulue_);
  plumesConnues_.emplace(cle(voulue_), plume_);
  return plume_;
}

// Equal glyphs are not looked for: each write adds an entry, and those overwritten on screen wait
// for compacter. Zero filling ends the shorter ones.
std::uint32_t Cellules::glyphe(const std::uint32_t* cars, int n) {
  Glyphe g{};
  std::copy(cars, cars + n, g.begin());
  glyphes_.push_back(g);
  return composee | static_cast<std::uint32_t>(glyphes_.size() - 1);
}

void Cellules::compacter() {
  // Which entries cells use, then their new numbers.
  std::vector<std::uint32_t> plumes(plumes_.size(), 0), glyphes(glyphes_.size(), 0);
  // Kept even when no cell uses it, since plume_ must go on naming an entry.
  plumes[plume_] = 1;
  for (auto& e : ecrans_) {
    for (const Ligne& l : e.lignes) {
      if (!l.cases) {
        plumes[l.plume] = 1;
        continue;
      }
      for (const Case& k : std::span(l.cases.get(), static_cast<std::size_t>(colonnes_))) {
        plumes[k.p >> 1] = 1;
        // suiteLarge also has the composee bit, so it must be ruled out first or it would be taken
        // for a huge index.
        if (k.c != suiteLarge && (k.c & composee)) glyphes[k.c & ~composee] = 1;
      }
    }
  }
  std::vector<Teinte> gardees;
  plumesConnues_.clear();
  // The marks turn into new indexes, in the same order: if pen 1 of 0 to 3 is unused, 2 becomes 1
  // and 3 becomes 2.
  for (std::size_t i = 0; i < plumes.size(); ++i) {
    if (!plumes[i]) continue;
    plumes[i] = static_cast<std::uint32_t>(gardees.size());
    plumesConnues_.emplace(cle(plumes_[i]), plumes[i]);
    gardees.push_back(plumes_[i]);
  }
  std::vector<Glyphe> gardes;
  for (std::size_t i = 0; i < glyphes.size(); ++i) {
    if (!glyphes[i]) continue;
    glyphes[i] = static_cast<std::uint32_t>(gardes.size());
    gardes.push_back(glyphes_[i]);
  }
  for (auto& e : ecrans_) {
    for (Ligne& l : e.lignes) {
      if (!l.cases) {
        l.plume = plumes[l.plume];
        continue;
      }
      // Not marked above, so its old index may be gone; it means nothing while the row has cells.
      l.plume = 0;
      for (Case& k : std::span(l.cases.get(), static_cast<std::size_t>(colonnes_))) {
        k.p = (plumes[k.p >> 1] << 1) | (k.p & 1);
        if (k.c != suiteLarge && (k.c & composee)) k.c = composee | glyphes[k.c & ~composee];
      }
    }
  }
  plume_ = plumes[plume_];
  plumes_ = std::move(gardees);
  glyphes_ = std::move(gardes);
  // Twice the survivors, so that a table still mostly in use is not scanned again at each
  // addition: 1500 pens left give 3000, 400 give 1024.
  plumesSeuil_ = std::max(plumesSeuilMin, 2 * plumes_.size());
  glyphesSeuil_ = std::max(glyphesSeuilMin, 2 * glyphes_.size());
}

bool Cellules::Ecrire(int ligne, int colonne, const std::uint32_t* cars, int largeur, bool protege) {
  if (ligne < 0 || ligne >= lignes_ || colonne < 0 || colonne >= colonnes_) return false;
  int n = 0;
  while (n < caracteresMax && cars[n] != 0) ++n;
  std::uint32_t p = plume();
  if (n > 1 && glyphes_.size() >= glyphesSeuil_) {
    compacter();
    p = plume_;  // renumbered
  }
  // libvterm can hand over a value that is no character (it reads past
  // what it decoded on some ill-formed UTF-8): shown as a replacement, as
  // any value past Unicode is, it must not pass for a glyph index.
  const std::uint32_t c = n > 1 ? glyphe(cars, n) : (cars[0] & composee) ? remplacement : cars[0];
  Case* k = rang(ligne) + colonne;
  k->c = c;
  // A glyph without characters leaves the cell's pen as it was.
  k->p = ((n > 0 ? p : k->p >> 1) << 1) | (protege ? 1 : 0);
  // Stops at the right edge. Covered cells keep their own pen and protection bit.
  for (int x = 1; x < largeur && colonne + x < colonnes_; ++x) k[x].c = suiteLarge;
  return true;
}

void Cellules::Effacer(Zone z, bool selectif) {
  const std::uint32_t p = plume();
  const Case vide{0, p << 1};
  z.bas = std::min(z.bas, lignes_);
  z.droite = std::min(z.droite, colonnes_);
  z.gauche = std::max(z.gauche, 0);
  const bool entiere = !selectif && z.gauche == 0 && z.droite == colonnes_;
  for (int y = std::max(z.haut, 0); y < z.bas; ++y) {
    Ligne& l = ligne(y);
    // A row without cells spares none: all of it is erased to the new pen.
    if (entiere || (!l.cases && l.plume == p)) {
      liberer(l);
      l.plume = p;
      continue;
    }
    // A row blank in another pen gets its cells here, filled with that pen, so what lies outside
    // the zone keeps it.
    Case* k = rang(y);
    for (int x = z.gauche; x < z.droite; ++x) {
      if (selectif && (k[x].p & 1)) continue;
      k[x] = vide;
    }
  }
}

void Cellules::Defiler(Zone z, int bas, int droite) {
  z = Zone{std::max(z.haut, 0), std::min(z.bas, lignes_), std::max(z.gauche, 0), std::min(z.droite, colonnes_)};
  if ((bas == 0 && droite == 0) || z.haut >= z.bas || z.gauche >= z.droite) return;
  const int hauteur = z.bas - z.haut, largeur = z.droite - z.gauche;
  // Nothing of the old content would remain in the zone.
  if (std::abs(bas) >= hauteur || std::abs(droite) >= largeur) {
    Effacer(z, false);
    return;
  }
  if (droite == 0 && z.gauche == 0 && z.droite == colonnes_) {
    // Whole rows: their numbers turn, and those coming in are erased.
    auto& ordre = ecran().ordre;
    const auto debut = ordre.begin() + z.haut, fin = ordre.begin() + z.bas;
    // With five rows, bas = 1 turns 0 1 2 3 4 into 1 2 3 4 0, and bas = -1 into 4 0 1 2 3.
    std::rotate(debut, bas > 0 ? debut + bas : fin + bas, fin);
  } else {
    // Cells move within their rows, in an order that reads each one before
    // it is overwritten.
    const int d = bas;
    // The part of the zone whose source is also inside it: for rows [0, 5), d = 2 fills [0, 3) and
    // d = -2 fills [2, 5).
    Zone dest{z.haut + std::max(-d, 0), z.bas - std::max(d, 0), z.gauche + std::max(-droite, 0),
              z.droite - std::max(droite, 0)};
    const int source = dest.gauche + droite, n = dest.droite - dest.gauche;
    const int pas = d < 0 ? -1 : 1;
    for (int y = d < 0 ? dest.bas - 1 : dest.haut; y != (d < 0 ? dest.haut - 1 : dest.bas); y += pas) {
      Case* vers = rang(y) + dest.gauche;
      // Within one row source and target may overlap, hence memmove. Making cells for row y + d
      // leaves vers valid, as each row has its own allocation.
      std::memmove(vers, rang(y + d) + source, static_cast<std::size_t>(n) * sizeof(Case));
    }
  }
  if (bas > 0) z.haut = z.bas - bas;
  else if (bas < 0) z.bas = z.haut - bas;
  if (droite > 0) z.gauche = z.droite - droite;
  else if (droite < 0) z.droite = z.gauche - droite;
  Effacer(z, false);
}

void Cellules::CreerAlternatif() {
  if (!alternatifExiste()) ecrans_[1] = nouvelEcran(lignes_);
}

bool Cellules::Basculer(bool alternatif) {
  if (alternatif && !alternatifExiste()) return false;
  // Only the index changes: both screens keep their content.
  actuel_ = alternatif ? 1 : 0;
  return true;
}

int Cellules::Redimensionner(int colonnes, int lignes, int ligneCurseur) {
  int decalage = 0;
  if (actuel_ == 0 && lignes < lignes_) {
    // Rows below the new bottom that are blank, below the cursor, go.
    int y = lignes_ - 1;
    for (; y >= lignes; --y) {
      const Case* k = Rang(y);
      // Blank means without characters, whatever the pen. From 24 rows to 20 with the cursor on
      // row 22 and row 23 blank, premiereVide is 23: the content scrolls up by 3 and -3 is
      // returned.
      if (y == ligneCurseur || std::any_of(k, k + colonnes_, [](const Case& c) { return c.c != 0; })) break;
    }
    const int premiereVide = y + 1;
    if (premiereVide > lignes) {
      Defiler(Zone{0, lignes_, 0, colonnes_}, premiereVide - lignes, 0);
      decalage = lignes - premiereVide;
    }
  }
  // Cells past the old right edge or bottom take the current pen.
  const std::uint32_t p = plume();
  const int c = std::min(colonnes, colonnes_);
  // Spare rows have the old width and would be too short once colonnes_ grows.
  libres_.clear();
  for (auto& e : ecrans_) {
    if (e.lignes.empty()) continue;
    Ecran n;
    n.lignes.resize(static_cast<std::size_t>(lignes));
    for (std::size_t y = 0; y < n.lignes.size(); ++y) {
      Ligne& l = n.lignes[y];
      l.plume = p;
      if (static_cast<int>(y) >= lignes_) continue;
      // Read through ordre, so the new rows lie in screen order and their table starts again from
      // the identity.
      Ligne& a = e.lignes[static_cast<std::size_t>(e.ordre[y])];
      // A blank row needs cells only if it widens and its pen differs from the current one, as it
      // then shows two pens.
      if (a.cases || (colonnes > colonnes_ && a.plume != p)) {
        l.cases = cellules(colonnes, p);
        if (a.cases) std::copy_n(a.cases.get(), c, l.cases.get());
        else std::fill_n(l.cases.get(), c, Case{0, a.plume << 1});
      } else {
        l.plume = a.plume;
      }
    }
    n.ordre.resize(n.lignes.size());
    std::iota(n.ordre.begin(), n.ordre.end(), 0);
    e = std::move(n);
  }
  // Set last: the scroll and the copies above rely on the old size.
  colonnes_ = colonnes;
  lignes_ = lignes;
  return decalage;
}

int Cellules::Caracteres(const Case& k, Glyphe& g) const {
  // The right half of a wide glyph comes back as one character, suiteLarge itself.
  if (k.c == suiteLarge || !(k.c & composee)) {
    g = {};
    g[0] = k.c;
    return k.c == 0 ? 0 : 1;
  }
  g = glyphes_[k.c & ~composee];
  int n = 0;
  while (n < caracteresMax && g[static_cast<std::size_t>(n)] != 0) ++n;
  return n;
}

bool Cellules::AjouterTexte(std::string& s, const Case& k) const {
  if (k.c == suiteLarge) return false;
  if (k.c == 0) {
    s += ' ';
  } else if (!(k.c & composee)) {
    ajouterUtf8(s, k.c);
  } else {
    for (std::uint32_t c : glyphes_[k.c & ~composee]) {
      if (c == 0) break;
      ajouterUtf8(s, c);
    }
  }
  return true;
}

}  // namespace tovani::sessions::detail
