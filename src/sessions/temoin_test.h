// libvterm's own screen fed exactly as the emulator feeds its state machine
// (same cuts, same filter, same start): what the emulator's cells must
// match, cell for cell, with the same cursor.
#pragma once

#include <vterm.h>

#include <string>
#include <string_view>

#include "sessions/couleur.h"
#include "sessions/emulateur.h"

namespace tovani::sessions::detail {

class Temoin {
 public:
  // vterm_new takes rows before columns, the reverse of this constructor, hence the swapped
  // arguments.
  Temoin(int colonnes, int lignes) : vt_(vterm_new(lignes, colonnes)) {
    vterm_set_utf8(vt_, 1);
    // Replies that libvterm produces to queries in the stream are dropped.
    vterm_output_set_callback(vt_, [](const char*, std::size_t, void*) {}, nullptr);
    ecran_ = vterm_obtain_screen(vt_);
    // libvterm keeps the pointer to this table rather than a copy, so it must outlive the
    // constructor. One static table serves all instances: the object concerned comes back through
    // the user pointer.
    static const VTermScreenCallbacks rappels = [] {
      VTermScreenCallbacks r{};
      r.settermprop = [](VTermProp prop, VTermValue* v, void* moi) {
        if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Temoin*>(moi)->curseurVisible_ = v->boolean != 0;
        return 1;
      };
      return r;
    }();
    vterm_screen_set_callbacks(ecran_, &rappels, this);
    vterm_screen_set_damage_merge(ecran_, VTERM_DAMAGE_SCREEN);
    // The hard reset comes after the callbacks are installed, so that the properties it sets are
    // reported, and before the opening bytes, whose effect it would otherwise wipe out.
    vterm_screen_reset(ecran_, 1);
    vterm_input_write(vt_, Emulateur::amorce.data(), Emulateur::amorce.size());
  }
  // Frees the screen too: ecran_ belongs to vt_.
  ~Temoin() { vterm_free(vt_); }
  // A copy would free vt_ twice, and libvterm holds the address of this very object.
  Temoin(const Temoin&) = delete;
  Temoin& operator=(const Temoin&) = delete;

  void Recevoir(std::string_view m) {
    decoupe_.Couper(m, [this](std::string_view d) {
      // The filter's first callback writes what it lets through, by way of SansC1. The second
      // allows libvterm's screen an alternate buffer, which it does without until asked.
      filtre_.Filtrer(
          d,
          [this](std::string_view piece) {
            SansC1(piece, [this](std::string_view p) { vterm_input_write(vt_, p.data(), p.size()); });
          },
          [this] { vterm_screen_enable_altscreen(ecran_, 1); });
    });
  }
  void Redimensionner(int colonnes, int lignes) { vterm_set_size(vt_, lignes, colonnes); }
  int LigneCurseur() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.row;
  }

  // The first difference from the emulator's size, cursor or cells; empty
  // when there is none.
  std::string Ecart(const Emulateur& e) const {
    int lignes = 0, colonnes = 0;
    vterm_get_size(vt_, &lignes, &colonnes);
    const Cellules& c = e.Cases();
    // Sizes come first because the loops below index both sides with libvterm's dimensions.
    if (c.Lignes() != lignes || c.Colonnes() != colonnes) return "taille";
    VTermPos curseur;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &curseur);
    const Grille g = e.ConstruireGrille();
    // Visibility counts as well, so the message can show the same position twice when only that
    // differs.
    if (g.X != curseur.col || g.Y != curseur.row || g.Curseur != curseurVisible_) {
      return "curseur " + std::to_string(g.X) + "," + std::to_string(g.Y) + " au lieu de " +
             std::to_string(curseur.col) + "," + std::to_string(curseur.row);
    }
    for (int y = 0; y < lignes; ++y) {
      const Cellules::Case* rang = c.Rang(y);
      for (int x = 0; x < colonnes; ++x) {
        VTermScreenCell v{};
        vterm_screen_get_cell(ecran_, VTermPos{y, x}, &v);
        // Both start zeroed, so comparing them whole also catches a surplus combining character on
        // either side.
        Cellules::Glyphe attendu{}, lu{};
        // A wide glyph's right half keeps whatever followed -1 there.
        const int n = v.chars[0] == Cellules::suiteLarge ? 1 : Cellules::caracteresMax;
        // Stops at the first zero: "e" followed by U+0301 fills two entries and leaves the others
        // at 0.
        for (int i = 0; i < n && v.chars[i] != 0; ++i) attendu[static_cast<std::size_t>(i)] = v.chars[i];
        c.Caracteres(rang[x], lu);
        // Style bits must follow the emulator's numbering: bold and underlined gives 1 | 4 = 5.
        const Teinte t{CodeCouleur(v.fg, true), CodeCouleur(v.bg, false),
                       static_cast<std::uint16_t>((v.attrs.bold ? 1 : 0) | (v.attrs.italic ? 2 : 0) |
                                                  (v.attrs.underline ? 4 : 0))};
        const Teinte tl = c.TeinteDe(rang[x]);
        if (lu != attendu || !(tl == t)) {
          // Code points are printed in decimal, so an "A" reads U+65.
          return "case " + std::to_string(x) + "," + std::to_string(y) + " : U+" + std::to_string(lu[0]) + " " +
                 std::to_string(tl.F) + "/" + std::to_string(tl.B) + "/" + std::to_string(tl.S) + " au lieu de U+" +
                 std::to_string(attendu[0]) + " " + std::to_string(t.F) + "/" + std::to_string(t.B) + "/" +
                 std::to_string(t.S);
        }
      }
    }
    return {};
  }

 private:
  VTerm* vt_;
  VTermScreen* ecran_;
  Decoupe decoupe_;
  FiltreChaines filtre_;
  bool curseurVisible_ = true;
};

}  // namespace tovani::sessions::detail
