/*
 * Checks Sequence against a table of names, each tried in normal and in application cursor mode.
 * Only the four arrows expect different bytes between the two.
 */
#include <gtest/gtest.h>

#include "sessions/sessions.h"

namespace tovani::sessions {
namespace {

TEST(Sequence, TableDesTouchesEtCaractereSeul) {
  struct Cas {
    std::string_view nom;
    std::optional<std::string> normale, application;
  };
  // The refused names cover wrong case, two characters, an unlisted key, an empty name, a
  // truncated character, and a letter with a combining accent, which is one glyph but two code
  // points.
  const Cas cas[] = {
      {"Up", "\x1b[A", "\x1bOA"},
      {"Down", "\x1b[B", "\x1bOB"},
      {"Right", "\x1b[C", "\x1bOC"},
      {"Left", "\x1b[D", "\x1bOD"},
      {"BTab", "\x1b[Z", "\x1b[Z"},
      {"C-c", "\x03", "\x03"},
      {"Tab", "\t", "\t"},
      {"Enter", "\r", "\r"},
      {"BSpace", "\x7f", "\x7f"},
      {"Escape", "\x1b", "\x1b"},
      {"é", "\xC3\xA9", "\xC3\xA9"},
      {"1", "1", "1"},
      {"😀", "😀", "😀"},
      {"enter", std::nullopt, std::nullopt},
      {"ab", std::nullopt, std::nullopt},
      {"F1", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"\xC3", std::nullopt, std::nullopt},
      {"e\xCC\x81", std::nullopt, std::nullopt},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(Sequence(c.nom, false), c.normale) << c.nom;
    EXPECT_EQ(Sequence(c.nom, true), c.application) << c.nom;
  }
}

}  // namespace
}  // namespace tovani::sessions
