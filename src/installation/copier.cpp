// The replace-in-place copy: a running executable is moved aside, never
// overwritten, and a copy that fails half-way leaves it untouched.
#include <fstream>

#include "installation/installation.h"

namespace tovani::installation {

namespace {

Erreur erreurFichier(const fs::path& chemin, const std::error_code& ec) {
  return Erreur{chemin.string() + " : " + ec.message()};
}

fs::path avecSuffixe(const fs::path& p, std::string_view suffixe) {
  fs::path r = p;
  r += suffixe;
  return r;
}

}  // namespace

Resultat<> Copier(const fs::path& source, const fs::path& destination) {
  std::ifstream entree(source, std::ios::binary);
  if (!entree) return echec(source.string() + " : illisible");
  const fs::path nouveau = avecSuffixe(destination, ".nouveau");
  std::error_code ec;
  {
    std::ofstream sortie(nouveau, std::ios::binary | std::ios::trunc);
    if (!sortie) return echec(nouveau.string() + " : impossible à créer");
    sortie << entree.rdbuf();
    sortie.flush();
    if (!sortie || entree.bad()) {
      sortie.close();
      fs::remove(nouveau, ec);
      return echec(nouveau.string() + " : écriture interrompue");
    }
  }
  // The copy runs as the source did.
  fs::permissions(nouveau, fs::status(source, ec).permissions(), ec);
  if (fs::exists(destination, ec)) {
    const fs::path ancien = avecSuffixe(destination, ".ancien");
    fs::remove(ancien, ec);
    fs::rename(destination, ancien, ec);
    if (ec) {
      fs::remove(nouveau, ec);
      return std::unexpected(erreurFichier(destination, ec));
    }
  }
  fs::rename(nouveau, destination, ec);
  if (ec) return std::unexpected(erreurFichier(destination, ec));
  return {};
}

}  // namespace tovani::installation
