// The file transfer endpoints without their sockets: each function decides
// the status, headers and body; the server only moves the bytes it is told.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovani::boite {
class Boite;
class Partiel;
}

namespace tovani::boite::transfert {

using Horloge = std::chrono::system_clock;

inline constexpr std::size_t tailleBloc = 256 * 1024;  // reads and writes of file bytes
inline constexpr std::size_t plagesMax = 64;          // more ranges than this: the whole file
inline constexpr std::string_view typeJSON = "application/json; charset=utf-8";

// Part of a body: `texte` first, then `longueur` bytes of the file from `debut`.
struct Segment {
  std::string texte;
  std::uint64_t debut = 0, longueur = 0;
  bool operator==(const Segment&) const = default;
};

struct Reponse {
  unsigned statut = 200;
  std::vector<std::pair<std::string, std::string>> entetes;  // Content-Length included
  std::vector<Segment> corps;
  std::string Entete(std::string_view nom) const;  // "" when absent
};

// A byte range, both ends included.
struct Plage {
  std::uint64_t debut = 0, fin = 0;
  bool operator==(const Plage&) const = default;
};
struct Plages {
  enum Genre { Tout, Parties, Insatisfiable } genre = Tout;
  std::vector<Plage> plages;
  bool operator==(const Plages&) const = default;
};
// A Range header for a file of `taille` bytes. A header that is absent, not
// in bytes, malformed, or asking for more than the file (too many ranges,
// or more bytes than it holds in all) gives the whole file.
Plages LirePlages(std::string_view entete, std::uint64_t taille);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") both ways; none when malformed.
std::optional<Horloge::time_point> LireDateHTTP(std::string_view texte);
std::string DateHTTP(Horloge::time_point t);

struct DemandeTelechargement {
  std::string methode = "GET";
  std::string range, siModifieDepuis, siNonModifieDepuis, siPlage;
};
// How a file of `taille` bytes last modified at `modifie` answers: 200, 206
// (one range, or multipart/byteranges separated by `frontiere`), 304, 412
// or 416.
Reponse Telecharger(const DemandeTelechargement& d, std::uint64_t taille, Horloge::time_point modifie,
                    std::string_view type, std::string_view frontiere);

// The JSON error bodies.
Reponse Erreur(unsigned statut, std::string_view erreur);
Reponse JSON(unsigned statut, std::string corps);

// A decimal value of the query string ("a=1&b=2"), its value percent-decoded.
std::optional<std::string> Parametre(std::string_view requete, std::string_view nom);

// The upload probe (HEAD): nom is the raw, still-encoded name.
Reponse Sonder(const Boite& b, std::string_view nomBrut, std::string_view requete);

// The resumable upload (PUT), fed the body piece by piece.
class Televersement {
 public:
  // The answer at once (400, 409, 500), or the upload waiting for its body.
  static std::variant<Reponse, std::unique_ptr<Televersement>> Commencer(Boite& b, std::string_view nomBrut,
                                                                        std::string_view requete);
  ~Televersement();
  // Keeps what fits below the announced size; false when no more is wanted
  // (the size reached, or the disk refusing).
  bool Ecrire(std::string_view morceau);
  std::int64_t Manque() const { return taille_ - recu_; }
  // Synced and closed; the file finished when complete. Call once, whether
  // the body ended, was cut or was refused: every byte written stays.
  Reponse Finir();

 private:
  Televersement(Boite& b, std::string nom, std::int64_t taille, std::int64_t recu, Partiel p);
  Boite& b_;
  std::string nom_;
  std::int64_t taille_, recu_;
  std::unique_ptr<Partiel> partiel_;
  bool erreur_ = false;
};

// Reads at most n bytes of the request body into tampon: the count, 0 at
// its end, negative on an error.
using Source = std::function<std::int64_t(char* tampon, std::size_t n)>;
// The same upload for a server that pulls the body; reads no more than it keeps.
Reponse Deposer(Boite& b, std::string_view nomBrut, std::string_view requete, const Source& corps);

// The transfer log's lines around a download.
std::string LigneDebut(std::string_view id, std::string_view range);
std::string LigneFin(std::string_view id, std::chrono::nanoseconds duree);

}  // namespace tovani::boite::transfert

namespace tovani::boite::transfert {

// GET "/v1/fichiers": the box, newest first.
Reponse Lister(const Boite& b);
// What a GET below "/v1/fichiers/" asks for, from the decoded rest of the path.
struct Cible {
  std::string id;
  bool apercu = false;
};
Cible LireCible(std::string_view reste);
// GET ".../<id>/apercu": 404 "introuvable" or "apercu", else the JPEG.
Reponse Apercu(Boite& b, const std::string& id);
// Any method other than GET, PUT and HEAD below "/v1/fichiers/".
Reponse MethodeRefusee();

}  // namespace tovani::boite::transfert
