// The desktop page's saved state ("terminal.json"): any JSON the page
// chooses, shared by every open page.
#include <fstream>

#include "hote/interne.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::hote {

fs::path Hote::Impl::fichierTerminal() const { return h.Config.Dossier / nomFichierTerminal; }

std::string Hote::EtatTerminal() const {
  auto texte = systeme::LireFichier(impl_->fichierTerminal());
  if (!texte || texte->empty() || !json::Document::Lire(*texte)) return "{}";
  return std::move(*texte);
}

void Hote::Impl::ecrireEtatTerminal(std::string_view valeur, const Client* expediteur) {
  std::lock_guard verrou(muEtatTerminal);
  ecrireEtatTerminalVerrouille(valeur, expediteur);
}

void Hote::Impl::ecrireEtatTerminalVerrouille(std::string_view valeur, const Client* expediteur) {
  if (valeur.size() > limiteEtatTerminal || !json::Document::Lire(valeur)) return;
  // Pages stay in step even when the disk refuses: the write is only logged.
  if (auto r = systeme::EcrireAtomique(fichierTerminal(), valeur, fs::perms(0600)); !r) {
    journal::Log("état de la page : {}", r.error().message);
  }
  tovani::MessageHote m = NouveauMessage("terminal.etat");
  m["valeur"] = json::Brut{std::string(valeur)};
  const std::string texte = json::Encoder(m);
  for (auto& c : h.Clients()) {
    if (c->Local && c.get() != expediteur) c->EnvoyerTexte(texte);
  }
}

bool Hote::MontrerTerminal(const std::string& agent) {
  const std::string texte = json::Encoder(NouveauMessage("ouvrir", "agent", agent));
  bool montre = false;
  for (auto& c : Clients()) {
    if (!c->Local || c->Ferme()) continue;
    c->EnvoyerTexte(texte);
    montre = true;
  }
  return montre;
}

}  // namespace tovani::hote
