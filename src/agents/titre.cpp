// The task and progress an agent writes in its terminal title.
#include <fstream>
#include <limits>
#include <vector>

#include "agents/lecture.h"
#include "agents/texte.h"

namespace tovani::agents {

namespace {

constexpr std::string_view separateur = " \u00B7 ";  // " · "
constexpr std::int64_t cent = 100;

// Returns at least one part, even for an empty text, so callers may use front() unchecked. The
// parts are views into s.
std::vector<std::string_view> decouper(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> r;
  for (std::size_t debut = 0;;) {
    const auto fin = s.find(sep, debut);
    if (fin == std::string_view::npos) {
      r.push_back(s.substr(debut));
      return r;
    }
    r.push_back(s.substr(debut, fin - debut));
    debut = fin + sep.size();
  }
}

// "3/4" → 75; none when the part is not a count.
std::optional<std::int64_t> avancement(std::string_view partie) {
  const auto morceaux = decouper(partie, "/");
  if (morceaux.size() != 2) return std::nullopt;
  const auto fait = detail::Entier(morceaux[0]);
  const auto total = detail::Entier(morceaux[1]);
  if (!fait || !total || *total < 1) return std::nullopt;
  std::int64_t produit = 0;
  // A count too large to multiply by 100 is no progress at all, and its text stays in the task.
  if (__builtin_mul_overflow(*fait, cent, &produit)) return std::nullopt;
  // Integer division drops the fraction: 1/3 gives 100 / 3 = 33.
  return produit / *total;
}

}  // namespace

Titre LireTitre(std::string_view titre, std::string_view compte) {
  auto parties = decouper(titre, separateur);
  // Only a first part equal to the whole account name goes. A title of just that name leaves
  // parties empty, hence no task.
  if (parties.front() == compte) parties.erase(parties.begin());
  Titre r;
  // A count needs some part before it: "mivo · 2/3" for mivo is down to one part here, so "2/3"
  // becomes the task.
  if (parties.size() > 1) {
    if (auto a = avancement(parties.back())) {
      r.Avancement = a;
      parties.pop_back();
    }
  }
  std::string tache;
  for (std::size_t i = 0; i < parties.size(); ++i) {
    if (i > 0) tache += separateur;
    tache += parties[i];
  }
  // Trimming only decides whether there is a task; the stored text keeps its outer blanks.
  if (!detail::RognerBlancs(tache).empty()) r.Tache = std::move(tache);
  return r;
}

Titre TitreOnglet(std::string_view compte, const std::filesystem::path& maison) {
  const auto chemin = maison / "Developer" / "_coordination" / "titres" / std::string(compte);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(chemin, ec)) return {};
  std::ifstream f(chemin, std::ios::binary);
  std::string ligne;
  if (!f || !std::getline(f, ligne)) return {};
  // Trimming first lets the account name match after leading spaces and the count parse before a
  // trailing "\r".
  return LireTitre(detail::RognerBlancs(ligne), compte);
}

}  // namespace tovani::agents
