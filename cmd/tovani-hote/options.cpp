/*
 * Parses the command line and writes the usage text from one table of definitions. AnalyserOptions
 * looks each name up there and stores the value through the row's member pointer, stopping at the
 * first error or help request. A new option therefore needs a field in Options and a row in the
 * table.
 */
#include "options.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace tovani::hote_cmd {

namespace {

enum class Genre { Booleen, Entier };

// One below the highest port, 65535, so that port + 1 still fits.
constexpr int portMax = 65534;

// The genre says which member pointer is set; the other is null, and the parser follows the chosen
// one without checking.
struct Definition {
  std::string_view nom;
  Genre genre;
  // Text for the usage only: the values really used by default are the initialisers in Options,
  // and the two must agree.
  std::string_view defaut;
  std::string_view aide;
  bool Options::*drapeau;
  int Options::*entier;
};

constexpr std::array<Definition, 5> definitions{{
    {"console", Genre::Booleen, "false", "sans icône, journal dans la console", &Options::console, nullptr},
    {"port", Genre::Entier, "0", "port TLS (47800 par défaut)", nullptr, &Options::port},
    {"sans-bonjour", Genre::Booleen, "false", "ne pas s'annoncer sur le réseau local (tests)", &Options::sansBonjour,
     nullptr},
    {"premier", Genre::Booleen, "false", "premier lancement après l'installation (ouvre Tovani Terminal)",
     &Options::premier, nullptr},
    {"desinstaller", Genre::Booleen, "false",
     "retire le démarrage avec Windows, le raccourci et le PATH (les données restent)", &Options::desinstaller,
     nullptr},
}};

const Definition* trouver(std::string_view nom) {
  for (const auto& d : definitions) {
    if (d.nom == nom) return &d;
  }
  return nullptr;
}

// Leaves b untouched when the word is not recognised.
bool lireBooleen(std::string_view v, bool& b) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return b = true, true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return b = false, true;
  return false;
}

// The whole text must be consumed: "12a" stops at the "a" and fails, as do an empty string and a
// number too large for int. A leading minus is accepted here, so the range is checked by the
// caller.
bool lireEntier(std::string_view v, int& n) {
  auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && fin == v.data() + v.size();
}

}  // namespace

Analyse AnalyserOptions(const std::vector<std::string>& arguments) {
  Analyse a;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view arg = arguments[i];
    if (arg == "--" ) break;
    if (arg.size() < 2 || arg[0] != '-') break;  // the options end at the first other argument
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    // Both are views into arguments[i], or for a separate value into the next argument, so nothing
    // is copied.
    std::string_view nom = arg, valeur;
    bool avecValeur = false;
    if (auto egal = arg.find('='); egal != std::string_view::npos) {
      nom = arg.substr(0, egal);
      valeur = arg.substr(egal + 1);
      avecValeur = true;
    }
    // Tested before the table, so help wins over anything after it, but an error earlier on the
    // line is reported first.
    if (nom == "h" || nom == "help" || nom == "aide") {
      a.issue = Issue::Aide;
      return a;
    }
    const Definition* d = trouver(nom);
    if (!d) {
      a.issue = Issue::Erreur;
      a.message = fmt::format("option inconnue : -{}", nom);
      return a;
    }
    if (d->genre == Genre::Booleen) {
      // A bare flag means true. A value is read only after "=": in "-console false" the flag is
      // set and "false" ends the options.
      bool b = true;
      if (avecValeur && !lireBooleen(valeur, b)) {
        a.issue = Issue::Erreur;
        a.message = fmt::format("valeur « {} » invalide pour -{}", valeur, nom);
        return a;
      }
      a.options.*(d->drapeau) = b;
      continue;
    }
    if (!avecValeur) {
      if (i + 1 >= arguments.size()) {
        a.issue = Issue::Erreur;
        a.message = fmt::format("l'option -{} attend une valeur", nom);
        return a;
      }
      // The next argument is taken whatever it looks like: "--port -console" tries to read
      // "-console" as a number and fails. The increment keeps the loop from parsing it again.
      valeur = arguments[++i];
    }
    int n = 0;
    if (!lireEntier(valeur, n)) {
      a.issue = Issue::Erreur;
      a.message = fmt::format("valeur « {} » invalide pour -{}", valeur, nom);
      return a;
    }
    // The local channel listens on the next port, which must exist too.
    if (d->entier == &Options::port && (n < 0 || n > portMax)) {
      a.issue = Issue::Erreur;
      a.message = fmt::format("valeur « {} » invalide pour -{} : de 0 à {}", valeur, nom, portMax);
      return a;
    }
    a.options.*(d->entier) = n;
  }
  return a;
}

std::string Utilisation(const std::string& programme) {
  std::string s = fmt::format("Utilisation : {} [options]   (-option et --option s'écrivent l'un ou l'autre)\n", programme);
  for (const auto& d : definitions) {
    s += fmt::format("  -{}{}\n    \t{}", d.nom, d.genre == Genre::Entier ? " entier" : "", d.aide);
    // A zero default means "the host's own", which the help text says.
    if (d.genre == Genre::Entier && d.defaut != "0") s += fmt::format(" (défaut {})", d.defaut);
    s += '\n';
  }
  return s;
}

}  // namespace tovani::hote_cmd
