/*
 * Checks what the injector is asked to do for given JSON events, without a real display. The
 * translation tests pass events through Decoder and a Traducteur into Enregistreur, which writes
 * each call as a short string: "b1+" is button 1 pressed, "ffe3-" a keysym released, "c61" a
 * character. The queue test goes through Entrees and its thread instead, with Lent holding the
 * first call until the test opens it. That makes the queue's contents predictable while events are
 * still arriving.
 */
#include <atomic>
#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entrees/entrees.h"

namespace tovani::entrees {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The desktop as a list of what it was asked.
class Enregistreur final : public Injecteur {
 public:
  Rectangle ecran{0, 0, 1920, 1080};
  std::pair<int, int> position{100, 100};
  std::vector<std::string> appels;
  std::optional<Rectangle> Ecran() override { return ecran; }
  std::optional<std::pair<int, int>> Position() override { return position; }
  void Placer(int x, int y) override {
    // The pointer really moves, so a later relative move starts from here.
    position = {x, y};
    appels.push_back(fmt::format("placer {} {}", x, y));
  }
  void Bouton(int b, bool bas) override { appels.push_back(fmt::format("b{}{}", b, bas ? '+' : '-')); }
  void Touche(std::uint32_t k, bool bas) override { appels.push_back(fmt::format("{:x}{}", k, bas ? '+' : '-')); }
  void Caractere(char32_t c) override { appels.push_back(fmt::format("c{:x}", static_cast<std::uint32_t>(c))); }
};

// A new Traducteur each time means no scroll remainder passes from one call to the next. The
// recorder is emptied for reuse but keeps its pointer position.
std::vector<std::string> appliquer(Enregistreur& r, const std::vector<std::string>& evenements) {
  Traducteur t(r);
  for (const auto& e : evenements) {
    if (auto d = Decoder(e)) t.Appliquer(*d);
  }
  auto a = std::move(r.appels);
  r.appels.clear();
  return a;
}

TEST(Traduction, ChaqueEvenement) {
  struct Cas {
    std::vector<std::string> evenements;
    std::vector<std::string> appels;
  };
  // A case's events share one translator and one recorder whose pointer starts at 100, 100. Hence
  // dx 10000 stops at 1919, the last column, and dy -2.9 is cut to -2, giving 98.
  const std::vector<Cas> cas = {
      {{R"({"t":"pos","x":0.5,"y":0.5})"}, {"placer 960 540"}},
      {{R"({"t":"dep","dx":10000,"dy":-2.9})"}, {"placer 1919 98"}},
      {{R"({"t":"dep","dx":2.9,"dy":-10000})"}, {"placer 102 0"}},
      {{R"({"t":"bouton","b":"x","bas":true})", R"({"t":"bouton","b":"d","bas":true})", R"({"t":"bouton","b":"m"})"},
       {"b1+", "b3+", "b2-"}},
      // The zoom acts when the pinch ends, beyond 5 % either way.
      {{R"({"t":"zoom","phase":"fin","echelle":1.03})", R"({"t":"zoom","echelle":1.5})",
        R"({"t":"zoom","phase":"fin","echelle":1.2})", R"({"t":"zoom","phase":"fin","echelle":0.8})"},
       {"ffe3+", "ffab+", "ffab-", "ffe3-", "ffe3+", "ffad+", "ffad-", "ffe3-"}},
      {{R"({"t":"geste","nom":"bureau"})"}, {"ffeb+", "64+", "64-", "ffeb-"}},
      {{R"({"t":"geste","nom":"missionControl"})", R"({"t":"geste","nom":"exposeApp"})"},
       {"ffeb+", "ffeb-", "ffeb+", "ffeb-"}},
      {{R"({"t":"geste","nom":"bureauSuivant"})"}, {"ffe3+", "ffe9+", "ff53+", "ff53-", "ffe9-", "ffe3-"}},
      {{R"({"t":"geste","nom":"bureauPrecedent"})", R"({"t":"geste","nom":"autre"})"},
       {"ffe3+", "ffe9+", "ff51+", "ff51-", "ffe9-", "ffe3-"}},
      {{R"({"t":"touche","code":"a","mod":["cmd","inconnu"]})"}, {"ffe3+", "61+", "61-", "ffe3-"}},
      {{R"({"t":"touche","code":"A","mod":["shift","alt"]})"}, {"ffe1+", "ffe9+", "61+", "61-", "ffe9-", "ffe1-"}},
      {{R"({"t":"touche","code":"Return"})", R"({"t":"touche","code":"Delete"})", R"({"t":"touche","code":"F12"})",
        R"({"t":"touche","code":"7"})"},
       {"ff0d+", "ff0d-", "ff08+", "ff08-", "ffc9+", "ffc9-", "37+", "37-"}},
      {{R"({"t":"touche","code":"é"})", R"({"t":"touche","code":"é","mod":["shift"]})",
        R"({"t":"touche","code":"F13"})", R"({"t":"touche","code":"return"})", R"({"t":"touche","code":"ab"})"},
       {"ce9"}},
      // One character per code point, the emoji included.
      {{R"({"t":"texte","s":"aé😀"})"}, {"c61", "ce9", "c1f600"}},
      {{R"({"t":"inconnu"})", "pas du JSON", "[1,2]", R"({"t":"pos","x":"texte"})"}, {}},
  };
  for (const auto& c : cas) {
    Enregistreur r;
    EXPECT_THAT(appliquer(r, c.evenements), ElementsAreArray(c.appels)) << c.evenements.front();
  }
  // Two monitors side by side: the middle of their union.
  Enregistreur deux;
  deux.ecran = {0, 0, 3840, 1080};
  EXPECT_THAT(appliquer(deux, {R"({"t":"pos","x":0.5,"y":0.5})"}), ElementsAre("placer 1920 540"));
  // A text longer than a phone types at once is dropped whole.
  auto texte = [](std::size_t n) {
    std::string s;
    // "é" takes two bytes, so a limit counted in bytes would already refuse the text at half the
    // length.
    for (std::size_t i = 0; i < n; ++i) s += "é";
    return R"({"t":"texte","s":")" + s + R"("})";
  };
  EXPECT_EQ(appliquer(deux, {texte(limiteTexte)}).size(), limiteTexte);
  EXPECT_THAT(appliquer(deux, {texte(limiteTexte + 1)}), IsEmpty());
}

TEST(Traduction, LesFractionsDeDefilementSAccumulent) {
  Enregistreur r;
  Traducteur t(r);
  auto defile = [&](double dx, double dy, const char* phase = "") {
    // Decoder's result is dereferenced unchecked, so the formatted text has to be valid JSON;
    // doubled braces are fmt's way to print one.
    t.Appliquer(*Decoder(fmt::format(R"({{"t":"defile","dx":{},"dy":{},"phase":"{}"}})", dx, dy, phase)));
  };
  // 0.2 × 3 per event: five give 3 units, 200 give one click (120 units).
  for (int i = 0; i < 199; ++i) defile(0, 0.2);
  // 199 × 0.6 is 119.4: 119 whole units, one short of a click.
  EXPECT_THAT(r.appels, IsEmpty());
  defile(0, 0.2);
  EXPECT_THAT(r.appels, ElementsAre("b4+", "b4-"));
  r.appels.clear();
  // Counted, this would be 3000 units, or 25 clicks.
  defile(0, -1000, "fin");  // the end of the gesture sends nothing
  EXPECT_THAT(r.appels, IsEmpty());
  // Downwards and sideways: vertical first; a positive dx is the left wheel.
  defile(40, -85);
  // Vertically, -85 × 3 is -255 units: two clicks of button 5, with -15 left over. Horizontally,
  // 40 × 3 is 120, turned to -120: one click of button 6.
  EXPECT_THAT(r.appels, ElementsAre("b5+", "b5-", "b5+", "b5-", "b6+", "b6-"));
  r.appels.clear();
  defile(-40, 0);
  EXPECT_THAT(r.appels, ElementsAre("b7+", "b7-"));
}

// An injector that takes its time, for the queue.
class Lent final : public Injecteur {
 public:
  // pris tells the test that a call has arrived, and libre lets the calls through. Both are atomic
  // because the test and the injecting thread share them.
  std::atomic<bool> libre{false}, pris{false};
  std::mutex mu;
  std::vector<std::string> appels;
  // Large enough that the merged move is not clamped at an edge.
  std::optional<Rectangle> Ecran() override { return Rectangle{0, 0, 100000, 100000}; }
  // Fixed at the origin, so a relative move's target is the sum of its deltas.
  std::optional<std::pair<int, int>> Position() override { return std::pair{0, 0}; }
  void Placer(int x, int y) override { noter(fmt::format("placer {} {}", x, y)); }
  void Bouton(int b, bool bas) override { noter(fmt::format("b{}{}", b, bas ? '+' : '-')); }
  void Touche(std::uint32_t k, bool bas) override { noter(fmt::format("{:x}{}", k, bas ? '+' : '-')); }
  void Caractere(char32_t c) override { noter(fmt::format("c{:x}", static_cast<std::uint32_t>(c))); }
  void noter(std::string s) {
    // Set before the spin, or the test would wait for pris while this call waited for libre.
    pris = true;
    while (!libre) std::this_thread::yield();
    // Taken only after the spin, so the lock is not held while the desktop is stuck.
    std::lock_guard v(mu);
    appels.push_back(std::move(s));
  }
};

TEST(File, DansLOrdreSansAttendreEtBornee) {
  auto injecteur = std::make_unique<Lent>();
  // Ownership moves into Entrees below, so this reference is valid only while e lives. The calls
  // are therefore copied out before the block ends.
  Lent& l = *injecteur;
  // Declared outside the block to outlive e, whose thread increments it through Injecte.
  std::atomic<int> faits{0};
  std::vector<std::string> appels;
  {
    Entrees e(std::move(injecteur));
    // Set before the first event because the thread reads Injecte without a lock.
    e.Injecte = [&](Entrees::Montre::time_point) { ++faits; };
    // The desktop is stuck: the phone's events still return at once.
    e.Appliquer(R"({"t":"bouton","b":"g","bas":true})");
    while (!l.pris) std::this_thread::yield();
    // The press has already left the queue, so these fifty moves wait behind it and merge into one
    // entry of dx 50, dy 100.
    for (int i = 0; i < 50; ++i) e.Appliquer(R"({"t":"dep","dx":1,"dy":2})");
    e.Appliquer(R"({"t":"pos","x":0.1,"y":0.1})");
    e.Appliquer(R"({"t":"pos","x":0.2,"y":0.2})");
    e.Appliquer(R"({"t":"bouton","b":"g","bas":false})");
    for (std::size_t i = 0; i < 2 * limiteFile; ++i) e.Appliquer(R"({"t":"texte","s":"x"})");
    // The press is being injected; the moves wait as one, then the release
    // and as many characters as the queue has room for.
    EXPECT_EQ(e.Perdus(), limiteFile + 3);
    l.libre = true;
    while (faits < static_cast<int>(limiteFile) + 1) std::this_thread::yield();
    // All 513 injections are counted by now: the press, then the 512 queued entries.
    std::lock_guard v(l.mu);
    appels = l.appels;
  }
  // Stops the test here if calls are missing, since the lines below index the first four.
  ASSERT_GE(appels.size(), 4u);
  EXPECT_EQ(appels[0], "b1+");
  EXPECT_EQ(appels[1], "placer 50 100");
  // 0.2 × 100000: the second position replaced the first, which never reached the injector.
  EXPECT_EQ(appels[2], "placer 20000 20000");
  EXPECT_EQ(appels[3], "b1-");
  // Four calls for pointer and button, then one for each of the 509 characters that found room.
  EXPECT_EQ(appels.size(), 4u + limiteFile - 3);
}

}  // namespace
}  // namespace tovani::entrees
