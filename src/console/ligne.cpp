/*
 * Joins arguments into one Windows command line, quoting them so that the C runtime splits it back
 * into the same arguments.
 */
#include "console/console.h"

namespace tovani::console {

namespace {

void citer(std::string& sortie, const std::string& e) {
  // Without the quotes an empty argument would vanish from the line.
  if (e.empty()) {
    sortie += "\"\"";
    return;
  }
  const bool blanc = e.find_first_of(" \t") != std::string::npos;
  const bool special = e.find_first_of("\"\\") != std::string::npos;
  if (!blanc && !special) {
    sortie += e;
    return;
  }
  if (!special) {
    sortie += '"';
    sortie += e;
    sortie += '"';
    return;
  }
  if (blanc) sortie += '"';
  // For two backslashes and a quote, three more are added to the two already written: five, then
  // the quote.
  std::size_t barres = 0;  // backslashes just written
  for (char c : e) {
    if (c == '\\') {
      ++barres;
    } else {
      // Backslashes before a quote are doubled, then the quote is escaped.
      if (c == '"') sortie.append(barres + 1, '\\');
      barres = 0;
    }
    sortie += c;
  }
  if (blanc) {
    // Doubled so that the last backslash does not escape the closing quote.
    sortie.append(barres, '\\');
    sortie += '"';
  }
}

}  // namespace

std::string LigneDeCommande(const std::vector<std::string>& elements) {
  std::string ligne;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) ligne += ' ';
    citer(ligne, elements[i]);
  }
  return ligne;
}

}  // namespace tovani::console
