// The local channel's commands that reach the agent manager: from agents
// (through the companion tool), from Claude Code's hooks and status line,
// and from the desktop page. One table, tried after the account commands.
#include <algorithm>
#include <filesystem>
#include <map>

#include "agents/interne.h"
#include "agents/lancement.h"
#include "systeme/systeme.h"

namespace tovani::agents {

namespace {

// Answers the commands of the local channel by turning each request into a call on the agent
// manager. Local offers the request to the account commands first, then looks its name up in a
// table of handlers that share one signature; a refusal is an answer whose Ok is false. LocalPuis
// is the entry for callers that must not block: a question hands its callback to DemanderPuis,
// while other commands run through Local and call it before returning. Handlers reuse the same
// request fields for different things, so a field's meaning depends on the command.
constexpr std::int64_t attenteDefaut = 540;  // seconds a question waits when the agent gives none
constexpr std::int64_t seuilLancement = 85;  // accounts this used are not launched
constexpr std::int64_t pctMin = 0, pctMax = 100;
constexpr std::string_view sansAgent = "TOVANI_AGENT absent : agent lancé hors de Tovani.";

using Commande = ReponseLocale (*)(Gestion& g, detail::Etat& e, const RequeteLocale& r);

ReponseLocale ok(std::string texte = {}) { return {true, std::move(texte)}; }
using detail::refus;
std::string avec(std::string_view debut, std::string_view fin) {
  std::string s(debut);
  s += fin;
  return s;
}

ReponseLocale dire(Gestion& g, detail::Etat&, const RequeteLocale& r) { return g.Dire(r.Agent, r.Action, r.Texte); }

ReponseLocale contexte(Gestion& g, detail::Etat&, const RequeteLocale& r) {
  return ok(g.Contexte(r.Agent, r.Action == "json"));
}

// The blocking form, reached when Local is called directly. Hook carries the choices, separated by
// "|", and Numero the delay in seconds.
ReponseLocale demander(Gestion& g, detail::Etat&, const RequeteLocale& r) {
  return g.Demander(r.Agent, r.Texte, r.Hook, r.Numero.value_or(attenteDefaut));
}

// Action holds the identifier of the question being answered, and Texte the answer.
ReponseLocale repondre(Gestion& g, detail::Etat&, const RequeteLocale& r) {
  return g.RepondreDemande(r.Agent, r.Action, r.Texte) ? ok() : refus("Question déjà réglée.");
}

// A partial update: an empty text or a missing percentage leaves the stored value alone. The
// percentage is clamped, so 150 is kept as 100 and -3 as 0.
ReponseLocale etat(Gestion& g, detail::Etat& e, const RequeteLocale& r) {
  if (r.Agent.empty()) return refus(std::string(sansAgent));
  g.MajInfos(r.Agent, [&](Infos& i) {
    if (!r.Texte.empty()) i.Tache = r.Texte;
    if (r.Pct) i.Avancement = std::clamp(*r.Pct, pctMin, pctMax);
  });
  detail::rafraichirPlusTard(e, true);
  return ok("État noté.");
}

ReponseLocale todo(Gestion& g, detail::Etat& e, const RequeteLocale& r) {
  if (r.Agent.empty()) return refus(std::string(sansAgent));
  std::string reponse;
  // The list is changed and the reply built inside the callback, so both come from the same state
  // of the record.
  g.MajInfos(r.Agent, [&](Infos& i) { reponse = detail::todo(i, r.Action, r.Texte, r.Numero); });
  detail::rafraichirPlusTard(e, true);
  return ok(std::move(reponse));
}

ReponseLocale hook(Gestion& g, detail::Etat&, const RequeteLocale& r) {
  g.Hook(r);
  return ok();
}

ReponseLocale statut(Gestion&, detail::Etat& e, const RequeteLocale& r) {
  (void)detail::noterLimites(e, r.Hook, r.Config);
  return ok();
}

// An empty or unknown agent does not stop the notification; it is sent without one.
ReponseLocale notif(Gestion& g, detail::Etat& e, const RequeteLocale& r) {
  std::optional<Agent> agent;
  if (!r.Agent.empty()) {
    for (auto& a : g.Liste()) {
      if (a.ID == r.Agent) agent = std::move(a);
    }
  }
  e.hote.Notif(r.Texte, agent);
  return ok("Notification envoyée.");
}

ReponseLocale agents(Gestion& g, detail::Etat&, const RequeteLocale&) {
  // Sorted keys, each value in its own encoding.
  const std::map<std::string, json::Brut> objet{{"agents", {json::Encoder(g.Liste())}},
                                                {"comptes", {json::Encoder(g.Comptes())}}};
  return ok(json::Encoder(objet));
}

// Account and folder are checked before answering, so the caller hears of those mistakes. The
// launch then runs as a background task whose result is dropped: the reply says the agent is
// opening, not that it opened.
ReponseLocale nouveau(Gestion& g, detail::Etat& e, const RequeteLocale& r) {
  const std::string compte = r.Action.empty() ? std::string(compteParDefaut) : r.Action;
  if (!g.Configuration(compte)) return refus(avec("Compte inconnu : ", compte));
  const std::string dossier = r.Dossier.empty() ? g.Maison.string() : r.Dossier;
  std::error_code ec;
  if (!std::filesystem::is_directory(systeme::Developper(dossier), ec)) return refus(avec("Dossier introuvable : ", dossier));
  // A malformed conversation identifier is not refused here; the agent starts without resuming.
  const std::string reprise = detail::IdConversation(r.Reprise) ? r.Reprise : std::string();
  // The task may run after the request is gone, so it keeps its own copies; the manager is held by
  // reference and must outlive it.
  e.taches.Lancer([&g, compte, dossier, texte = r.Texte, reprise](std::stop_token) {
    (void)g.Nouveau(compte, dossier, texte, reprise, false);
  });
  std::string texte = "Agent ";
  texte += compte;
  texte += " en cours d'ouverture. Il apparaît dans Tovani Terminal.";
  return ok(std::move(texte));
}

// The account is the one given, else that of the listed agent, else the default. Unlike nouveau,
// this waits for the outcome and returns the new identifier.
ReponseLocale reprendre(Gestion& g, detail::Etat&, const RequeteLocale& r) {
  if (r.Agent.empty()) return refus("agent manquant");
  std::string compte = r.Action;
  if (compte.empty()) {
    for (const auto& a : g.Liste()) {
      if (a.ID == r.Agent) compte = a.Compte;
    }
  }
  if (compte.empty()) compte = compteParDefaut;
  auto id = g.Reprendre(r.Agent, compte);
  return id ? ok(std::move(*id)) : refus(id.error().Message);
}

ReponseLocale lancerAgents(Gestion& g, detail::Etat&, const RequeteLocale&) { return ok(g.LancerAgents(seuilLancement)); }

const std::map<std::string_view, Commande> commandes{
    {"dire", dire},       {"contexte", contexte},     {"demander", demander},          {"repondre", repondre},
    {"etat", etat},       {"todo", todo},             {"hook", hook},                  {"statut", statut},
    {"notif", notif},     {"agents", agents},         {"nouveau", nouveau},            {"reprendre", reprendre},
    {"lancer-agents", lancerAgents},
};

}  // namespace

void Gestion::LocalPuis(const RequeteLocale& requete, std::function<void(ReponseLocale)> fin) {
  if (requete.Commande == "demander") {
    DemanderPuis(requete.Agent, requete.Texte, requete.Hook, requete.Numero.value_or(attenteDefaut), std::move(fin));
    return;
  }
  fin(Local(requete));
}

ReponseLocale Gestion::Local(const RequeteLocale& requete) {
  // Account commands come first, so one with the same name as a table entry would win.
  if (auto r = LocalComptes(requete)) return std::move(*r);
  const auto c = commandes.find(requete.Commande);
  if (c == commandes.end()) return refus(avec("Commande inconnue : ", requete.Commande));
  return c->second(*this, *etat_, requete);
}

}  // namespace tovani::agents
