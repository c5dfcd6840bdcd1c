// Appended bytes cut into lines. A line may arrive in several pieces: only its
// line feed lets it through, so its messages come once, whole.
#include "conversations/interne.h"

namespace tovani::conversations::detail {

void Flux::Ajouter(std::string_view octets, std::vector<MessageChat>& sortie, std::size_t apres) {
  // What may be read from a line's start: the bytes after it in the piece too.
  const auto lisibles = [&](std::size_t debut) { return octets.size() - debut + apres; };
  std::size_t debut = 0;
  if (!reste_.empty()) {
    const auto fin = octets.find('\n');
    if (fin == std::string_view::npos) {
      reste_.append(octets);
      return;
    }
    reste_.append(octets.substr(0, fin));
    analyserLigne(reste_, outils_, todo_, sortie);
    reste_.clear();
    debut = fin + 1;
  }
  // The pieces in between are read in place, never copied, and each byte is
  // looked at once to find both a line's end and whether it needs care.
  for (Apercu apercu; ; apercu = {}) {
    const auto fin = finDeLigne(octets, debut, apercu);
    if (fin == std::string_view::npos) break;
    analyserLigne(octets.substr(debut, fin - debut), lisibles(debut), apercu, outils_, todo_, sortie);
    debut = fin + 1;
  }
  reste_.assign(octets.substr(debut));
}

void Flux::Recommencer() {
  reste_.clear();
  outils_ = {};
}

}  // namespace tovani::conversations::detail
