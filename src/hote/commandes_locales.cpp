// The local commands the host answers itself; the agent manager has the rest.
#include <array>

#include <fmt/format.h>

#include "hote/interne.h"
#include "systeme/systeme.h"

namespace tovani::hote {

namespace {

using Commande = agents::ReponseLocale (*)(Hote& h, Hote::Impl& i, const RequeteLocale& r);

agents::ReponseLocale code(Hote& h, Hote::Impl&, const RequeteLocale&) {
  const auto c = h.Jumelage->Code();
  return {true, fmt::format("{} (valable jusqu'à {})", c.Code, c.Fin.HeureLocale())};
}

// Pairing is opened before InfosJumelage is read, so the answer describes the state after the
// opening.
agents::ReponseLocale jumelage(Hote& h, Hote::Impl&, const RequeteLocale&) {
  h.Jumelage->Ouvrir();
  return {true, json::Encoder(h.InfosJumelage())};
}

agents::ReponseLocale revoquer(Hote& h, Hote::Impl&, const RequeteLocale& r) {
  h.Revoquer(r.Texte);
  return {true, "Appareil révoqué."};
}

agents::ReponseLocale appareils(Hote& h, Hote::Impl&, const RequeteLocale&) {
  return {true, json::Encoder(h.Jumelage->Appareils())};
}

agents::ReponseLocale accueil(Hote& h, Hote::Impl&, const RequeteLocale&) {
  return {true, bienvenue(systeme::Maison(), h.SourceIA, h.delais.sourceIA)};
}

// A file of the PC for the phone, with an optional recipient in "action".
agents::ReponseLocale envoyer(Hote& h, Hote::Impl&, const RequeteLocale& r) {
  // A refused deposit becomes a false answer carrying the error's own message. On success the name
  // shown is the one the deposit returned, not the requested text.
  auto f = h.Boite->Deposer(r.Texte, r.Action);
  if (!f) return {false, f.error().message};
  return {true, "Envoyé au téléphone : " + f->Nom};
}

// The size must equal the number of rows: with 7 for six rows, the last entry would have an empty
// name and a null function, which an empty command would match and call.
constexpr std::array<std::pair<std::string_view, Commande>, 6> commandes{{
    {"code", code},
    {"envoyer", envoyer},
    {"jumelage", jumelage},
    {"revoquer", revoquer},
    {"appareils", appareils},
    {"bienvenue", accueil},
}};

}  // namespace

// The name must match exactly, case included; the first match wins and any other name goes to the
// agents.
agents::ReponseLocale Hote::Local(const RequeteLocale& requete) {
  for (const auto& [nom, f] : commandes) {
    if (nom == requete.Commande) return f(*this, *impl_, requete);
  }
  return impl_->localAgents(requete);
}

// For a name in the table, fin runs on the calling thread before this returns. Otherwise fin is
// moved on to the agents' handler and must not be used here afterwards.
void Hote::LocalPuis(const RequeteLocale& requete, std::function<void(agents::ReponseLocale)> fin) {
  for (const auto& [nom, f] : commandes) {
    if (nom == requete.Commande) return fin(f(*this, *impl_, requete));
  }
  impl_->localAgentsPuis(requete, std::move(fin));
}

}  // namespace tovani::hote
