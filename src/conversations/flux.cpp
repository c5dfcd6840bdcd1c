// Appended bytes cut into lines. A line may arrive in several pieces: only its
// line feed lets it through, so its messages come once, whole.
#include "conversations/interne.h"

namespace tovani::conversations::detail {

void Flux::Ajouter(std::string_view octets, std::vector<MessageChat>& sortie, std::size_t apres) {
  auto fin = octets.find('\n');
  if (fin == std::string_view::npos) {
    reste_.append(octets);
    return;
  }
  // What may be read from a line's start: the bytes after it in the piece too.
  const auto lisibles = [&](std::size_t debut) { return octets.size() - debut + apres; };
  if (reste_.empty()) {
    analyserLigne(octets.substr(0, fin), lisibles(0), outils_, todo_, sortie);
  } else {
    reste_.append(octets.substr(0, fin));
    analyserLigne(reste_, outils_, todo_, sortie);
  }
  // The pieces in between are read in place, never copied.
  for (std::size_t debut = fin + 1; (fin = octets.find('\n', debut)) != std::string_view::npos; debut = fin + 1) {
    analyserLigne(octets.substr(debut, fin - debut), lisibles(debut), outils_, todo_, sortie);
  }
  reste_.assign(octets.substr(octets.rfind('\n') + 1));
}

void Flux::Recommencer() {
  reste_.clear();
  outils_ = {};
}

}  // namespace tovani::conversations::detail
