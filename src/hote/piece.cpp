// POST /terminal/piece: a file attached in the page, stored in "Pièces" of
// the user's Tovani folder under a free, safe name.
#include <ctime>

#include <fmt/format.h>

#include "boite/boite.h"
#include "hote/interne.h"
#include "systeme/systeme.h"

namespace tovani::hote {

using detail::Aiguillage;
using detail::PuitsCorps;
using detail::ReponseHTTP;
using detail::RequeteHTTP;

namespace {

// Past this many taken names the search gives up on the last one.
constexpr int essaisNomLibre = 100000;
// A name taken between the search and the creation (two uploads at once)
// starts the search again, this many times at most.
constexpr int essaisCreation = 100;
// The longest file name the file system takes, in bytes, and room kept in it
// for the " N" of a taken name.
constexpr std::size_t longueurNomMax = 255;
constexpr std::size_t placeNumero = 7;
// An "extension" longer than this is part of the name.
constexpr std::size_t longueurExtensionMax = 32;
constexpr std::string_view texteTropGros = "pièce trop grosse";

struct PieceRecue {
  std::string Chemin, Nom;
  static constexpr auto champs() {
    return std::tuple{json::champ("chemin", &PieceRecue::Chemin), json::champ("nom", &PieceRecue::Nom)};
  }
};

std::string nomParDefaut() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char texte[32];
  std::strftime(texte, sizeof texte, "piece-%Y%m%d-%H%M%S.bin", &local);
  return texte;
}

class Piece final : public PuitsCorps {
 public:
  Piece(fs::path chemin, FichierNeuf fichier) : chemin_(std::move(chemin)), fichier_(std::move(fichier)) {}
  ~Piece() override {
    if (!fini_) effacer();
  }

  bool Ecrire(std::string_view morceau) override {
    auto r = fichier_.Ecrire(morceau);
    if (!r) erreur_ = r.error().message;
    return r.has_value();
  }

  ReponseHTTP Finir(Fin fin) override {
    fini_ = true;
    auto ferme = fichier_.Fermer();
    if (fin == Fin::Complet && ferme) {
      return ecrireJSON(200, PieceRecue{chemin_.string(), chemin_.filename().string()});
    }
    effacer();
    if (fin == Fin::TropGros) return ecrireTexte(413, std::string(texteTropGros));
    if (erreur_.empty() && !ferme) erreur_ = ferme.error().message;
    return ecrireTexte(500, erreur_.empty() ? std::string("envoi interrompu") : erreur_);
  }

 private:
  void effacer() {
    (void)fichier_.Fermer();
    std::error_code ec;
    fs::remove(chemin_, ec);
  }

  fs::path chemin_;
  FichierNeuf fichier_;
  std::string erreur_;
  bool fini_ = false;
};

}  // namespace

fs::path libreDans(const fs::path& dossier, const std::string& nom) {
  // The extension starts at the last dot after the last separator.
  const auto separateur = nom.find_last_of("/\\");
  const auto point = nom.rfind('.');
  const bool avecExtension = point != std::string::npos && (separateur == std::string::npos || point > separateur) &&
                             nom.size() - point <= longueurExtensionMax;
  std::string base = avecExtension ? nom.substr(0, point) : nom;
  const std::string extension = avecExtension ? nom.substr(point) : std::string();
  // Too long a name is cut, on a character boundary, keeping its extension.
  if (base.size() + extension.size() + placeNumero > longueurNomMax) {
    std::size_t garde = longueurNomMax - placeNumero - extension.size();
    while (garde > 0 && (static_cast<unsigned char>(base[garde]) & 0xC0) == 0x80) --garde;
    base.resize(garde);
  }
  fs::path candidat = dossier / (base + extension);
  for (int n = 2; n <= essaisNomLibre; ++n) {
    std::error_code ec;
    const auto type = fs::symlink_status(candidat, ec).type();
    // Free, or unusable for a reason trying other numbers will not mend.
    if (type == fs::file_type::not_found || type == fs::file_type::none) break;
    candidat = dossier / fmt::format("{} {}{}", base, n, extension);
  }
  return candidat;
}

fs::path Hote::Impl::dossierPieces() const {
  // Beside the file box's folder, in the user's Tovani folder.
  const fs::path racine = h.Config.RacineFichiers.empty() ? h.Config.Dossier : h.Config.RacineFichiers;
  return racine / nomDossierPieces;
}

Aiguillage Hote::Impl::routePiece(const RequeteHTTP& tete) {
  Aiguillage a;
  if (!autoriseLocal(tete, h.JetonLocal)) {
    a.immediate = ecrireTexte(401, "jeton");
    return a;
  }
  a.authentifie = true;
  a.limiteCorps = limitePiece;
  a.traiter = [](RequeteHTTP&, std::stop_token) { return ecrireTexte(413, std::string(texteTropGros)); };
  a.ouvrir = [this](const RequeteHTTP& r, std::stop_token) -> detail::Ouverture {
    // Still encoded: NomRecu decodes it, once.
    const std::string nom = boite::NomRecu(r.Brute("nom")).value_or(nomParDefaut());
    const fs::path dossier = dossierPieces();
    if (auto r = systeme::CreerDossierPrive(dossier); !r) return ecrireTexte(500, r.error().message);
    for (int essai = 1;; ++essai) {
      const fs::path chemin = libreDans(dossier, nom);
      auto fichier = FichierNeuf::Creer(chemin);
      if (fichier) return std::make_shared<Piece>(chemin, std::move(*fichier));
      std::error_code ec;
      const bool prisEntreTemps = fs::symlink_status(chemin, ec).type() != fs::file_type::not_found && !ec;
      if (!prisEntreTemps || essai == essaisCreation) return ecrireTexte(500, fichier.error().message);
    }
  };
  return a;
}

}  // namespace tovani::hote
