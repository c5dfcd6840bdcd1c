/*
 * Runs two tables of inputs through Compte and CompteEtNumero, printing the failing input with
 * each mismatch, to fix how a folder path or an agent identifier turns into an account name.
 */
#include <gtest/gtest.h>

#include "agents/lecture.h"

namespace tovani::agents {
namespace {

TEST(Compte, DossierDeConfiguration) {
  const std::pair<const char*, const char*> cas[] = {
      {"", "mivo"},
      {"/home/u/.claude", "mivo"},
      {"C:\\Users\\u\\.claude-pro\\", "pro"},
      {"/home/u/.claude-equipe-nord//", "equipe-nord"},
      {".claude-x", "x"},
      {"/srv/profils/travail", "travail"},
      {"/home/u/.claudette", ".claudette"},
      {"/", "mivo"},
  };
  for (auto [dossier, compte] : cas) EXPECT_EQ(Compte(dossier), compte) << dossier;
}

TEST(CompteEtNumero, Identifiants) {
  // The odd rows fix the fallback: a suffix that isn't wholly a number, is empty or overflows
  // stays in the name with number 1, while "+3" is read as 3.
  const std::pair<const char*, std::pair<std::string, std::int64_t>> cas[] = {
      {"tovani-mivo-2", {"mivo", 2}},
      {"tovani-equipe-nord-11", {"equipe-nord", 11}},
      {"ext-1a2b3c4d", {"ext-1a2b3c4d", 1}},
      {"tovani-mivo", {"mivo", 1}},
      {"tovani-pro-+3", {"pro", 3}},
      {"tovani-pro-", {"pro-", 1}},
      {"tovani-pro-99999999999999999999", {"pro-99999999999999999999", 1}},
      {"pro-4", {"pro", 4}},
  };
  for (const auto& [id, attendu] : cas) EXPECT_EQ(CompteEtNumero(id), attendu) << id;
}

}  // namespace
}  // namespace tovani::agents
