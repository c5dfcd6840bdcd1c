// The agent's state from its screen: working, a numbered permission dialog,
// out of tokens, or waiting.
#include <array>
#include <vector>

#include <utf8proc.h>

#include "agents/lecture.h"
#include "agents/texte.h"

namespace tovani::agents {

namespace {

// Sought in the lower-cased screen, so these and the limit marks must be written in lower case.
constexpr std::array marquesTravail{std::string_view{"esc to interrupt"}, std::string_view{"échap pour interrompre"}};
// Sought in the screen as drawn, so case counts: "do you want to" opens no dialog.
constexpr std::array marquesDialogue{std::string_view{"Do you want to"}, std::string_view{"Do you trust"}};
constexpr std::array marquesLimite{std::string_view{"hit your session limit"}, std::string_view{"hit your usage limit"},
                                   std::string_view{"usage limit reached"}};
// A dialog's text is the question line and the few lines above it.
constexpr std::size_t lignesAuDessus = 6;
constexpr std::u32string_view cadre = U" │╭╮╰╯─";
constexpr std::u32string_view margeOption = U" │❯>";

template <std::size_t N>
bool contientUne(std::string_view texte, const std::array<std::string_view, N>& marques) {
  for (auto m : marques) {
    if (texte.find(m) != std::string_view::npos) return true;
  }
  return false;
}

// The views point into ecran, which must outlive them. A final newline gives one more, empty,
// line, and an empty screen gives a single empty line.
std::vector<std::string_view> lignes(std::string_view ecran) {
  std::vector<std::string_view> r;
  for (std::size_t debut = 0;;) {
    const auto fin = ecran.find('\n', debut);
    r.push_back(ecran.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut));
    if (fin == std::string_view::npos) return r;
    debut = fin + 1;
  }
}

bool chiffreDecimal(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

// "❯ 2. Yes, and don't ask again" → {"toujours", "Yes, and don't ask again"}.
std::optional<OptionQuestion> option(std::string_view ligne) {
  const auto s = detail::Rogner(ligne, margeOption);
  if (s.empty()) return std::nullopt;
  const auto chiffre = detail::Lire(s, 0);
  // One digit must be followed directly by the dot, so "12. x" is no option. The size is in bytes
  // because a digit outside ASCII takes several.
  if (!chiffreDecimal(chiffre.valeur) || chiffre.taille >= s.size() || s[chiffre.taille] != '.') {
    return std::nullopt;
  }
  OptionQuestion o;
  o.Libelle = std::string(detail::RognerBlancs(s.substr(chiffre.taille + 1)));
  // The order of these tests matters. "2. No" must give "non", so the label is checked before the
  // digit 2; a first option is "oui" whatever its label; any other keeps its digit as the value.
  if (chiffre.valeur == U'1') {
    o.Valeur = "oui";
  } else if (detail::Minuscules(o.Libelle).starts_with("no")) {
    o.Valeur = "non";
  } else if (chiffre.valeur == U'2') {
    o.Valeur = "toujours";
  } else {
    o.Valeur = std::string(s.substr(0, chiffre.taille));
  }
  return o;
}

// Reads the lowest dialog on the screen: its options are sought from the question line down, its
// text from that line up.
std::optional<Question> dialogue(std::string_view ecran) {
  const auto ls = lignes(ecran);
  // i stays one above the index being tested, so 0 can mean that no line holds a mark.
  std::size_t i = ls.size();
  while (i > 0 && !contientUne(ls[i - 1], marquesDialogue)) --i;
  if (i == 0) return std::nullopt;
  --i;

  std::vector<OptionQuestion> options;
  for (std::size_t j = i; j < ls.size(); ++j) {
    if (auto o = option(ls[j])) options.push_back(std::move(*o));
  }
  // Without a first option this is a sentence on the screen, not a dialog.
  bool premiere = false;
  for (const auto& o : options) premiere = premiere || o.Valeur == "oui";
  if (!premiere) return std::nullopt;

  std::string texte;
  // With the question at index 8, the text starts at index 2. Blank lines and bare frame lines
  // count among the six although they are then dropped.
  for (std::size_t j = i > lignesAuDessus ? i - lignesAuDessus : 0; j <= i; ++j) {
    const auto l = detail::Rogner(ls[j], cadre);
    if (l.empty()) continue;
    if (!texte.empty()) texte += '\n';
    texte += l;
  }
  bool refus = false;
  for (const auto& o : options) refus = refus || o.Valeur == "non";
  // A dialog that offers no refusal gets one, so the user can always say no.
  if (!refus) options.push_back({"non", "Non"});
  // Braced initialisers are evaluated from left to right, so the hash reads the text before it is
  // moved away.
  return Question{hachage(texte), "permission", std::move(texte), std::move(options)};
}

}  // namespace

// The first match wins. Work goes before a dialog, whose text may still be on the screen, and a
// dialog before a limit, since it needs an answer. The dialog gets the original screen because its
// marks and labels depend on case.
EtatLu Etat(std::string_view ecran) {
  const auto bas = detail::Minuscules(ecran);
  if (contientUne(bas, marquesTravail)) return {etats::Travaille, std::nullopt};
  if (auto q = dialogue(ecran)) return {etats::Permission, std::move(q)};
  if (contientUne(bas, marquesLimite)) return {etats::SansJetons, std::nullopt};
  return {etats::Attend, std::nullopt};
}

}  // namespace tovani::agents
