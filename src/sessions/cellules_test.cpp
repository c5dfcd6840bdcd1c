#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sessions/emulateur.h"
#include "sessions/temoin_test.h"

namespace tovani::sessions::detail {
namespace {

struct Alea {
  std::uint64_t x;
  std::uint32_t operator()(std::uint32_t n) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return static_cast<std::uint32_t>(x % n);
  }
};

// Pieces of terminal output, drawn at random: text of every width, marks,
// pens, moves, margins, erases, inserts and deletes, protection, line
// sizes, modes, screens and resets.
const std::vector<std::string> pieces = {
    "a", "mot ", "Über ", "日本語", "😀", "e\u0301", "a\u0300\u0301\u0302\u0303\u0304\u0305\u0306", "\u0301",
    "\u200b", "─┼─", "\u0085", "\xC0", "\xFF", "\t", "\r", "\n", "\b", "\x1b" "D", "\x1b" "E", "\x1b" "M",
    "\x1b[m", "\x1b[1m", "\x1b[22m", "\x1b[3m", "\x1b[23m", "\x1b[4m", "\x1b[4:3m", "\x1b[24m", "\x1b[7m",
    "\x1b[31m", "\x1b[44m", "\x1b[39;49m", "\x1b[38;5;200m", "\x1b[48;5;17m", "\x1b[38;2;1;2;3m",
    "\x1b[48;2;250;0;9m", "\x1b[92;103m", "\x1b[0;1;4;38;5;9m",
    "\x1b[H", "\x1b[2;3H", "\x1b[9;40H", "\x1b[A", "\x1b[3B", "\x1b[2C", "\x1b[D", "\x1b[5G", "\x1b[3d", "\x1b[E",
    "\x1b[J", "\x1b[1J", "\x1b[2J", "\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[3X", "\x1b[2@", "\x1b[P", "\x1b[3P",
    "\x1b[L", "\x1b[2M", "\x1b[S", "\x1b[2T", "\x1b[3b", "\x1b[2;4r", "\x1b[r", "\x1b[3;20r", "\x1b[?69h",
    "\x1b[2;7s", "\x1b[?69l", "\x1b[2 @", "\x1b[ A", "\x1b[1\"q", "\x1b[0\"q", "\x1b[?J", "\x1b[?K", "\x1b[?1K",
    "\x1b#8", "\x1b#6", "\x1b#3", "\x1b#4", "\x1b#5", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h", "\x1b[?6h",
    "\x1b[?6l", "\x1b" "7", "\x1b" "8", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?1047h", "\x1b[?1047l", "\x1b[?47h",
    "\x1b[?47l", "\x1b[?25l", "\x1b[?25h", "\x1b[?5h", "\x1b[?5l", "\x1b" "c", "\x1b[!p", "\x1b(0lqk\x1b(B",
    "\x1b]0;titre\x07", "\x1b_apc\x1b\\", "\x1b[6n", "\x1b[99;99H", "\x1b[200C",
};

std::string flux(Alea& a, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    const auto r = a(100);
    if (r < 35) {
      for (auto k = 1 + a(30); k > 0; --k) s += static_cast<char>('A' + a(26));
    } else {
      s += pieces[a(static_cast<std::uint32_t>(pieces.size()))];
    }
  }
  return s;
}

// A coding agent's session: a framed prompt redrawn in place, a spinner, a
// status line below a scroll region, coloured tool output with wide and
// combining characters, a pager on the alternate screen.
std::string session(Alea& a, int colonnes, int lignes) {
  std::string s;
  const char* mots[] = {"fonction", "résultat", "日本語", "✓", "😀", "cafe\u0301", "std::vector<int>", "→"};
  auto cadre = [&] {
    s += "\x1b[38;5;244m╭";
    for (int i = 2; i < colonnes; ++i) s += "─";
    s += "╮\r\n│ \x1b[0m> \x1b[7m \x1b[27m\x1b[" + std::to_string(colonnes) + "G\x1b[38;5;244m│\r\n╰";
    for (int i = 2; i < colonnes; ++i) s += "─";
    s += "╯\x1b[0m\r\n";
  };
  for (int tour = 0; tour < 40; ++tour) {
    switch (a(6)) {
      case 0:
        cadre();
        s += "\x1b[3A\x1b[2K";  // redrawn in place
        cadre();
        break;
      case 1:
        for (int i = 0; i < 5; ++i) s += "\r\x1b[2K\x1b[38;2;215;119;87m✻\x1b[39m Réflexion… \x1b[2m(" + std::to_string(i) + "s)\x1b[22m";
        s += "\r\n";
        break;
      case 2:
        s += "\x1b[1;" + std::to_string(lignes - 1) + "r\x1b[" + std::to_string(lignes) + ";1H\x1b[44m état \x1b[K\x1b[m";
        s += "\x1b[" + std::to_string(lignes - 1) + ";1H";
        for (int i = 0; i < 8; ++i) s += "\r\nligne " + std::to_string(i);
        s += "\x1b[r";
        break;
      case 3:
        for (auto n = 3 + a(10); n > 0; --n) {
          s += "\x1b[3" + std::to_string(1 + a(7)) + "m" + mots[a(8)] + "\x1b[m ";
          if (a(4) == 0) s += "\r\n";
        }
        s += "\r\n";
        break;
      case 4:
        s += "\x1b[?1049h\x1b[H\x1b[2J";
        for (int i = 0; i < lignes + 3; ++i) s += "\x1b[1mpage\x1b[m " + std::to_string(i) + "\r\n";
        s += "\x1b[?1049l";
        break;
      default:
        s += "\x1b[2L\x1b[1;32m+ ajout\x1b[m\r\n\x1b[M\x1b[4@\x1b[2P\x1b[1;31m- retrait\x1b[m\r\n";
    }
  }
  return s;
}

// Feeds both in random chunks, resizing now and then; every difference
// fails with the bytes up to it.
void comparer(const std::string& s, Alea& a, int colonnes, int lignes, bool redimensionner) {
  Emulateur e(colonnes, lignes);
  Temoin t(colonnes, lignes);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = std::min<std::size_t>(1 + a(300), s.size() - i);
    const std::string_view m = std::string_view(s).substr(i, n);
    e.Recevoir(m);
    t.Recevoir(m);
    i += n;
    if (redimensionner && a(20) == 0) {
      const int c = colonnesMin + static_cast<int>(a(70));
      int l = lignesMin + static_cast<int>(a(30));
      // libvterm's screen would move its cursor above the top row, and
      // crash; the emulator keeps it on the top row (tested below).
      if (t.LigneCurseur() < e.Cases().Lignes() - l) l = e.Cases().Lignes();
      e.Redimensionner(c, l);
      t.Redimensionner(c, l);
    }
    const std::string ecart = t.Ecart(e);
    ASSERT_EQ(ecart, "") << testing::PrintToString(s.substr(0, i));
  }
}

TEST(Cellules, CommeLEcranDeLibvterm) {
  for (std::uint64_t graine = 1; graine <= 60; ++graine) {
    Alea a{graine * 0x9E3779B97F4A7C15ull};
    const int colonnes = colonnesMin + static_cast<int>(a(50)), lignes = lignesMin + static_cast<int>(a(20));
    SCOPED_TRACE(graine);
    comparer(flux(a, 400), a, colonnes, lignes, graine % 2 == 0);
    comparer(session(a, colonnes, lignes), a, colonnes, lignes, graine % 3 == 0);
  }
}

// Past a few thousand pens or glyphs, those no cell shows any more go.
TEST(Cellules, BeaucoupDePlumesEtDeGlyphes) {
  Alea a{7};
  std::string s;
  for (int i = 0; i < 20000; ++i) {
    s += "\x1b[38;2;" + std::to_string(a(256)) + ";" + std::to_string(a(256)) + ";" + std::to_string(i % 256) + "mx";
    s += i % 3 ? "e\u0301" : "o\u0308\u0323";
    if (i % 50 == 0) s += "\r\n";
  }
  comparer(s, a, 40, 10, false);
}

// Two ways libvterm had of moving its cursor off the screen, and then
// writing outside its cells: C1 controls in UTF-8, drawn with a width of -1,
// and losing rows with the cursor near the top of a full screen.
TEST(Emulateur, LeCurseurResteSurLEcran) {
  {
    Emulateur e(10, 2);
    e.Recevoir("\xC2\x85" "a\x1b[4h\xC2\x9F" "b\xC2\x80");
    EXPECT_EQ(e.Ecran(), "ab\n\n");
    EXPECT_EQ(e.LireGrille().X, 2);
  }
  Emulateur e(4, 5);
  e.Recevoir("\x1b#8\x1b[H");  // every cell an E, the cursor at the top
  e.Redimensionner(4, 3);
  EXPECT_EQ(e.LireGrille().Y, 0);
  e.Recevoir("\x1b[2Kx");
  EXPECT_EQ(e.Ecran(), "x\nEEEE\nEEEE\n");
}

}  // namespace
}  // namespace tovani::sessions::detail
