/*
 * Turns a program's raw output into styled cells and serves them as plain text, as a grid of runs
 * and as JSON. A chunk given to Recevoir passes the UTF-8 cutter, the string filter and the C1
 * filter before libvterm parses it, and libvterm's callbacks then draw into cases_. Each non-empty
 * chunk or resize raises a change count, which the cached readers compare with the count they last
 * served. Answers to the program's queries go to whichever string sortie_ points to, normally
 * reponses_.
 */
#include "sessions/emulateur.h"

#include <vterm.h>

#include <algorithm>

#include "sessions/couleur.h"

namespace tovani::sessions::detail {

namespace {

// End row and end column are exclusive on both sides, so a single row y is {y, y + 1, ...}.
Zone zone(const VTermRect& r) { return Zone{r.start_row, r.end_row, r.start_col, r.end_col}; }

// The grid's style bits.
constexpr std::uint16_t gras = 1, italique = 2, souligne = 4;

void marquer(std::uint16_t& s, std::uint16_t bit, bool oui) {
  s = static_cast<std::uint16_t>(oui ? (s | bit) : (s & ~bit));
}

}  // namespace

// What libvterm's state machine asks of the screen, done on our cells.
struct RappelsEtat {
  static Emulateur& de(void* moi) { return *static_cast<Emulateur*>(moi); }

  static int glyphe(VTermGlyphInfo* g, VTermPos pos, void* moi) {
    return de(moi).cases_.Ecrire(pos.row, pos.col, g->chars, g->width, g->protected_cell != 0) ? 1 : 0;
  }
  // Returning 1 tells libvterm the scroll is done; on 0 it would fall back to moving and erasing
  // rectangles itself.
  static int defiler(VTermRect r, int bas, int droite, void* moi) {
    de(moi).cases_.Defiler(zone(r), bas, droite);
    return 1;
  }
  static int effacer(VTermRect r, int selectif, void* moi) {
    de(moi).cases_.Effacer(zone(r), selectif != 0);
    return 1;
  }
  static int plume(VTermAttr a, VTermValue* v, void* moi) {
    Emulateur& e = de(moi);
    Teinte& t = e.plume_;
    switch (a) {
      case VTERM_ATTR_BOLD: marquer(t.S, gras, (v->boolean & 1) != 0); break;
      case VTERM_ATTR_ITALIC: marquer(t.S, italique, (v->boolean & 1) != 0); break;
      // The grid has a single underline bit, so styles 1, 2 and 3 all set it and 0 clears it.
      case VTERM_ATTR_UNDERLINE: marquer(t.S, souligne, (v->number & 3) != 0); break;
      case VTERM_ATTR_FOREGROUND: t.F = CodeCouleur(v->color, true); break;
      case VTERM_ATTR_BACKGROUND: t.B = CodeCouleur(v->color, false); break;
      default: return 1;  // nothing the grid shows
    }
    e.cases_.Plume(t);
    return 1;
  }
  static int propriete(VTermProp prop, VTermValue* v, void* moi) {
    Emulateur& e = de(moi);
    switch (prop) {
      // A 0 here makes libvterm refuse the switch and keep its own screen state, so both sides
      // stay on the same screen.
      case VTERM_PROP_ALTSCREEN: return e.cases_.Basculer(v->boolean != 0) ? 1 : 0;
      case VTERM_PROP_TITLE: e.titre_ = v->string ? v->string : ""; break;
      case VTERM_PROP_CURSORVISIBLE: e.curseurVisible_ = v->boolean != 0; break;
      default: break;
    }
    return 1;
  }
  static int redimensionner(int lignes, int colonnes, VTermPos* delta, void* moi) {
    Emulateur& e = de(moi);
    VTermPos curseur;
    // Still the position from before the resize, since libvterm adds the delta after this callback
    // returns. With the cursor on row 2 and a shift of -5 from the cells, the delta is max(-5, -2)
    // = -2, which lands on row 0.
    vterm_state_get_cursorpos(e.etat_, &curseur);
    // libvterm moves its cursor up as much as the rows, even above the top
    // one, where it would then write outside its tables: it stops there.
    delta->row += std::max(e.cases_.Redimensionner(colonnes, lignes, curseur.row), -curseur.row);
    return 1;
  }
  static int ligne(int rang, const VTermLineInfo* nouvelle, const VTermLineInfo* ancienne, void* moi) {
    // A double-width row shows only its left half: the right one is erased.
    if (nouvelle->doublewidth && (nouvelle->doublewidth != ancienne->doublewidth ||
                                  nouvelle->doubleheight != ancienne->doubleheight)) {
      Cellules& c = de(moi).cases_;
      // On 80 columns this erases columns 40 to 79.
      c.Effacer(Zone{rang, rang + 1, c.Colonnes() / 2, c.Colonnes()}, false);
    }
    return 1;
  }

  // libvterm keeps the pointer to this table, so it needs static storage. Callbacks left null are
  // skipped.
  static constexpr VTermStateCallbacks table = [] {
    VTermStateCallbacks r{};
    r.putglyph = &glyphe;
    r.scrollrect = &defiler;
    r.erase = &effacer;
    r.setpenattr = &plume;
    r.settermprop = &propriete;
    r.resize = &redimensionner;
    r.setlineinfo = &ligne;
    return r;
  }();
};

Emulateur::Emulateur(int colonnes, int lignes) : cases_(colonnes, lignes) {
  vt_ = vterm_new(lignes, colonnes);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Emulateur::surSortie, this);
  etat_ = vterm_obtain_state(vt_);
  // Installed before the reset, so that the pen, properties and erasing it sets off reach our
  // cells. libvterm keeps `this`, so the object must stay at one address.
  vterm_state_set_callbacks(etat_, &RappelsEtat::table, this);
  vterm_state_reset(etat_, 1);
  vterm_input_write(vt_, amorce.data(), amorce.size());
}

// Also frees the state behind etat_, which belongs to vt_.
Emulateur::~Emulateur() { vterm_free(vt_); }

void Emulateur::surSortie(const char* s, std::size_t n, void* moi) {
  static_cast<Emulateur*>(moi)->sortie_->append(s, n);
}

void Emulateur::nourrir(std::string_view d) {
  filtre_.Filtrer(
      d,
      [this](std::string_view piece) {
        SansC1(piece, [this](std::string_view p) { vterm_input_write(vt_, p.data(), p.size()); });
      },
      // The alternate screen's cells come when a program first asks for
      // that screen: most agents never do.
      [this] { cases_.CreerAlternatif(); });
}

void Emulateur::Recevoir(std::string_view m) {
  if (m.empty()) return;
  decoupe_.Couper(m, [this](std::string_view d) { nourrir(d); });
  // Counted once per chunk, after all its pieces, even if nothing was drawn: a lone \xC3 is only
  // held back, yet the caches are rebuilt.
  changer();
}

void Emulateur::Redimensionner(int colonnes, int lignes) {
  // Calls redimensionner before returning, so the cells already have their new size when the
  // change is counted.
  vterm_set_size(vt_, lignes, colonnes);
  changer();
}

std::string Emulateur::LireEcran() const {
  const int lignes = cases_.Lignes(), colonnes = cases_.Colonnes();
  std::string s;
  // A guess at half-full rows: 24 by 80 reserves 24 * 41 = 984 bytes, and the string grows if
  // needed.
  s.reserve(static_cast<std::size_t>(lignes) * (static_cast<std::size_t>(colonnes) / 2 + 1));
  for (int y = 0; y < lignes; ++y) {
    const Cellules::Case* rang = cases_.Rang(y);
    for (int x = 0; x < colonnes; ++x) cases_.AjouterTexte(s, rang[x]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    s += '\n';
  }
  return s;
}

Grille Emulateur::ConstruireGrille() const {
  Grille g;
  g.Lignes = cases_.Lignes();
  g.Colonnes = cases_.Colonnes();
  VTermPos curseur;
  vterm_state_get_cursorpos(etat_, &curseur);
  g.X = curseur.col;
  g.Y = curseur.row;
  g.Curseur = curseurVisible_;
  g.Rangs.resize(static_cast<std::size_t>(g.Lignes));
  std::string ligne;  // the row's text; each run copies its part once, when closed
  ligne.reserve(static_cast<std::size_t>(g.Colonnes) * 4);
  for (int y = 0; y < g.Lignes; ++y) {
    auto& rang = g.Rangs[static_cast<std::size_t>(y)];
    const Cellules::Case* cases = cases_.Rang(y);
    ligne.clear();
    std::size_t debut = 0;
    Morceau courant;
    bool ouvert = false;
    auto fermer = [&](std::size_t fin) {
      courant.T.assign(ligne, debut, fin - debut);
      rang.push_back(std::move(courant));
    };
    for (int x = 0; x < g.Colonnes; ++x) {
      const Cellules::Case& c = cases[x];
      // The second column of a wide character adds no text and cannot start a run.
      if (c.c == Cellules::suiteLarge) continue;
      const Teinte t = cases_.TeinteDe(c);
      // A change of colour or style closes the run: with "ab" bold then "c" plain, the first is
      // cut at length 2 and the next starts there.
      if (!ouvert || courant.F != t.F || courant.B != t.B || courant.S != t.S) {
        if (ouvert) fermer(ligne.size());
        debut = ligne.size();
        courant = Morceau{{}, t.F, t.B, t.S};
        ouvert = true;
      }
      cases_.AjouterTexte(ligne, c);
    }
    if (!ouvert) continue;
    std::size_t fin = ligne.size();
    // Only the row's last run loses its trailing blanks, and only when
    // nothing would show them.
    if (courant.B == 0 && !(courant.S & 4)) {
      while (fin > debut && ligne[fin - 1] == ' ') --fin;
    }
    // A last run trimmed to nothing is dropped, so a row of plain spaces has no runs.
    if (fin > debut) fermer(fin);
  }
  return g;
}

const std::string& Emulateur::Ecran() {
  auto v = Changements();
  // The seen count starts at ~0, unlike the change count's 0, so the first read builds. The
  // returned reference shows new text after a later rebuild.
  if (v != ecranVu_) {
    ecranCache_ = LireEcran();
    ecranVu_ = v;
  }
  return ecranCache_;
}

const Grille& Emulateur::LireGrille() {
  auto v = Changements();
  if (v != grilleVue_) {
    grilleCache_ = ConstruireGrille();
    grilleVue_ = v;
  }
  return grilleCache_;
}

const std::string& Emulateur::LireGrilleJSON() {
  auto v = Changements();
  if (v != jsonVu_) {
    jsonCache_ = JSON(LireGrille());
    jsonVu_ = v;
  }
  return jsonCache_;
}

bool Emulateur::CurseurApplication() {
  // libvterm keeps the cursor-keys mode to itself; the key it would send for
  // Up tells it.
  std::string sonde;
  // The probe's bytes must not join the real answers, which are written back to the program.
  // sortie_ is restored before `sonde` goes out of scope.
  sortie_ = &sonde;
  vterm_keyboard_key(vt_, VTERM_KEY_UP, VTERM_MOD_NONE);
  sortie_ = &reponses_;
  return sonde == "\x1bOA";
}

std::string Emulateur::PrendreReponses() { return std::exchange(reponses_, {}); }

}  // namespace tovani::sessions::detail
