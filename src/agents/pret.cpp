// Whether a freshly started Claude Code shows its prompt, and what its input
// box holds.
#include <array>
#include <vector>

#include "agents/lecture.h"
#include "agents/texte.h"

namespace tovani::agents {

namespace {

// Older versions showed the first marks; today's show one of the mode footers
// ("auto mode on", "manual mode on"...) under the input line.
constexpr std::array marquesPret{
    std::string_view{"? for shortcuts"},  std::string_view{"│ >"},           std::string_view{"> Try"},
    std::string_view{"bypass permissions"}, std::string_view{"auto mode"},     std::string_view{"manual mode on"},
    std::string_view{"accept edits on"},  std::string_view{"plan mode on"},
};

constexpr std::string_view trait = "─";
constexpr std::size_t traitsRegle = 20;  // a shorter run of "─" is drawing, not the input box's rule
constexpr std::string_view marqueSaisie = "❯";
constexpr std::u32string_view blancsSaisie = U" \u00A0\n";
constexpr std::string_view retraitSuite = "  ";  // the input's further lines are indented

bool regle(std::string_view ligne) {
  ligne = detail::Rogner(ligne, U" ");
  if (ligne.size() < traitsRegle * trait.size() || ligne.size() % trait.size() != 0) return false;
  for (std::size_t i = 0; i < ligne.size(); i += trait.size()) {
    if (ligne.substr(i, trait.size()) != trait) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> Saisie(std::string_view ecran) {
  std::vector<std::string_view> lignes;
  for (std::size_t debut = 0; debut < ecran.size();) {
    const auto fin = ecran.find('\n', debut);
    lignes.push_back(ecran.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut));
    if (fin == std::string_view::npos) break;
    debut = fin + 1;
  }
  std::optional<std::size_t> bas, haut;
  for (std::size_t i = lignes.size(); i-- > 0;) {
    if (!regle(lignes[i])) continue;
    if (!bas) {
      bas = i;
    } else {
      haut = i;
      break;
    }
  }
  if (!haut || *bas - *haut < 2 || !lignes[*haut + 1].starts_with(marqueSaisie)) return std::nullopt;
  std::string texte;
  for (std::size_t i = *haut + 1; i < *bas; ++i) {
    auto l = lignes[i];
    if (i == *haut + 1) {
      l.remove_prefix(marqueSaisie.size());
      if (l.starts_with("\u00A0")) l.remove_prefix(std::string_view("\u00A0").size());
      else if (l.starts_with(' ')) l.remove_prefix(1);
    } else {
      texte += '\n';
      if (l.starts_with(retraitSuite)) l.remove_prefix(retraitSuite.size());
    }
    texte += l;
  }
  return std::string(detail::Rogner(texte, blancsSaisie));
}

bool Pret(std::string_view ecran) {
  for (auto m : marquesPret) {
    if (ecran.find(m) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace tovani::agents
