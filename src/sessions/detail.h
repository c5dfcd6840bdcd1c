// Pure pieces of the session feed and of pasting (internal).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace tovani::sessions::detail {

// Where to cut a chunk so that no incomplete UTF-8 character reaches the
// emulator: the position of the lead byte of an unfinished but so far valid
// character among the last 4 bytes, else the end.
std::size_t PointDeCoupe(std::string_view donnees);

// Bytes still needed to finish the character begun by `debut` (1 to 3 bytes).
std::size_t OctetsManquants(std::string_view debut);

// The length of the well-formed UTF-8 that begins `d`.
std::size_t DebutValide(std::string_view d);

// The length of the ill-formed sequence that begins `d` (not empty, not
// well-formed at its start): its maximal subpart, the longest start of a
// well-formed character there, else its first byte. Each one reads as one
// U+FFFD.
std::size_t SousPartieMaximale(std::string_view d);

inline constexpr std::string_view remplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

// Passes the program's output on in whole, well-formed UTF-8 characters,
// each ill-formed sequence read as one U+FFFD per maximal subpart (as
// Unicode and WHATWG decoders do): libvterm's decoder writes past its buffer
// on some of them. Holds back the start of a character cut at a chunk's end:
// `nourrir` gets the rest, without copying the chunk when it is well-formed,
// and the held bytes with the next chunk's first ones.
class Decoupe {
 public:
  template <class F>
  void Couper(std::string_view m, F&& nourrir);

 private:
  // Most bytes copied into the replacement buffer before they are passed on,
  // more than a read of the pseudo-terminal can become; longer well-formed
  // runs go without copying.
  static constexpr std::size_t tamponMax = 128 * 1024;
  template <class F>
  void passer(std::string_view d, F& nourrir);

  char reste_[4] = {};
  std::size_t resteTaille_ = 0;
  std::string tampon_;  // the chunk with its replacements, when it has some
};

template <class F>
void Decoupe::passer(std::string_view d, F& nourrir) {
  std::size_t valide = DebutValide(d);
  if (valide == d.size()) {
    if (!d.empty()) nourrir(d);
    return;
  }
  // The copy, its well-formed start included, is passed on in as few
  // pieces as the buffer allows: one write each to libvterm.
  tampon_.clear();
  tampon_.reserve(std::min(tamponMax, d.size() * remplacementUtf8.size()));
  auto vider = [&](std::size_t ajout) {
    if (tampon_.size() + ajout <= tamponMax) return;
    nourrir(std::string_view(tampon_));
    tampon_.clear();
  };
  for (;;) {
    vider(valide);
    if (valide > tamponMax) {
      nourrir(d.substr(0, valide));
    } else {
      tampon_.append(d.data(), valide);
    }
    d.remove_prefix(valide);
    if (d.empty()) break;
    vider(remplacementUtf8.size());
    tampon_ += remplacementUtf8;
    d.remove_prefix(SousPartieMaximale(d));
    valide = DebutValide(d);
  }
  if (!tampon_.empty()) nourrir(std::string_view(tampon_));
}

template <class F>
void Decoupe::Couper(std::string_view m, F&& nourrir) {
  if (resteTaille_ > 0) {
    if (m.size() < 4) {
      // Small enough to join with what was held back.
      char d[8];
      std::copy(reste_, reste_ + resteTaille_, d);
      std::copy(m.begin(), m.end(), d + resteTaille_);
      std::string_view tout(d, resteTaille_ + m.size());
      std::size_t coupe = PointDeCoupe(tout);
      passer(tout.substr(0, coupe), nourrir);
      resteTaille_ = tout.size() - coupe;
      std::copy(tout.begin() + static_cast<std::ptrdiff_t>(coupe), tout.end(), reste_);
      return;
    }
    // Finish the held-back character with the chunk's first bytes, then go
    // on with the chunk itself.
    std::size_t k = 0, manque = OctetsManquants(std::string_view(reste_, resteTaille_));
    while (k < manque && (static_cast<unsigned char>(m[k]) & 0xC0) == 0x80) ++k;
    char d[8];
    std::copy(reste_, reste_ + resteTaille_, d);
    std::copy(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(k), d + resteTaille_);
    passer(std::string_view(d, resteTaille_ + k), nourrir);
    resteTaille_ = 0;
    m.remove_prefix(k);
  }
  std::size_t coupe = PointDeCoupe(m);
  passer(m.substr(0, coupe), nourrir);
  resteTaille_ = m.size() - coupe;
  std::copy(m.begin() + static_cast<std::ptrdiff_t>(coupe), m.end(), reste_);
}

// Passes `d` to `ecrire` without the C1 controls written in UTF-8 (U+0080
// to U+009F): the emulator draws them as characters of width -1, which
// move the cursor left, off the screen from the first column. `d` holds
// whole characters.
template <class F>
void SansC1(std::string_view d, F&& ecrire) {
  for (;;) {
    const auto* p = static_cast<const char*>(std::memchr(d.data(), '\xC2', d.size()));
    while (p && (p + 1 == d.data() + d.size() || (static_cast<unsigned char>(p[1]) & 0xE0) != 0x80)) {
      p = static_cast<const char*>(std::memchr(p + 1, '\xC2', static_cast<std::size_t>(d.data() + d.size() - p - 1)));
    }
    if (!p) break;
    const auto i = static_cast<std::size_t>(p - d.data());
    if (i > 0) ecrire(d.substr(0, i));
    d.remove_prefix(i + 2);
  }
  if (!d.empty()) ecrire(d);
}

// Drops APC, PM and SOS strings (ESC _ … ESC \, ESC ^ …, ESC X …), which the
// emulator would draw as text. OSC and DCS strings (ESC ] …, ESC P …) go
// through, each in one piece from the byte after its opening to its end
// (the emulator keeps only the last piece of a string, so a window title
// cut by a chunk border would be lost), without C1 controls, and ended in
// so many words: an ESC followed by a control character inside one is
// turned into a proper end of string first, as the emulator reads past its
// buffer on that pair; ESC followed by anything else but \ abandons it, as
// the emulator does, with CAN. A string longer than `chaineMax` is dropped whole:
// the emulator is told to abandon it (CAN) and gets only the controls it
// would have acted on inside it. A CSI sequence keeps at most 16
// parameters: the emulator writes past its array on more. Survives chunk
// borders; everything else goes to `ecrire` in as few pieces as possible,
// without copying.
// `avantEcranAlternatif` is called before the piece that ends a CSI
// sequence setting mode 47, 1047 or 1049 (the alternate screen), so that
// its buffer need exist only once a program asks for it.
class FiltreChaines {
 public:
  template <class F>
  void Filtrer(std::string_view d, F&& ecrire) {
    Filtrer(d, ecrire, [] {});
  }
  template <class F, class A>
  void Filtrer(std::string_view d, F&& ecrire, A&& avantEcranAlternatif);

  // Most bytes held of an OSC or DCS string; a window title is far shorter.
  static constexpr std::size_t chaineMax = 4 * 1024;

 private:
  enum class Etat : unsigned char { Texte, Echap, Intermediaire, Chaine, ChaineEchap, Passage, PassageEchap, Csi };
  static bool ouvreChaine(char c) { return c == '_' || c == '^' || c == 'X'; }
  static bool ouvrePassage(char c) { return c == ']' || c == 'P'; }
  // BEL ends a string; CAN and SUB abandon it.
  static bool finitPassage(char c) { return c == '\x07' || annule(c); }
  static bool annule(char c) { return c == '\x18' || c == '\x1a'; }
  static bool controle(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }
  // After an ESC inside an OSC or DCS string, whether `c` makes it ST rather
  // than abandoning the string.
  static bool finitApresEchap(char c) { return c == '\\' || (controle(c) && c != '\x1b' && !annule(c)); }
  static constexpr std::string_view finChaine = "\x1b\\";
  // CAN abandons a string; before a string dropped right after a sequence
  // left open, it ends that sequence, so that nothing after the string can
  // join it.
  static constexpr std::string_view annulation = "\x18";
  static bool parametre(char c) { return c >= 0x30 && c <= 0x3f; }
  // What ends an escape sequence (or opens CSI, OSC, DCS…); anything else
  // between ESC and it (intermediates, controls, bytes above 0x7F) leaves
  // the sequence open.
  static bool finEchap(char c) { return c >= 0x30 && c <= 0x7e; }
  static bool finCsi(char c) { return (c >= 0x40 && c <= 0x7e) || c == '\x18' || c == '\x1a'; }
  static constexpr int separateursMax = 15;  // 16 parameters
  static constexpr unsigned valeurMax = 100000;  // a parameter's value, saturated
  // Whether the parameter just read names the alternate screen.
  void noterParametre() {
    alternatif_ = alternatif_ || valeur_ == 47 || valeur_ == 1047 || valeur_ == 1049;
    valeur_ = 0;
  }
  template <class F>
  bool tenir(std::string_view contenu, F& ecrire);
  template <class F>
  void finir(std::string_view contenu, std::string_view fin, F& ecrire);

  Etat etat_ = Etat::Texte;
  std::string tenu_;     // the OSC or DCS string under way, without its opening
  bool perdu_ = false;   // the string under way was too long, and is dropped
  unsigned valeur_ = 0;      // the CSI parameter under way
  bool alternatif_ = false;  // the CSI sequence under way names the alternate screen
  int separateurs_ = 0;  // in the CSI sequence under way
  bool ouvert_ = false;  // the emulator may still be inside an escape sequence
};

// Adds the next bytes of an OSC or DCS string to those held; false when the
// string is, or now becomes, too long.
template <class F>
bool FiltreChaines::tenir(std::string_view contenu, F& ecrire) {
  // The controls the emulator acts on inside a string (it skips NUL and
  // DEL; BEL, CAN, SUB and ESC end it).
  auto controles = [&ecrire](std::string_view s) {
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (s[k] != '\0' && static_cast<unsigned char>(s[k]) < 0x20) ecrire(s.substr(k, 1));
    }
  };
  if (perdu_) {
    controles(contenu);
    return false;
  }
  if (contenu.empty()) return true;
  const std::size_t avant = tenu_.size();
  bool trop = false;
  SansC1(contenu, [&](std::string_view p) {
    trop = trop || p.size() > chaineMax - tenu_.size();
    if (!trop) tenu_.append(p);
  });
  if (!trop) return true;
  ecrire(annulation);
  tenu_.resize(avant);
  controles(tenu_);
  controles(contenu);
  tenu_.clear();
  perdu_ = true;
  return false;
}

// The last bytes of an OSC or DCS string and what ends it (BEL, ST, or CAN
// or SUB, which abandon it).
template <class F>
void FiltreChaines::finir(std::string_view contenu, std::string_view fin, F& ecrire) {
  if (tenir(contenu, ecrire)) {
    tenu_ += fin;
    ecrire(std::string_view(tenu_));
  }
  tenu_.clear();
  perdu_ = false;
}

template <class F, class A>
void FiltreChaines::Filtrer(std::string_view d, F&& ecrire, A&& avantEcranAlternatif) {
  static constexpr char echap = '\x1b';
  std::size_t i = 0;
  const std::size_t n = d.size();
  while (i < n) {
    switch (etat_) {
      case Etat::Texte: {
        std::size_t debut = i;
        // Only the ESC that ended an open sequence may find it still open.
        const bool ouvert = std::exchange(ouvert_, false);
        std::size_t premier = i;
        for (;;) {
          auto* p = static_cast<const char*>(std::memchr(d.data() + i, echap, n - i));
          if (!p) {
            ecrire(d.substr(debut));
            return;
          }
          i = static_cast<std::size_t>(p - d.data());
          if (i + 1 == n) {  // ESC at the very end: wait for the next byte
            if (i > debut) ecrire(d.substr(debut, i - debut));
            ouvert_ = ouvert && i == premier;
            etat_ = Etat::Echap;
            return;
          }
          if (ouvreChaine(d[i + 1])) {
            if (i > debut) ecrire(d.substr(debut, i - debut));
            if (ouvert && i == premier) ecrire(annulation);
            etat_ = Etat::Chaine;
            i += 2;
            break;
          }
          const char x = d[i + 1];
          if (ouvrePassage(x) || x == '[' || (!finEchap(x) && x != echap && !annule(x))) {
            etat_ = x == '[' ? Etat::Csi : ouvrePassage(x) ? Etat::Passage : Etat::Intermediaire;
            separateurs_ = 0;
            i += 2;
            ecrire(d.substr(debut, i - debut));
            break;
          }
          // ESC + any other byte is the emulator's business. ESC ESC: the
          // second cancels the first, which is left out here, so that it
          // cannot join what follows a string dropped after it.
          if (d[i + 1] == echap) {
            if (i > debut) ecrire(d.substr(debut, i - debut));
            if (i == premier) ++premier;
            debut = ++i;
            continue;
          }
          i += 2;
          if (i >= n) {
            ecrire(d.substr(debut));
            return;
          }
        }
        break;
      }
      case Etat::Echap:
        if (d[i] == echap) {
          ++i;  // cancels the one held: this one is held instead
          break;
        }
        if (ouvreChaine(d[i])) {
          if (ouvert_) ecrire(annulation);
          ouvert_ = false;
          etat_ = Etat::Chaine;
          ++i;
        } else if (ouvrePassage(d[i]) || d[i] == '[' || (!finEchap(d[i]) && d[i] != echap && !annule(d[i]))) {
          ecrire(std::string_view(&echap, 1));
          ecrire(d.substr(i, 1));
          etat_ = d[i] == '[' ? Etat::Csi : ouvrePassage(d[i]) ? Etat::Passage : Etat::Intermediaire;
          separateurs_ = 0;
          ouvert_ = false;
          ++i;
        } else {
          ecrire(std::string_view(&echap, 1));
          ouvert_ = false;
          etat_ = Etat::Texte;
        }
        break;
      case Etat::Intermediaire: {
        // ESC and bytes that left it open so far: a final byte ends it.
        const char c = d[i];
        if (c == echap) {
          ouvert_ = true;
          etat_ = Etat::Texte;
          break;
        }
        ecrire(d.substr(i, 1));
        ++i;
        if (c == '[') {
          etat_ = Etat::Csi;
        } else if (ouvrePassage(c)) {
          etat_ = Etat::Passage;
        } else if (finEchap(c) || annule(c)) {
          etat_ = Etat::Texte;
        }
        break;
      }
      case Etat::Chaine: {
        auto* p = static_cast<const char*>(std::memchr(d.data() + i, echap, n - i));
        if (!p) return;
        i = static_cast<std::size_t>(p - d.data());
        if (i + 1 == n) {
          etat_ = Etat::ChaineEchap;
          return;
        }
        etat_ = Etat::Texte;
        // ESC \ ends the string; any other ESC starts a new sequence.
        if (d[i + 1] == '\\') i += 2;
        break;
      }
      case Etat::ChaineEchap:
        // ESC \ ends the string; ESC and anything else is read as a new sequence.
        if (d[i] == '\\') {
          etat_ = Etat::Texte;
          ++i;
        } else {
          etat_ = Etat::Echap;
        }
        break;
      case Etat::Passage: {
        const std::size_t debut = i;
        while (i < n && d[i] != echap && !finitPassage(d[i])) ++i;
        if (i == n) {
          tenir(d.substr(debut), ecrire);
          return;
        }
        if (d[i] != echap) {
          finir(d.substr(debut, i - debut), d.substr(i, 1), ecrire);
          etat_ = Etat::Texte;
          ++i;
          break;
        }
        if (i + 1 == n) {
          tenir(d.substr(debut, i - debut), ecrire);
          etat_ = Etat::PassageEchap;
          return;
        }
        // The string is always ended here in so many words, so that what
        // follows (dropped or not) cannot leave the emulator inside it.
        etat_ = Etat::Texte;
        finir(d.substr(debut, i - debut), finitApresEchap(d[i + 1]) ? finChaine : annulation, ecrire);
        if (d[i + 1] == '\\') {
          i += 2;
        } else if (controle(d[i + 1])) {
          ++i;  // the control then acts outside the string
        }
        // Any other ESC starts the next sequence.
        break;
      }
      case Etat::Csi: {
        // Ends at its final byte; ESC starts over, CAN and SUB abandon it.
        std::size_t j = i;
        bool alternatif = false;
        while (j < n && etat_ == Etat::Csi) {
          const char c = d[j];
          if (c == echap) {
            ouvert_ = true;
            etat_ = Etat::Texte;
            valeur_ = 0, alternatif_ = false;
            break;
          }
          if (c >= '0' && c <= '9') valeur_ = std::min(valeur_ * 10 + static_cast<unsigned>(c - '0'), valeurMax);
          if (c == ';' || c == ':') noterParametre();
          if (parametre(c) && separateurs_ > separateursMax) break;
          if ((c == ';' || c == ':') && ++separateurs_ > separateursMax) break;
          ++j;
          if (finCsi(c)) {
            noterParametre();
            alternatif = alternatif_ && c == 'h';
            alternatif_ = false;
            etat_ = Etat::Texte;
          }
        }
        if (alternatif) avantEcranAlternatif();
        if (j > i) ecrire(d.substr(i, j - i));
        i = j;
        // Past the emulator's parameters: dropped.
        if (etat_ == Etat::Csi) {
          while (i < n && parametre(d[i])) ++i;
        }
        break;
      }
      case Etat::PassageEchap:
        etat_ = Etat::Texte;
        finir({}, finitApresEchap(d[i]) ? finChaine : annulation, ecrire);
        if (d[i] == '\\') {
          ++i;
        } else if (!controle(d[i])) {
          etat_ = Etat::Echap;
        }
        break;
    }
  }
}

// The bytes of a paste: NFC, without any end marker, CR LF as LF, inside one
// pair of bracketed-paste markers. Empty when there is nothing to paste.
std::string Emballer(std::string_view texte);

}  // namespace tovani::sessions::detail
