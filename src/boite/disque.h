// The box's file system operations; none of them follows a link.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "systeme/erreur.h"

namespace tovani::boite::disque {

namespace fs = std::filesystem;
using Horloge = std::chrono::system_clock;

struct Entree {
  std::string nom;
  std::int64_t taille = 0;
  Horloge::time_point cree;  // birth time where the file system keeps one, else modification time
  // Each change to it reaches a watch on its folder: cree is its birth time
  // (modification times change unheard through shared mappings), and it has
  // no other name, through which writes reach another folder's watch.
  bool entendu = true;
};

// What every addition, removal or renaming of an entry changes in a folder:
// its modification and status change times; with its identity.
struct Etat {
  std::uint64_t appareil = 0, inoeud = 0;
  std::int64_t modifie = 0, change = 0;  // nanoseconds since the epoch
  bool operator==(const Etat&) const = default;
};

// One look at a folder.
struct Releve {
  std::optional<Etat> etat;  // read before its entries; none where the platform keeps no such state
  std::vector<Entree> entrees;
  bool liste = true;    // listed, not described from names already known
  bool complet = true;  // no entry was left out for being unreadable
  bool entendus = true;  // every file's changes reach a watch on the folder
};

// The regular files of a folder (links, folders and unreadable entries left
// out); empty when the folder cannot be listed. A folder still in the state
// `connu` is not listed: the `noms` known in that state are described.
Releve Lister(const fs::path& dossier, const Etat* connu = nullptr, const std::vector<std::string>* noms = nullptr);
// Hears every change to a folder's entries, to the folder itself and to its
// files' sizes, where the platform and the folder's file system let nothing
// pass unheard: local file systems, not network or user-space ones.
class Veille {
 public:
  // None where a change could pass unheard, or when no watch can be set.
  static std::unique_ptr<Veille> Ouvrir(const fs::path& dossier);
  Veille(const Veille&) = delete;
  Veille& operator=(const Veille&) = delete;
  ~Veille();
  // Whether nothing was heard since the previous call (or the opening) and
  // the path still names the folder watched.
  bool Calme();
  // Returns once something is heard (Calme then tells it), `delai` has
  // passed or `arret` is asked: false when asked.
  bool Attendre(std::stop_token arret, std::chrono::nanoseconds delai);
  // The watch has ended (folder gone, moved or replaced): a new one is needed.
  bool Rompue() const { return rompue_.load(); }
  // Whether a folder in state `e` is the one watched.
  bool Surveille(const Etat& e) const { return e.appareil == appareil_ && e.inoeud == inoeud_; }

 private:
  Veille(fs::path dossier, int fd, int reveil, std::uint64_t appareil, std::uint64_t inoeud)
      : dossier_(std::move(dossier)), fd_(fd), reveil_(reveil), appareil_(appareil), inoeud_(inoeud) {}
  fs::path dossier_;
  int fd_ = -1;
  int reveil_ = -1;  // raised when a waiting task is asked to stop
  std::uint64_t appareil_ = 0, inoeud_ = 0;
  std::atomic<bool> rompue_ = false;
};

// What stands at the path itself: a regular file's size, or none (absent,
// link, folder…).
std::optional<std::int64_t> TailleReguliere(const fs::path& chemin);
// Whether anything at all stands there, a dangling link included; an
// unanswerable query counts as occupied.
bool Occupe(const fs::path& chemin);
// A regular file's content, up to `limite` bytes; a link is refused.
Resultat<std::string> Lire(const fs::path& chemin, std::uint64_t limite);
// Copies source into a new file (exclusive creation, 0600); a failed copy
// leaves nothing. "existe" in the error when the destination was taken.
struct Copie {
  bool dejaPris = false;
  Erreur erreur;
};
Resultat<> CopierVers(int source, const fs::path& destination, Copie& detail);
// Opens a file for reading and tells whether it is a regular file.
Resultat<int> OuvrirSource(const fs::path& chemin, bool& dossier);
void Fermer(int fd);
// Renames without ever replacing; false with dejaPris when the target exists.
Resultat<> RenommerSansRemplacer(const fs::path& de, const fs::path& vers, bool& dejaPris);
void Supprimer(const fs::path& chemin);
// Appends one line with a single write.
void Ajouter(const fs::path& chemin, std::string_view ligne);
// Local ISO 8601 time with milliseconds and zone offset ("Z" at UTC).
std::string HeureISO(Horloge::time_point t);
// The platform's extension-to-type registry.
std::string RegistreMIME();

}  // namespace tovani::boite::disque
