// The answer of POST /v1/jumelage, apart from any transport.
#include "jumelage/interne.h"

namespace tovani::jumelage {

namespace {

struct CorpsErreur {
  std::string Erreur;
  static constexpr auto champs() { return std::tuple{json::champ("erreur", &CorpsErreur::Erreur)}; }
};

ReponseHTTP erreur(int statut, std::string motif) { return {statut, json::Encoder(CorpsErreur{std::move(motif)}), {}}; }

}  // namespace

ReponseHTTP RepondreJumelage(std::string_view corps, Jumelage& store, HoteJumele hote, std::string_view adresse) {
  // An oversized body is refused before it is decoded: it reaches no attempt.
  if (corps.size() > limiteCorps) return erreur(400, "requete");
  auto demande = json::Decoder<DemandeJumelage>(corps);
  if (!demande) return erreur(400, "requete");

  const auto& a = demande->Appareil;
  auto t = store.Jumeler(demande->Code, a.ID, a.Nom, a.Modele, adresse);
  switch (t.issue) {
    case Issue::Reussi:
      hote.OS = std::string(systemeHote);
      return {200, json::Encoder(ReponseJumelage{std::move(t.jeton), std::move(hote)}), a.ID};
    case Issue::MauvaisCode: return erreur(401, "code");
    case Issue::Ferme: return erreur(403, "ferme");
    case Issue::Bloque: break;
  }
  return erreur(429, "essais");
}

}  // namespace tovani::jumelage
