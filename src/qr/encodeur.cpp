// Version and mask choice, and the assembly of the final symbol.
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "qr/interne.h"

namespace tovani::qr {
namespace detail {
namespace {

// Versions are tried in ascending order, so the first that fits is the smallest; nullopt means the
// text exceeds even versionMax.
std::optional<int> plusPetiteVersion(std::size_t octets) {
  for (int v = versionMin; v <= versionMax; ++v) {
    if (tient(octets, v)) return v;
  }
  return std::nullopt;
}

// Works on a copy, so the unmasked matrix can serve the next trial. The format bits carry the mask
// number, so they are rewritten for each mask and count in its penalty.
Matrice masquer(const Matrice& brute, int version, int masque) {
  Matrice m = brute;
  appliquerMasque(m, masque);
  ecrireFormat(m, masque);
  ecrireVersion(m, version);
  return m;
}

Code enCode(const Matrice& m) {
  Code code{m.taille, std::vector<std::vector<bool>>(m.taille, std::vector<bool>(m.taille))};
  for (int i = 0; i < m.taille; ++i) {
    for (int j = 0; j < m.taille; ++j) code.Modules[i][j] = m.module(i, j) != 0;
  }
  return code;
}

Matrice enMatrice(const Code& code) {
  Matrice m(code.Taille);
  for (int i = 0; i < code.Taille; ++i) {
    for (int j = 0; j < code.Taille; ++j) m.module(i, j) = code.Modules[i][j];
  }
  return m;
}

// The text must already fit the version: both callers establish that with tient first.
Matrice brute(std::string_view texte, int version) {
  return placer(entrelacer(codewords(texte, version), version), version);
}

}  // namespace

Resultat<Code> EncoderForce(std::string_view texte, int version, int masque) {
  // The range check comes before the fit check because tient looks up the version's structure, and
  // masque later indexes the table of conditions.
  if (version < versionMin || version > versionMax || masque < 0 || masque >= nombreMasques) {
    return echec("version ou masque hors limites");
  }
  if (!tient(texte.size(), version)) return echec(std::string(texteTropLong));
  return enCode(masquer(brute(texte, version), version, masque));
}

int Penalite(const Code& code) { return penalite(enMatrice(code)); }

}  // namespace detail

Resultat<Code> Encoder(std::string_view texte) {
  using namespace detail;
  const auto version = plusPetiteVersion(texte.size());
  if (!version) return echec(std::string(texteTropLong));

  // Placement does not depend on the mask, so it is done once for all trials.
  const Matrice b = brute(texte, *version);
  std::optional<Matrice> meilleure;
  int plusBasse = std::numeric_limits<int>::max();
  for (int masque = 0; masque < nombreMasques; ++masque) {
    Matrice m = masquer(b, *version, masque);
    // Strictly lower only: ties keep the lower mask number.
    if (const int p = penalite(m); p < plusBasse) {
      plusBasse = p;
      meilleure = std::move(m);
    }
  }
  // Mask 0 has already filled meilleure, its penalty being far below the int maximum.
  return enCode(*meilleure);
}

}  // namespace tovani::qr
