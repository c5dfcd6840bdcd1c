// Finding a session's transcript: Claude Code files it under
// projects/<mangled working folder>/<session>.jsonl of some profile, and the
// same session may have been copied to several profiles when it moved between
// accounts; the copy written last is the live one.
#include <algorithm>

#include "conversations/conversations.h"

namespace tovani::conversations {

namespace {

// The identifier comes from hook payloads: anything that could step out of
// the projects folders, or cut the name short, names no transcript.
constexpr std::string_view interditDansSession{"/\\\0", 3};
constexpr std::string_view extensionJournal = ".jsonl";

std::vector<fs::path> entrees(const fs::path& dossier) {
  std::vector<fs::path> r;
  std::error_code ec;
  fs::directory_iterator it(dossier, ec);
  if (ec) return r;
  for (; it != fs::directory_iterator(); it.increment(ec)) r.push_back(it->path());
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

fs::path Journal(std::string_view session, const fs::path& racine) {
  if (session.empty() || session.find_first_of(interditDansSession) != std::string_view::npos) return {};
  const auto nom = std::string(session) + std::string(extensionJournal);
  fs::path meilleur;
  fs::file_time_type plusRecent{};
  for (const auto& profil : Profils(racine)) {
    for (const auto& projet : entrees(profil / "projects")) {
      const auto candidat = projet / nom;
      std::error_code ec;
      if (!fs::is_regular_file(candidat, ec)) continue;
      const auto quand = fs::last_write_time(candidat, ec);
      if (ec) continue;
      // Strictly newer only: on equal times the first one found stays.
      if (meilleur.empty() || quand > plusRecent) meilleur = candidat, plusRecent = quand;
    }
  }
  return meilleur;
}

}  // namespace tovani::conversations
