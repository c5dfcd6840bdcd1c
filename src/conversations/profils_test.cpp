/*
 * Tests which folders count as Claude profiles, which transcript Journal picks when several hold
 * the same session, and which working folder DossierConversation reads from one. The fixture
 * builds a temporary home folder and points HOME at it, so systeme::Maison() and the maison path
 * are expected to lead to the same place. HOME belongs to the whole process: TearDown puts the
 * saved value back before the next test.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conversations/conversations.h"
#include "conversations/essai_test.h"
#include "systeme/systeme.h"

namespace tovani::conversations {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view session = "0e9a33dd-f23e-4c3b-a124-9ed56f09ab45";

// A throw-away home folder holding Claude profiles.
class Maison : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the pointer from getenv may stop being valid once setenv
    // replaces the variable.
    if (const char* h = std::getenv("HOME")) ancienne_ = h;
    maison = fs::temp_directory_path() / ("tovani-maison-" + systeme::Hex(8));
    fs::create_directories(maison);
    ::setenv("HOME", maison.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", ancienne_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(maison, ec);
  }
  fs::path Transcript(std::string_view profil, std::string_view projet, std::string_view contenu = "{}\n") {
    const auto dossier = maison / profil / "projects" / projet;
    fs::create_directories(dossier);
    const auto chemin = dossier / (std::string(session) + ".jsonl");
    std::ofstream(chemin, std::ios::binary) << contenu;
    return chemin;
  }
  // Dates are set by hand because files written in quick succession can end up with the same or
  // nearly the same time.
  static void Dater(const fs::path& p, std::chrono::seconds ilYa) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - ilYa);
  }

  fs::path maison;

 private:
  std::string ancienne_;
};

TEST_F(Maison, ProfilsTriesParNom) {
  // The near misses: .claudette lacks the dash after .claude, and claude lacks the leading dot.
  for (auto nom : {".claude-pro", ".claude", ".claude-pro.retire-20261220", ".claude-perso.lock", ".claudette", "claude",
                   ".config"}) {
    fs::create_directories(maison / nom);
  }
  std::ofstream(maison / ".claude-fichier") << "pas un dossier";
  EXPECT_THAT(Profils(systeme::Maison()),
              ElementsAre(maison / ".claude", maison / ".claude-perso.lock", maison / ".claude-pro",
                          maison / ".claude-pro.retire-20261220"));
  EXPECT_THAT(Profils(maison / "absent"), IsEmpty());
}

TEST_F(Maison, JournalLePlusRecentParmiLesProfils) {
  const auto ancien = Transcript(".claude", "-home-u-proj");
  const auto recent = Transcript(".claude-pro", "-home-u-proj");
  const auto autre = Transcript(".claude-pro", "-home-u-autre");
  Dater(ancien, std::chrono::hours(2));
  Dater(recent, std::chrono::minutes(1));
  Dater(autre, std::chrono::hours(1));
  EXPECT_EQ(Journal(session, systeme::Maison()), recent);
  Dater(ancien, std::chrono::seconds(0));
  EXPECT_EQ(Journal(session, maison), ancien);
}

TEST_F(Maison, JournalAEgaliteLePremierTrouve) {
  const auto premier = Transcript(".claude", "-home-u-proj");
  const auto second = Transcript(".claude-pro", "-home-u-proj");
  fs::last_write_time(second, fs::last_write_time(premier));
  EXPECT_EQ(Journal(session, maison), premier);
}

TEST_F(Maison, JournalRefuseLesIdentifiantsQuiSortentDesProjets) {
  Transcript(".claude", "-home-u-proj");
  // What "../../../secret" would reach from a project folder.
  std::ofstream(maison / "secret.jsonl") << "{}\n";
  // Makes "a/b" name a real file, so an empty answer for it is a refusal and not just a missing
  // file.
  fs::create_directories(maison / ".claude" / "projects" / "-home-u-proj" / "a");
  std::ofstream(maison / ".claude" / "projects" / "-home-u-proj" / "a" / "b.jsonl") << "{}\n";
  // The last identifier hides an x behind a NUL: read as a C string it would look like the session
  // itself, though the string is longer.
  for (const std::string& id : std::vector<std::string>{"", "../../../secret", "a/b", "a\\b", "..\\..\\..\\secret", std::string(session) + '\0' + "x"}) {
    EXPECT_EQ(Journal(id, maison), fs::path()) << id;
  }
  EXPECT_EQ(Journal("inconnue", maison), fs::path());
}

TEST_F(Maison, DossierDeLaConversation) {
  struct Cas {
    std::string contenu, attendu;
  };
  // In the first case the search passes over a line without a usable cwd, an empty cwd and text
  // that is not JSON, then stops at /home/u/proj, before /ailleurs. In the last, 200,000 blanks
  // put the cwd beyond the part of the file that is searched, so the answer is empty.
  const Cas cas[] = {
      {essai::Joindre({essai::ligneInstantane, R"({"type":"user","cwd":""})", "pas du json",
                       R"({"type":"user","cwd":"/home/u/proj"})", R"({"cwd":"/ailleurs"})"}),
       "/home/u/proj"},
      {R"({"cwd":"/home/u/sans-fin-de-ligne"})", "/home/u/sans-fin-de-ligne"},
      {essai::Joindre({essai::ligneInstantane}), ""},
      {std::string(200000, ' ') + "\n" + R"({"cwd":"/trop/loin"})" + "\n", ""},
  };
  for (const auto& c : cas) {
    const auto chemin = Transcript(".claude", "-home-u-proj", c.contenu);
    EXPECT_EQ(DossierConversation(chemin), c.attendu) << c.contenu.substr(0, 60);
  }
  EXPECT_EQ(DossierConversation(maison / "absent.jsonl"), "");
}

}  // namespace
}  // namespace tovani::conversations
