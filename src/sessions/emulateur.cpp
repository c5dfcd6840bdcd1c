#include "sessions/emulateur.h"

#include <vterm.h>

#include <algorithm>

namespace tovani::sessions::detail {

namespace {

// A wide character's second cell: its glyph already covers it.
constexpr std::uint32_t suiteLarge = 0xFFFFFFFFu;

void ajouterUtf8(std::string& s, std::uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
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

// Appends the cell's character; false for the second cell of a wide one.
bool ajouterCellule(std::string& s, const VTermScreenCell& c) {
  if (c.chars[0] == suiteLarge) return false;
  if (c.chars[0] == 0) {  // never written
    s += ' ';
    return true;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) ajouterUtf8(s, c.chars[i]);
  return true;
}

std::int32_t code(const VTermColor& c, bool avantPlan) {
  if (avantPlan ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return 0;
  if (VTERM_COLOR_IS_INDEXED(&c)) return static_cast<std::int32_t>(c.indexed.idx) + 1;
  return static_cast<std::int32_t>((c.rgb.red << 16) | (c.rgb.green << 8) | c.rgb.blue) + 257;
}

std::uint16_t style(const VTermScreenCell& c) {
  return static_cast<std::uint16_t>((c.attrs.bold ? 1 : 0) | (c.attrs.italic ? 2 : 0) |
                                    (c.attrs.underline ? 4 : 0));
}

}  // namespace

Emulateur::Emulateur(int colonnes, int lignes) {
  vt_ = vterm_new(lignes, colonnes);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Emulateur::surSortie, this);
  ecran_ = vterm_obtain_screen(vt_);
  etat_ = vterm_obtain_state(vt_);
  static const VTermScreenCallbacks rappels = [] {
    VTermScreenCallbacks r{};
    r.settermprop = [](VTermProp prop, VTermValue* val, void* moi) {
      return surPropriete(prop, val, moi);
    };
    return r;
  }();
  vterm_screen_set_callbacks(ecran_, &rappels, this);
  // Nobody listens to damage: merging it all saves work on every glyph.
  vterm_screen_set_damage_merge(ecran_, VTERM_DAMAGE_SCREEN);
  // The alternate screen's buffer (a whole screen of cells) comes when a
  // program first asks for that screen: most agents never do.
  vterm_screen_reset(ecran_, 1);
  // A repeat (CSI b) before any character was drawn sends the emulator into
  // an endless loop: draw one, then erase it, before the program's output.
  static constexpr std::string_view amorce = " \r\x1b[K";
  vterm_input_write(vt_, amorce.data(), amorce.size());
}

Emulateur::~Emulateur() { vterm_free(vt_); }

int Emulateur::surPropriete(int prop, void* valeur, void* moi) {
  auto* e = static_cast<Emulateur*>(moi);
  auto* v = static_cast<VTermValue*>(valeur);
  switch (prop) {
    case VTERM_PROP_TITLE: e->titre_ = v->string ? v->string : ""; break;
    case VTERM_PROP_CURSORVISIBLE: e->curseurVisible_ = v->boolean != 0; break;
    default: break;
  }
  return 1;
}

void Emulateur::surSortie(const char* s, std::size_t n, void* moi) {
  static_cast<Emulateur*>(moi)->sortie_->append(s, n);
}

void Emulateur::nourrir(std::string_view d) {
  filtre_.Filtrer(
      d, [this](std::string_view piece) { vterm_input_write(vt_, piece.data(), piece.size()); },
      [this] {
        if (ecranAlternatif_) return;
        vterm_screen_enable_altscreen(ecran_, 1);
        ecranAlternatif_ = true;
      });
}

void Emulateur::Recevoir(std::string_view m) {
  if (m.empty()) return;
  if (resteTaille_ > 0) {
    if (m.size() < 4) {
      // Small enough to join with what was held back.
      char d[8];
      std::copy(reste_, reste_ + resteTaille_, d);
      std::copy(m.begin(), m.end(), d + resteTaille_);
      std::string_view tout(d, resteTaille_ + m.size());
      std::size_t coupe = PointDeCoupe(tout);
      nourrir(tout.substr(0, coupe));
      resteTaille_ = tout.size() - coupe;
      std::copy(tout.begin() + static_cast<std::ptrdiff_t>(coupe), tout.end(), reste_);
      changer();
      return;
    }
    // Finish the held-back character with the chunk's first bytes, then go
    // on with the chunk itself: no copy of the chunk.
    std::size_t k = 0, manque = OctetsManquants(std::string_view(reste_, resteTaille_));
    while (k < manque && (static_cast<unsigned char>(m[k]) & 0xC0) == 0x80) ++k;
    char d[8];
    std::copy(reste_, reste_ + resteTaille_, d);
    std::copy(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(k), d + resteTaille_);
    nourrir(std::string_view(d, resteTaille_ + k));
    resteTaille_ = 0;
    m.remove_prefix(k);
  }
  std::size_t coupe = PointDeCoupe(m);
  nourrir(m.substr(0, coupe));
  resteTaille_ = m.size() - coupe;
  std::copy(m.begin() + static_cast<std::ptrdiff_t>(coupe), m.end(), reste_);
  changer();
}

void Emulateur::Redimensionner(int colonnes, int lignes) {
  vterm_set_size(vt_, lignes, colonnes);
  changer();
}

std::string Emulateur::LireEcran() const {
  int lignes = 0, colonnes = 0;
  vterm_get_size(vt_, &lignes, &colonnes);
  std::string s;
  s.reserve(static_cast<std::size_t>(lignes) * (static_cast<std::size_t>(colonnes) / 2 + 1));
  VTermScreenCell c;
  for (int y = 0; y < lignes; ++y) {
    for (int x = 0; x < colonnes; ++x) {
      vterm_screen_get_cell(ecran_, VTermPos{y, x}, &c);
      ajouterCellule(s, c);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    s += '\n';
  }
  return s;
}

Grille Emulateur::ConstruireGrille() const {
  Grille g;
  vterm_get_size(vt_, &g.Lignes, &g.Colonnes);
  VTermPos curseur;
  vterm_state_get_cursorpos(etat_, &curseur);
  g.X = curseur.col;
  g.Y = curseur.row;
  g.Curseur = curseurVisible_;
  g.Rangs.resize(static_cast<std::size_t>(g.Lignes));
  std::string ligne;  // the row's text; each run copies its part once, when closed
  ligne.reserve(static_cast<std::size_t>(g.Colonnes) * 4);
  VTermScreenCell c;
  for (int y = 0; y < g.Lignes; ++y) {
    auto& rang = g.Rangs[static_cast<std::size_t>(y)];
    ligne.clear();
    std::size_t debut = 0;
    Morceau courant;
    bool ouvert = false;
    auto fermer = [&](std::size_t fin) {
      courant.T.assign(ligne, debut, fin - debut);
      rang.push_back(std::move(courant));
    };
    for (int x = 0; x < g.Colonnes; ++x) {
      vterm_screen_get_cell(ecran_, VTermPos{y, x}, &c);
      if (c.chars[0] == suiteLarge) continue;
      std::int32_t f = code(c.fg, true), b = code(c.bg, false);
      std::uint16_t s = style(c);
      if (!ouvert || courant.F != f || courant.B != b || courant.S != s) {
        if (ouvert) fermer(ligne.size());
        debut = ligne.size();
        courant = Morceau{{}, f, b, s};
        ouvert = true;
      }
      ajouterCellule(ligne, c);
    }
    if (!ouvert) continue;
    std::size_t fin = ligne.size();
    // Only the row's last run loses its trailing blanks, and only when
    // nothing would show them.
    if (courant.B == 0 && !(courant.S & 4)) {
      while (fin > debut && ligne[fin - 1] == ' ') --fin;
    }
    if (fin > debut) fermer(fin);
  }
  return g;
}

const std::string& Emulateur::Ecran() {
  auto v = Changements();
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
  sortie_ = &sonde;
  vterm_keyboard_key(vt_, VTERM_KEY_UP, VTERM_MOD_NONE);
  sortie_ = &reponses_;
  return sonde == "\x1bOA";
}

std::string Emulateur::PrendreReponses() { return std::exchange(reponses_, {}); }

}  // namespace tovani::sessions::detail
