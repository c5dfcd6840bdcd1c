// The file box: files the PC offers to the phone (the box folder) and files
// the phone sends to the PC (the received folder, partial uploads first).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "modeles/modeles.h"
#include "systeme/erreur.h"
#include "systeme/taches.h"

namespace tovani::boite {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::string_view nomDossierBoite = "Boîte";
inline constexpr std::string_view nomDossierRecus = "Reçus";
inline constexpr std::string_view nomApercus = "apercus";
inline constexpr std::string_view nomDestinataires = "destinataires.json";
inline constexpr std::string_view nomJournal = "transferts.log";
inline constexpr std::chrono::hours dureeVie{7 * 24};
inline constexpr auto periodeRelecture = 2s;
// The longest a box whose watch hears every change sleeps: a folder above
// the box's may be replaced, which no watch on the box's folder hears.
inline constexpr auto veilleMax = 1min;
// More than the coarsest file system times the box may meet (two seconds on
// FAT) and the lag of the clock the kernel stamps them with.
inline constexpr auto grainHorodatage = 3s;
inline constexpr int coteApercu = 512;
inline constexpr int qualiteApercu = 75;

using Horloge = std::chrono::system_clock;
using Monotone = std::chrono::steady_clock;

struct Vue;
namespace disque {
class Veille;
}

// A client-supplied name reduced to a plain file name that cannot leave its
// folder nor name a device; none when nothing usable is left.
std::optional<std::string> NomRecu(std::string_view brut);

// The MIME type of an extension with its dot (".pdf"), any letter case.
std::string TypeMIME(std::string_view extension);

// The first name among "nom", "base 2.ext", "base 3.ext"… that nothing (not
// even a dangling link) occupies in dossier.
fs::path libre(const fs::path& dossier, const std::string& nom);

// The record of a box file: its identifier comes from its name and its
// creation time (whole seconds), so it survives growth but not a rename.
tovani::Fichier FichierDe(const fs::path& chemin, std::int64_t taille, Horloge::time_point cree,
                          const std::string& pour);

// 8-bit RGBA pixels, row by row.
struct Image {
  int Largeur = 0, Hauteur = 0;
  std::vector<std::uint8_t> Pixels;
};

// The box filter: the longer side brought down to `cote`, sparse sampling.
Image Reduire(const Image& image, int cote);
// The same over 4-byte pixels held elsewhere, rows `pas` bytes apart; the
// channels are averaged alike whatever their order.
Image Reduire(const std::uint8_t* pixels, int largeur, int hauteur, std::size_t pas, int cote);
// JPEG, PNG or GIF (first frame); JPEGs decode already scaled down by their
// DCT to the smallest size whose longer side stays at least `cote` (0: full size).
Resultat<Image> Decoder(std::string_view octets, int cote = 0);
Resultat<std::string> EncoderJPEG(const Image& image, int qualite);
// The preview of an image file's bytes: at most 512 px, JPEG quality 75.
Resultat<std::string> ApercuDe(std::string_view octets);

// A partial upload opened for writing at a given offset; never follows links.
class Partiel {
 public:
  static Resultat<Partiel> Ouvrir(const fs::path& chemin);
  Partiel(Partiel&& autre) noexcept;
  Partiel& operator=(Partiel&&) = delete;
  ~Partiel();
  Resultat<> Positionner(std::int64_t position);
  Resultat<> Ecrire(std::string_view octets);
  // Flushed to disk, then closed.
  Resultat<> Fermer();

 private:
  explicit Partiel(int fd) : fd_(fd) {}
  int fd_ = -1;
  // Where writes go; what the disk was told to take; what was let go of the
  // page cache once on disk.
  std::int64_t position_ = 0, ecrit_ = 0, lache_ = 0;
};

// A box file opened for a download, never through a link; its size and
// modification time are those of what was opened.
class Lecture {
 public:
  static Resultat<Lecture> Ouvrir(const fs::path& chemin);
  Lecture(Lecture&& autre) noexcept;
  Lecture& operator=(Lecture&&) = delete;
  ~Lecture();
  std::uint64_t Taille() const { return taille_; }
  Horloge::time_point Modifie() const { return modifie_; }
  // Up to n bytes from position; 0 at the end.
  Resultat<std::size_t> Lire(char* tampon, std::size_t n, std::uint64_t position) const;

 private:
  Lecture(int fd, std::uint64_t taille, Horloge::time_point modifie) : fd_(fd), taille_(taille), modifie_(modifie) {}
  int fd_ = -1;
  std::uint64_t taille_ = 0;
  Horloge::time_point modifie_;
};

class Boite {
 public:
  // Creates the three folders; reads the recipients file. Does not scan.
  static std::unique_ptr<Boite> Nouvelle(const fs::path& racine, const fs::path& donnees);
  ~Boite();

  const fs::path Dossier, Recus;

  // Set before Demarrer.
  std::function<void(const tovani::MessageHote&)> Annoncer;
  std::function<void(const fs::path&)> SurRecu;
  std::function<Horloge::time_point()> Maintenant = [] { return Horloge::now(); };
  // Times the folder's listings, to know when its state can stand for them.
  std::function<Monotone::time_point()> Instant = [] { return Monotone::now(); };
  std::chrono::nanoseconds Periode = periodeRelecture;

  // One silent rescan, then one with announcements every Periode until
  // Arreter; while the folder's watch hears every change, only once a change
  // is heard or a file expires, and never sooner than Periode after the last.
  void Demarrer();
  void Arreter();

  std::vector<tovani::Fichier> Fichiers() const;  // newest first
  struct Trouve {
    fs::path chemin;
    tovani::Fichier f;
  };
  std::optional<Trouve> Chemin(const std::string& id) const;
  Resultat<tovani::Fichier> Deposer(const fs::path& source, const std::string& pour);
  bool Supprimer(const std::string& id);
  void Relire(bool annoncer);
  void Journal(std::string_view texte);
  std::optional<std::string> Apercu(const std::string& id);

  // Bytes of an upload already held: the size of a finished file of that
  // name and size, else of the partial file.
  std::int64_t DejaRecu(const std::string& nom, std::int64_t taille) const;
  fs::path CheminPartiel(const std::string& nom) const;
  Resultat<Partiel> OuvrirPartiel(const std::string& nom) const;
  // Moves the partial file to a free final name; none when it cannot.
  std::optional<fs::path> Terminer(const std::string& nom);

 private:
  Boite(fs::path dossier, fs::path recus, fs::path apercus, fs::path fichierPour, fs::path journal);
  struct Connu {
    tovani::Fichier f;
    fs::path chemin;
    Horloge::time_point cree;
  };
  // One complete view of the box folder, replaced as a whole.
  struct Index {
    std::map<std::string, Connu> parID;
    std::unordered_map<std::string, const Connu*> parNom;  // into parID, whose nodes stay put
    Horloge::time_point expire = Horloge::time_point::max();  // the first expiry
  };
  static std::vector<tovani::Fichier> trier(const Index& index);
  // What a rescan starts from; none when the watch heard nothing since the
  // index was built and no file expires yet.
  struct Depart {
    std::shared_ptr<disque::Veille> veille;
    std::shared_ptr<const Vue> vue;
    std::uint64_t vu = 0;  // changes heard so far
  };
  std::optional<Depart> partir(Horloge::time_point maintenant);
  // The watch to wait on, and for how long, when the next rescan would hear
  // nothing new unless it does; none when only a period can tell.
  struct Sommeil {
    std::shared_ptr<disque::Veille> veille;
    std::chrono::nanoseconds delai;
  };
  std::optional<Sommeil> endormir();
  void veiller(std::stop_token arret);

  const fs::path apercus_, fichierPour_, journal_;
  mutable std::mutex mu_;  // connus_, vue_, veille_, entendu_, vu_, suffit_, pour_
  std::shared_ptr<const Index> connus_ = std::make_shared<const Index>();
  std::shared_ptr<const Vue> vue_;  // none until a complete listing
  std::shared_ptr<disque::Veille> veille_;
  std::uint64_t entendu_ = 0;  // times a change was heard, or may have passed unheard
  std::uint64_t vu_ = 0;       // the count the index was built after
  bool suffit_ = false;        // what the index holds changes only where the watch hears it
  std::map<std::string, std::string> pour_;
  taches::Groupe taches_;
};

}  // namespace tovani::boite
