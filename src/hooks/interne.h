// Shared by the package's files and its tests, never by other packages.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "hooks/hooks.h"

namespace tovani::hooks {

namespace bj = boost::json;

// What the files written for the user get: readable by the user alone.
constexpr auto permissionPrivee = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// The commands written into settings. The prefix is the tool's path in double
// quotes, escaped so that the shell running the hooks sees exactly that path.
std::string Prefixe(const fs::path& outil);
std::string commandeHook(std::string_view prefixe, std::string_view evenement);
std::string CommandeStatut(std::string_view prefixe, std::string_view precedente);
// Whether a status-line command already runs the companion tool.
bool statutEnPlace(std::string_view commande);

// A profile's settings, as the planners see them.
struct Reglages {
  fs::path chemin;
  std::string texte;  // "{}" when the file does not exist
  bj::object objet;
};
Resultat<Reglages> lire(const fs::path& profil);
Resultat<std::string> lireFichier(const fs::path& chemin);
// Strict JSON, tolerating invalid UTF-8 as the shared codec does.
std::optional<bj::value> analyser(std::string_view texte);

// The settings object with the missing hook groups added; nothing when all are there.
std::optional<bj::object> Fusionner(const bj::object& reglages, std::string_view prefixe);

// Adds "cle": valeur before the text's closing brace, keeping everything else.
std::optional<std::string> Inserer(std::string_view cle, const bj::value& valeur, std::string_view texte);

// Two-space indent, sorted keys, no HTML escaping, no trailing line feed.
std::optional<std::string> encoder(const bj::value& valeur);

// One planning pass over every profile. changer gives the new settings, whose
// member cle changed, or nothing when the profile needs no rewrite. The new
// text inserts cle into the text read when the file had no such member, and
// re-encodes the whole object otherwise.
using Changement = std::function<std::optional<bj::object>(const Reglages&)>;
Passe planifier(const fs::path& maison, std::string_view cle, const Changement& changer);

}  // namespace tovani::hooks
