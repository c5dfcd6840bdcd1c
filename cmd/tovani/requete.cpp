// The common members of a request, its time limit and the description file.
#include <algorithm>
#include <system_error>

#include "outil.h"
#include "systeme/systeme.h"

namespace tovani::outil {

namespace {

bool blanc(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

std::string dossierCourant() {
  std::error_code ec;
  auto d = fs::current_path(ec);
  return ec ? std::string() : d.string();
}

}  // namespace

RequeteLocale Commune(std::string_view commande) {
  RequeteLocale r;
  r.Commande = commande;
  // Blank values are left out, the others are sent as they are.
  if (auto a = systeme::Variable("TOVANI_AGENT"); !blanc(a)) r.Agent = a;
  if (auto c = systeme::Variable("CLAUDE_CONFIG_DIR"); !blanc(c)) r.Config = c;
  if (auto d = dossierCourant(); !blanc(d)) r.Dossier = d;
  return r;
}

std::chrono::milliseconds Limite(const RequeteLocale& requete) {
  const std::string_view c = requete.Commande;
  if (c == "hook") return limiteHook;
  if (c == "statut") return limiteStatut;
  if (c == "envoyer") return limiteEnvoi;
  if (c == "lancer-agents") return limiteLancement;
  if (c == "demander") {
    // The host waits 540 s when no wait is given, else the wait clamped.
    std::chrono::seconds attente = attenteDefaut;
    if (requete.Numero) {
      attente = std::chrono::seconds(std::clamp<std::int64_t>(*requete.Numero, attenteMin.count(), attenteMax.count()));
    }
    return attente + margeDemande;
  }
  return limiteOrdinaire;
}

fs::path FichierLocal() {
  if (auto v = systeme::Variable("TOVANI_LOCAL"); !v.empty()) return v;
  return systeme::Maison() / ".config" / "tovani" / "hote-local.json";
}

std::string Absolu(std::string_view chemin) {
  const std::string developpe = systeme::Developper(chemin);
  std::error_code ec;
  auto absolu = fs::absolute(developpe, ec);
  if (ec) return developpe;
  return absolu.lexically_normal().string();
}

}  // namespace tovani::outil
