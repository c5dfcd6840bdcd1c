// Small operating-system services shared by every package: folders, random
// identifiers, crash-safe file replacement, "~" paths, the computer's name,
// secrets bound to the current user, and the user's idle time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::systeme {

namespace fs = std::filesystem;
using Octets = std::vector<std::uint8_t>;

// Random material, always from the system's secure source.
Octets Aleatoire(std::size_t n);
std::string UUID();
std::string Hex(std::size_t n);

// Creates dossier and its missing parents, each new one open to the user
// alone. Folders that already exist are left as they are.
Resultat<> CreerDossierPrive(const fs::path& dossier);

// Replaces path so that readers see the old or the new content, never a part.
// The new content is written beside it first, under its name followed by
// suffixeTemporaire and 2 × longueurSuffixe hexadecimal digits.
Resultat<> EcrireAtomique(const fs::path& chemin, std::string_view donnees, fs::perms permission);

// A whole regular file. Errors: `fichierAbsent` when there is none,
// `dossierALaPlace` for a folder, "pas un fichier" for anything else that is
// not a regular file (a FIFO is never waited on), "trop grand" past limite.
inline constexpr std::size_t limiteLecture = std::size_t{256} << 20;
inline constexpr std::string_view fichierAbsent = "absent";
inline constexpr std::string_view dossierALaPlace = "un dossier à sa place";
Resultat<std::string> LireFichier(const fs::path& chemin, std::size_t limite = limiteLecture);
inline constexpr std::string_view suffixeTemporaire = ".tmp-";
inline constexpr std::size_t longueurSuffixe = 4;

// Removes the temporaries that writes cut short (a killed process) left in
// dossier, only those of `fichier` when it is given; returns how many went.
std::size_t SupprimerTemporaires(const fs::path& dossier, std::string_view fichier = {});

fs::path Maison();
fs::path DossierDonnees();
fs::path DossierTovani();
// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
fs::path DossierConfiguration();

std::string Abreger(std::string_view chemin);
std::string Developper(std::string_view chemin);

std::string NomOrdinateur();

// Data that only this user on this machine can read back.
Resultat<Octets> Proteger(const Octets& donnees);
Resultat<Octets> Deproteger(const Octets& donnees);

// Time since the user last touched the keyboard or the mouse (0 when unknown).
std::chrono::milliseconds Inactivite();

// Raises the process's soft limit of open descriptors to its hard one:
// connections, files and terminals share it. Returns the limit in force.
std::uint64_t LeverLimiteDescripteurs();

// Base64, standard alphabet with padding, and its decoding.
std::string Base64(const Octets& donnees);
std::string Base64(std::string_view donnees);
Resultat<Octets> DecoderBase64(std::string_view texte);

// An environment variable, "" when unset.
std::string Variable(const char* nom);

// The first executable file called nom in the folders of chemin
// (":"-separated), empty when none. Empty entries are skipped: a program is
// never taken from whatever folder the host happens to run in.
fs::path Chercher(std::string_view nom, std::string_view chemin);
// The same on the PATH.
fs::path SurLeChemin(std::string_view nom);

}  // namespace tovani::systeme
