#include <gtest/gtest.h>

#include <memory>

#include "sessions/detail.h"
#include "sessions/emulateur.h"

namespace tovani::sessions::detail {
namespace {

using namespace std::literals;

TEST(PointDeCoupe, GardeSeulementLeDebutValideDUnCaractereInacheve) {
  struct Cas {
    std::string_view donnees;
    std::size_t coupe;
  };
  const Cas cas[] = {
      {"", 0},
      {"abc", 3},
      {"a\xE2\x82", 1},          // two bytes of a three-byte character
      {"a\xE2", 1},
      {"\xE2\x82\xAC", 3},       // complete
      {"ab\xF0\x9F\x98", 2},     // three of four
      {"\xF0\x9F\x98\x80", 4},
      {"\xC3", 0},
      {"a\xC0", 2},              // lone invalid lead: fed entirely
      {"a\xF5\x80", 3},
      {"\xE0\x80", 2},           // overlong: invalid second byte
      {"\xED\xA0", 2},           // surrogate
      {"\xF0\x8F", 2},
      {"\xF4\x90", 2},           // beyond U+10FFFF
      {"\xE0\xA0", 0},
      {"\xE2\x28", 2},           // broken by an ASCII byte
      {"\xE2\x82\xAC\x80", 4},   // stray continuation
      {"a\x80\x80\x80\x80", 5},  // no lead byte among the last 4
  };
  for (const auto& c : cas) EXPECT_EQ(PointDeCoupe(c.donnees), c.coupe) << testing::PrintToString(c.donnees);
}

// Each ill-formed sequence shows as one U+FFFD per maximal subpart, as
// Unicode and WHATWG decoders read it, however the output is cut.
TEST(Decoupe, UnRemplacementParSousPartieMaximale) {
  struct Cas {
    std::string_view octets, ecran;
  };
  const Cas cas[] = {
      {"\xC0\xAF", "\uFFFD\uFFFD"},                  // overlong '/'
      {"\xC1\xBF", "\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},          // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong, four bytes
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},          // surrogate D800
      {"\xED\xBF\xBF", "\uFFFD\uFFFD\uFFFD"},          // surrogate DFFF
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // 110000
      {"\xF5\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF8\x88\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // the old five-byte form
      {"\xFE\xFF", "\uFFFD\uFFFD"},
      {"\x80\x80", "\uFFFD\uFFFD"},                  // stray continuation bytes
      {"\xE2\x82\xAC\x80", "\u20AC\uFFFD"},
      // Truncated: the valid start is one subpart, the byte after it reads anew.
      {"\xE2\x82" "A", "\uFFFDA"},
      {"\xF0\x9F\x98" "A", "\uFFFDA"},
      {"\xE2\x82\xE2\x82\xAC", "\uFFFD\u20AC"},
      {"\xC2\xC2\x85x", "\uFFFDx"},                  // then a C1 control, dropped
      {"\xE0\xA0" "\xF0\x9F\x98\x80", "\uFFFD\U0001F600"},
      {"\xF1\x80\x80\xE1\x80\xC0", "\uFFFD\uFFFD\uFFFD"},
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      // A control or a sequence in the middle of a character ends it.
      {"\xE2\r\nx", "\uFFFD\nx"},
      {"\xE1\x80\x1b[1mA", "\uFFFDA"},
      {"\xE2\x82\r\n\x82\xAC", "\uFFFD\n\uFFFD\uFFFD"},
      // Well-formed: as it came.
      {"\xF0\x9F\x98\x80", "\U0001F600"},
      {"a\xC3\xA9\xEF\xBF\xBD\xF4\x8F\xBF\xBFz", "a\u00E9\uFFFD\U0010FFFFz"},
      {"0123456789abcdef\xFF" "0123456789abcdef\xC3\xA9", "0123456789abcdef\uFFFD0123456789abcdef\u00E9"},
  };
  for (const auto& c : cas) {
    for (std::size_t i = 0; i <= c.octets.size(); ++i) {
      for (std::size_t j = i; j <= c.octets.size(); ++j) {
        Emulateur e(80, 3);
        for (auto m : {c.octets.substr(0, i), c.octets.substr(i, j - i), c.octets.substr(j)}) e.Recevoir(m);
        const std::string& ecran = e.Ecran();
        EXPECT_EQ(ecran.substr(0, ecran.find_last_not_of('\n') + 1), c.ecran)
            << testing::PrintToString(c.octets) << " coupé en " << i << ", " << j;
      }
    }
  }
}

// Wherever a character falls among ASCII bytes read several at a time.
TEST(Decoupe, CaracteresAToutesLesPlacesDeLaLecture) {
  struct Cas {
    std::string_view octets, lus;
  };
  const Cas cas[] = {
      {"\xFF", "\uFFFD"}, {"\xC3\xA9", "\u00E9"}, {"\xE2\x82\xAC", "\u20AC"}, {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", "\U0001F600"}, {"\xE2\x82", "\uFFFD"},
  };
  for (const auto& c : cas) {
    for (std::size_t avant = 0; avant < 40; ++avant) {
      const std::string texte(avant, 'a'), apres(40 - avant, 'b');
      Decoupe d;
      std::string sortie;
      d.Couper(texte + std::string(c.octets) + apres, [&](std::string_view p) { sortie += p; });
      EXPECT_EQ(sortie, texte + std::string(c.lus) + apres) << testing::PrintToString(c.octets) << " après " << avant;
    }
  }
}

// Past the replacement buffer's size, the output still comes out whole.
TEST(Decoupe, LongueSortieMalFormee) {
  std::string octets, attendu;
  for (int i = 0; i < 50000; ++i) {
    octets += i % 7 ? "\xFF" : "ab\xC3\xA9";
    attendu += i % 7 ? "\uFFFD" : "ab\u00E9";
  }
  octets += std::string(200000, 'x') + "\x80";
  attendu += std::string(200000, 'x') + "\uFFFD";
  Decoupe d;
  std::string sortie;
  d.Couper(octets, [&](std::string_view p) { sortie += p; });
  EXPECT_EQ(sortie, attendu);
}

// A window title with ill-formed bytes reaches libvterm in one piece, which
// it needs to keep it.
TEST(Decoupe, TitreMalForme) {
  Emulateur e(20, 2);
  e.Recevoir("\x1b]0;a\xFF" "b\x07t");
  EXPECT_EQ(e.Titre(), "a\uFFFDb");
}

struct CasTitre {
  std::string octets;
  std::string_view titre, ecran;
};

// The title and screen of an emulator whose title was "avant", fed
// `morceaux`.
std::pair<std::string, std::string> apresTitre(const std::vector<std::string_view>& morceaux) {
  Emulateur e(20, 3);
  e.Recevoir("\x1b]0;avant\x07");
  for (auto m : morceaux) e.Recevoir(m);
  return {e.Titre(), e.Ecran()};
}

// However the output is cut, even inside a character or between the ESC
// and the \ of ST, a window title reads as libvterm reads it in one write.
TEST(Emulateur, TitreEntierQuelleQueSoitLaCoupe) {
  const CasTitre cas[] = {
      {"\x1b]0;\u2733 Claude Code\x07", "\u2733 Claude Code", "\n\n\n"},
      {"\x1b]0;\u25D0 Claude Code\x1b\\", "\u25D0 Claude Code", "\n\n\n"},
      {"\x1b]2;\u25D1 Claude Code\x07t", "\u25D1 Claude Code", "t\n\n\n"},
      {"\x1b]0;un\x07\x1b]2;deux\x1b\\", "deux", "\n\n\n"},
      {"\x1b]1;ic\u00F4ne\x07", "avant", "\n\n\n"},  // the icon name only
      {"\x1b]0;\x07", "", "\n\n\n"},
      {"\x1b]0;a\xFF" "b\x1b\\", "a\uFFFDb", "\n\n\n"},
      {"\x1b]0;a\xC2\x85" "b\x07", "ab", "\n\n\n"},
      // A control inside acts, in its place, and is not part of the title.
      {"\x1b]0;a\nb\x07x", "ab", "\nx\n\n"},
      // An ESC then a control ends the title before the control acts.
      {"\x1b]0;a\x1b\x01\\", "a", "\\\n\n\n"},
      // CAN and SUB abandon a title, as does ESC followed by anything but \.
      {"\x1b]0;perdu\x18x", "avant", "x\n\n\n"},
      {"\x1b]2;perdu\x1a\x1b]0;suivant\x07", "suivant", "\n\n\n"},
      {"\x1b]0;perdu\x1b[1mx", "avant", "x\n\n\n"},
      {"\x1b]0;perdu\x1b\x1b]0;suivant\x07", "suivant", "\n\n\n"},
  };
  for (const auto& c : cas) {
    const std::string_view o = c.octets;
    for (std::size_t i = 0; i <= o.size(); ++i) {
      for (std::size_t j = i; j <= o.size(); ++j) {
        const auto [titre, ecran] = apresTitre({o.substr(0, i), o.substr(i, j - i), o.substr(j)});
        EXPECT_EQ(titre, c.titre) << testing::PrintToString(c.octets) << " coupé en " << i << ", " << j;
        EXPECT_EQ(ecran, c.ecran) << testing::PrintToString(c.octets) << " coupé en " << i << ", " << j;
      }
    }
  }
}

// A request in a DCS string gets its answer however it is cut.
TEST(Emulateur, RequeteDcsCoupee) {
  constexpr std::string_view requete = "\x1b[1m\x1bP$qm\x1b\\";
  for (std::size_t i = 0; i <= requete.size(); ++i) {
    Emulateur e(20, 3);
    e.Recevoir(requete.substr(0, i));
    e.Recevoir(requete.substr(i));
    EXPECT_EQ(e.PrendreReponses(), "\x1bP1$r1m\x1b\\") << "coupée en " << i;
  }
}

// A string longer than the filter holds is dropped whole, wherever it is
// cut (near its start, its end or where it passes the limit), and the next
// one read; the controls inside it still act.
TEST(Emulateur, TitreTropLongPerdu) {
  const std::size_t max = FiltreChaines::chaineMax;
  const std::string entier(max - 2, 'x');  // "0;" and these: just held
  const CasTitre cas[] = {
      {"\x1b]0;" + entier + "\x07", entier, "\n\n\n"},
      {"\x1b]0;" + entier + "y\x07", "avant", "\n\n\n"},
      {"\x1b]2;" + entier + "y\x1b\\\x1b]0;suivant\x07", "suivant", "\n\n\n"},
      {"\x1b]0;\r\n" + entier + "\x07" "fin", "avant", "\nfin\n\n"},
      {"\x1b]0;" + entier + "\r\nfin\x18\x1b]0;suivant\x1b\\", "suivant", "\n\n\n"},
      {"\x1b]0;" + entier + "yy\x1b[1mfin", "avant", "fin\n\n\n"},
  };
  constexpr std::size_t pres = 24;
  for (const auto& c : cas) {
    const std::string_view o = c.octets;
    for (std::size_t i = 0; i <= o.size(); ++i) {
      if (i > pres && i + pres < o.size() && (i + pres < max || i > max + pres)) continue;
      const auto [titre, ecran] = apresTitre({o.substr(0, i), o.substr(i)});
      EXPECT_EQ(titre, c.titre) << o.size() << " octets coupés en " << i;
      EXPECT_EQ(ecran, c.ecran) << o.size() << " octets coupés en " << i;
    }
  }
}

std::string filtrer(const std::vector<std::string_view>& morceaux) {
  FiltreChaines f;
  std::string sortie;
  for (auto m : morceaux) f.Filtrer(m, [&](std::string_view p) { sortie += p; });
  return sortie;
}

TEST(FiltreChaines, RetireApcPmSosMemeCoupesNImporteOu) {
  struct Cas {
    std::string_view entree, sortie;
  };
  const Cas cas[] = {
      {"\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\ok", "ok"},
      {"a\x1b^pm\x1b\\b\x1bXsos\x1b\\c", "abc"},
      {"\x1b]0;titre\x07\x1b[31mx\x1b\\", "\x1b]0;titre\x07\x1b[31mx\x1b\\"},
      // An ESC that does not end the string starts the next sequence.
      {"\x1b_junk\x1b[31mX", "\x1b[31mX"},
      {"\x1b_junk\x1b[;;;;;;;;;;;;;;;;;;;;mX", "\x1b[;;;;;;;;;;;;;;;mX"},
      // ESC ESC: the first is cancelled, and must not join the "y" (or a "[").
      {"\x1b\x1b_x\x1b\\y", "y"},
      {"\x1b\x1b[31m", "\x1b[31m"},
      // A string dropped right after a sequence left open ends that sequence first.
      {"\x1b\x07\x1b_x\x1b\\[1m", "\x1b\x07\x18[1m"},
      {"\x1b(\x1b\x1b^x\x1b\\[1m", "\x1b(\x18[1m"},
      {"\x1b[1\x1bXx\x1b\\;2m", "\x1b[1\x18;2m"},
      {"sans echappement", "sans echappement"},
      // Inside OSC and DCS, ESC + a control byte is closed as a string end
      // first (the emulator overreads on it); the control acts after it.
      {"\x1b]0;a\x1b\x00\\"sv, "\x1b]0;a\x1b\\\x00\\"sv},
      {"\x1bPq\x1b\x01\\"sv, "\x1bPq\x1b\\\x01\\"sv},
      {"\x1b]a\x1b]b\x1b\x7f\\"sv, "\x1b]a\x18\x1b]b\x1b\\\x7f\\"sv},
      {"\x1b]a\x07\x1b\x01\\"sv, "\x1b]a\x07\x1b\x01\\"sv},
      // Any other ESC abandons the string explicitly, whatever follows.
      {"\x1b]a\x1b[31m\x1b\x01"sv, "\x1b]a\x18\x1b[31m\x1b\x01"sv},
      {"\x1b]\x1b_\x1b\x00\\"sv, "\x1b]\x18\x1b\x00\\"sv},
      {"\x1bPq\x1b\x1b[1m"sv, "\x1bPq\x18\x1b[1m"sv},
      // A CSI keeps its first 16 parameters, whatever comes in between.
      {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20m.",
       "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16m."},
      {"\x1b[?1;;;;;;;;;;;;;;\n;;;;;;;;h;;;", "\x1b[?1;;;;;;;;;;;;;;\n;h;;;"},
      {"\x1b[;;;;;;;;;;;;;;;;;;;;\x1b[;;m", "\x1b[;;;;;;;;;;;;;;;\x1b[;;m"},
      {"\x1b[38;2;1;2;3mX\x1b[2c", "\x1b[38;2;1;2;3mX\x1b[2c"},
      // Intermediates after ESC do not hide the sequence that follows.
      {"\x1b( [::::::::::::::::::::m", "\x1b( [:::::::::::::::m"},
      {"\x1b(]a\x1b\x01\\", "\x1b(]a\x1b\\\x01\\"},
      {"\x1b(B\x1b#8ok", "\x1b(B\x1b#8ok"},
      {"\x1b\x07[;;;;;;;;;;;;;;;;;;;;m", "\x1b\x07[;;;;;;;;;;;;;;;m"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(filtrer({c.entree}), c.sortie);
    for (std::size_t i = 0; i <= c.entree.size(); ++i) {
      for (std::size_t j = i; j <= c.entree.size(); ++j) {
        EXPECT_EQ(filtrer({c.entree.substr(0, i), c.entree.substr(i, j - i), c.entree.substr(j)}), c.sortie)
            << testing::PrintToString(c.entree) << " coupé en " << i << ", " << j;
      }
    }
  }
}

// Inputs the fuzzer found, which made the emulator read past its buffer.
TEST(Emulateur, SurvitAuxChainesQueLeFuzzerATrouvees) {
  const std::vector<std::vector<std::string_view>> cas = {
      {"\x1b"sv, "]\x1b\x00\\"sv},
      {"\x1b]0;a\x1b\x0a\\"sv},
      {"\x1bPq\x1b"sv, "\x01\\x"sv},
      {"\x1b[;;;;;;;;;;;;"sv, ";;;;;;;;;m"sv},
      {"\x1b[?1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21h"sv},
      // A repeat before anything was drawn used to loop for ever.
      {"\x1b[b"sv},
      {"\x1b[31\x1f" "b"sv},
      {"\x1b(["sv, "::::::::::::::::::::::m"sv},
      {"\x1b\xff[::::::::::::::::::::::m"sv},
      {"[0\x1b]\x1b_\x1b\x00\\"sv},
      {"\x1bXsos\x1b"sv, "[::::::::::::::::::::::m"sv},
      {"\x1b\x07[::::::::::::::::::::::m"sv},
      {"\x1b\x1b_\x1b\\[::::::::::::::::::::::m"sv},
      {"\x1b\x07\x1b_\x1b\\[::::::::::::::::::::::m"sv},
      {"\x1b[\x1bX\x1b\\::::::::::::::::::::::m"sv},
      {"\x1b"sv, "\x05[::::::::::::::::::::::m"sv},
      // Ill-formed UTF-8 on which libvterm decodes a value read off its stack.
      {"\xFF\xFD"sv, "\xFF\xFD\xEB&"sv},
  };
  for (const auto& morceaux : cas) {
    Emulateur vt(20, 4);
    for (auto m : morceaux) {
      // Exactly sized on the heap, as the reader's chunks are, so that the
      // sanitizer sees a read past them.
      auto tampon = std::make_unique<char[]>(m.size());
      std::copy(m.begin(), m.end(), tampon.get());
      vt.Recevoir(std::string_view(tampon.get(), m.size()));
    }
    vt.Recevoir("fin");
    EXPECT_NE(vt.Ecran().find("fin"), std::string::npos) << vt.Ecran();
  }
}

TEST(Emballer, UnSeulCollageNormaliseSansMarqueurDeFin) {
  struct Cas {
    std::string_view texte, octets;
  };
  const Cas cas[] = {
      {"", ""},
      {"ligne", "\x1b[200~ligne\x1b[201~"},
      {"a\r\nb\rc\n", "\x1b[200~a\nb\rc\n\x1b[201~"},
      {"avant\x1b[201~apr\xC3\xA8s", "\x1b[200~avantapr\xC3\xA8s\x1b[201~"},
      // Removing one marker must not leave another behind.
      {"x\x1b[20\x1b[201~1~\ry", "\x1b[200~x\ry\x1b[201~"},
      {"e\xCC\x81", "\x1b[200~\xC3\xA9\x1b[201~"},  // e + combining acute → é
      {"\xFF", "\x1b[200~\xFF\x1b[201~"},            // not UTF-8: as it came
  };
  for (const auto& c : cas) EXPECT_EQ(Emballer(c.texte), c.octets) << testing::PrintToString(c.texte);
}

}  // namespace
}  // namespace tovani::sessions::detail
