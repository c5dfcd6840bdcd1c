// The account's usage limits, from the JSON that Claude Code gives its status
// line: {"rate_limits": {"five_hour": {...}, "seven_day": {...}}}.
#include <cmath>

#include "agents/lecture.h"

namespace tovani::agents {

namespace {

// Above this a "resets_at" number counts milliseconds, not seconds.
constexpr std::int64_t seuilMillisecondes = 1'000'000'000'000;
constexpr double horsEchelle = 1e15;
// The system clock counts nanoseconds in 64 bits: about 292 years around 1970.
constexpr std::int64_t limiteSecondes = 9'000'000'000;

// Both limits are excluded: 9e9 seconds make 9e18 nanoseconds, close under the 64-bit maximum of
// about 9.22e18, so the conversion to the clock's count cannot overflow.
std::optional<Date> depuisEpoque(std::int64_t secondes) {
  if (secondes <= -limiteSecondes || secondes >= limiteSecondes) return std::nullopt;
  return Date(Date::Horloge::time_point(std::chrono::seconds(secondes)));
}

std::optional<std::int64_t> pourcentage(const json::Noeud& fenetre) {
  const auto n = fenetre.Membre("used_percentage");
  if (!n.EstNombre()) return std::nullopt;
  const auto x = n.Flottant();
  // A percentage beyond any integer is no percentage.
  if (!x || !(std::fabs(*x) < horsEchelle)) return std::nullopt;
  // Halves round up: 42.5 gives 43 and 81.49 gives 81. The negated test above also refuses NaN, so
  // the cast only meets values that fit.
  return static_cast<std::int64_t>(std::floor(*x + 0.5));
}

std::optional<Date> reprise(const json::Noeud& fenetre) {
  const auto n = fenetre.Membre("resets_at");
  if (!n.Existe() || n.EstNul()) return std::nullopt;
  if (n.EstNombre()) {
    // Only large positive numbers are scaled: 1797811305999 becomes 1797811305, its milliseconds
    // cut off, while -99999999999999 stays in seconds and is refused by depuisEpoque.
    if (auto e = n.Entier()) return depuisEpoque(*e > seuilMillisecondes ? *e / 1000 : *e);
    auto x = n.Flottant();
    if (x && *x > static_cast<double>(seuilMillisecondes)) *x /= 1000;
    // Bounded before the cast, since converting a double outside the integer's range is undefined;
    // 1e300 divided by 1000 still stops here.
    if (!x || !(std::fabs(*x) < static_cast<double>(limiteSecondes))) return std::nullopt;
    return depuisEpoque(static_cast<std::int64_t>(*x));
  }
  if (!n.EstTexte()) return std::nullopt;
  auto d = Date::Lire(n.Texte());
  if (!d) return std::nullopt;
  return *d;
}

}  // namespace

std::optional<tovani::Jetons> Jetons(std::string_view texte) {
  auto doc = json::Document::Lire(texte);
  if (!doc) return std::nullopt;
  const auto limites = doc->Racine().Membre("rate_limits");
  if (!limites.Existe()) return std::nullopt;
  const auto cinqHeures = limites.Membre("five_hour");
  const auto semaine = limites.Membre("seven_day");
  const auto cinq = pourcentage(cinqHeures);
  const auto sept = pourcentage(semaine);
  // One percentage is enough; a window with only a reset time counts for nothing.
  if (!cinq && !sept) return std::nullopt;

  tovani::Jetons j;
  j.UtilisePct = std::max(cinq.value_or(0), sept.value_or(0));
  j.CinqHeuresPct = cinq;
  j.SemainePct = sept;
  j.RepriseCinq = reprise(cinqHeures);
  j.RepriseSemaine = reprise(semaine);
  // The reset time follows the fuller window, a missing percentage counting as 0: 17 and 81 take
  // the week's, a tie the five-hour one.
  j.Reprise = cinq.value_or(0) < sept.value_or(0) ? j.RepriseSemaine : j.RepriseCinq;
  return j;
}

bool memesJetons(const std::optional<tovani::Jetons>& a, const std::optional<tovani::Jetons>& b) {
  return json::Encoder(a) == json::Encoder(b);
}

}  // namespace tovani::agents
