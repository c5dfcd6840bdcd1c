// The working folder of a conversation, as Claude Code records it in the
// "cwd" member of its first lines.
#include <fstream>

#include "conversations/conversations.h"
#include "modeles/json.h"

namespace tovani::conversations {

namespace {
constexpr std::size_t octetsLus = 200000;  // the folder shows in the first lines
}  // namespace

std::string DossierConversation(const fs::path& journal) {
  std::ifstream fichier(journal, std::ios::binary);
  if (!fichier) return {};
  std::string debut(octetsLus, '\0');
  fichier.read(debut.data(), static_cast<std::streamsize>(debut.size()));
  if (fichier.bad()) return {};
  debut.resize(static_cast<std::size_t>(fichier.gcount()));
  for (std::size_t i = 0; i <= debut.size();) {
    auto fin = debut.find('\n', i);
    if (fin == std::string::npos) fin = debut.size();
    if (auto ligne = json::Document::Lire(std::string_view(debut).substr(i, fin - i))) {
      if (auto cwd = ligne->Racine().Membre("cwd"); cwd.EstTexte()) {
        if (auto dossier = cwd.Texte(); !dossier.empty()) return dossier;
      }
    }
    i = fin + 1;
  }
  return {};
}

}  // namespace tovani::conversations
