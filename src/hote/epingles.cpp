// Pinned agents: at start, the ones whose session is gone are started again
// and the page state follows them to their new identifiers.
#include <array>
#include <regex>

#include "hote/interne.h"

namespace tovani::hote {

namespace {

struct Epingle {
  std::string ID, Compte, Dossier;
  std::string Conversation;
  std::string Nom;
  static constexpr auto champs() {
    using E = Epingle;
    using json::champ, json::oe;
    return std::tuple{champ("id", &E::ID), champ("compte", &E::Compte), champ("dossier", &E::Dossier),
                      champ("conversation", &E::Conversation, oe), champ("nom", &E::Nom)};
  }
};

// The keys of the page state that hold agent identifiers.
constexpr std::array<std::string_view, 5> clesAIdentifiants{"onglets", "brouillons", "mur", "noms", "actif"};

bool estUUID(const std::string& s) {
  static const std::regex uuid("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
  return std::regex_match(s, uuid);
}

void recopier(json::Ecrivain& e, const json::Noeud& n, const std::map<std::string, std::string>& ids) {
  auto nouveau = [&ids](const std::string& s) -> const std::string& {
    auto it = ids.find(s);
    return it == ids.end() ? s : it->second;
  };
  if (n.EstObjet()) {
    e.debutObjet();
    for (const auto& [k, v] : n.Membres()) {
      e.cle(nouveau(k));
      recopier(e, v, ids);
    }
    e.finObjet();
  } else if (n.EstListe()) {
    e.debutListe();
    for (std::size_t k = 0; k < n.Taille(); ++k) recopier(e, n.Element(k), ids);
    e.finListe();
  } else if (n.EstTexte()) {
    e.texte(nouveau(n.Texte()));
  } else {
    e.brut(n.Brut());
  }
}

}  // namespace

// All pairs at once, on the parsed value: replacing them one after another
// in the text would carry an identifier along two pairs (a→b, then b→c).
std::string remplacerIDs(std::string_view valeur, const std::map<std::string, std::string>& ids) {
  auto doc = json::Document::Lire(valeur);
  if (!doc) return std::string(valeur);
  json::Ecrivain e;
  recopier(e, doc->Racine(), ids);
  return std::string(e.Resultat());
}

void Hote::RelancerEpingles() {
  if (!NouvelAgent) return;
  const std::string etat = EtatTerminal();
  auto doc = json::Document::Lire(etat);
  if (!doc || !doc->Racine().EstObjet()) return;
  std::vector<Epingle> epingles;
  if (auto n = doc->Racine().Membre("epingles"); !n.Existe() || !json::Lire(n, epingles)) return;
  if (epingles.empty()) return;

  std::map<std::string, std::string> ids;
  for (auto& e : epingles) {
    if (Sessions->Existe(e.ID)) continue;
    auto id = NouvelAgent(e.Compte, e.Dossier, estUUID(e.Conversation) ? e.Conversation : std::string());
    if (!id) continue;
    ids[e.ID] = *id;
  }
  if (ids.empty()) return;

  // The launches took a while and a page may have changed the state since:
  // the new ids go into the state as it is now.
  std::lock_guard verrou(impl_->muEtatTerminal);
  const std::string actuel = EtatTerminal();
  auto maintenant = json::Document::Lire(actuel);
  if (!maintenant || !maintenant->Racine().EstObjet()) return;
  json::Ecrivain e;
  e.debutObjet();
  for (const auto& [cle, valeur] : maintenant->Racine().Membres()) {
    e.cle(cle);
    std::vector<Epingle> courantes;
    if (cle == "epingles" && json::Lire(valeur, courantes)) {
      for (auto& p : courantes) {
        if (auto it = ids.find(p.ID); it != ids.end()) p.ID = it->second;
      }
      e.brut(json::Encoder(courantes));
    } else if (std::find(clesAIdentifiants.begin(), clesAIdentifiants.end(), cle) != clesAIdentifiants.end()) {
      e.brut(remplacerIDs(valeur.Brut(), ids));
    } else {
      e.brut(valeur.Brut());
    }
  }
  e.finObjet();
  impl_->ecrireEtatTerminalVerrouille(e.Resultat(), nullptr);
}

}  // namespace tovani::hote
