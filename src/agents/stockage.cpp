// agents.json and limites.json: read once at start, tolerant of anything;
// agents.json rewritten whole, atomically, after each change.
#include <fstream>
#include <sstream>

#include "agents/interne.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::agents::detail {

namespace {

std::string lire(const fs::path& p) { return systeme::LireFichier(p).value_or(std::string()); }

// Each entry that decodes is kept, whatever its neighbours hold.
template <class T>
std::map<std::string, T> lireTable(std::string_view texte) {
  std::map<std::string, T> table;
  const auto doc = json::Document::Lire(texte);
  if (!doc || !doc->Racine().EstObjet()) return table;
  for (const auto& [cle, noeud] : doc->Racine().Membres()) {
    T v{};
    if (json::Lire(noeud, v)) table[cle] = std::move(v);
  }
  return table;
}

}  // namespace

std::map<std::string, Infos> LireInfos(std::string_view json) { return lireTable<Infos>(json); }
std::map<std::string, tovani::Jetons> LireLimites(std::string_view json) { return lireTable<tovani::Jetons>(json); }

void charger(Etat& e) {
  auto infos = LireInfos(lire(e.fichier));
  auto jetons = LireLimites(lire(e.dossier / std::string(nomLimites)));
  std::lock_guard v(e.mu);
  e.infos = std::move(infos);
  e.jetons = std::move(jetons);
  e.Modifie();
}

void enregistrer(Etat& e) {
  std::lock_guard ecriture(e.ecriture);
  std::string texte;
  {
    std::lock_guard v(e.mu);
    texte = json::Encoder(e.infos);
  }
  if (e.options.avantEcriture) e.options.avantEcriture();
  auto trie = json::Reformater(texte, {.trier = true});
  if (!trie) return;  // the next save rewrites the whole file
  if (auto r = systeme::EcrireAtomique(e.fichier, *trie, permissionFichier); !r) {
    journal::Log("agents : {} non enregistré : {}", nomAgents, r.error().message);
  }
}

}  // namespace tovani::agents::detail
