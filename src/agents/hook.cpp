// Claude Code hook reports: the state and question of an agent of this host,
// or of a Claude Code session started elsewhere, which becomes an external agent.
#include "agents/interne.h"
#include "agents/texte.h"
#include "systeme/systeme.h"

namespace tovani::agents {

namespace detail {

namespace {

constexpr std::string_view prefixeHote = "tovani-";
constexpr std::size_t longueurMinHote = 6;
constexpr std::string_view prefixeExterne = "ext-";
constexpr std::size_t longueurIdExterne = 8;  // code points of the session id

}  // namespace

Charge lireCharge(std::string_view texte) {
  auto c = json::Decoder<Charge>(texte);
  return c ? *c : Charge{};
}

std::optional<Rapport> rapportHook(std::string_view evenement, std::string_view message) {
  // A failed turn fires StopFailure and no Stop: it ends the turn all the same.
  if (evenement == "PreToolUse" || evenement == "UserPromptSubmit") return Rapport{etats::Travaille, std::nullopt};
  if (evenement == "Stop" || evenement == "SubagentStop" || evenement == "StopFailure") {
    return Rapport{etats::Attend, std::nullopt};
  }
  if (evenement == "SessionEnd") return Rapport{etats::Arrete, std::nullopt};
  if (evenement != "Notification") return std::nullopt;
  const auto bas = Minuscules(message);
  const std::string texte(message);
  if (bas.find("permission") != std::string::npos) {
    return Rapport{etats::Permission, tovani::Question{hachage(message), "permission", texte,
                                                       std::vector<tovani::OptionQuestion>{{"oui", "Oui"}, {"non", "Non"}}}};
  }
  if (bas.find("waiting for your input") != std::string::npos) return Rapport{etats::Attend, std::nullopt};
  return Rapport{etats::Question,
                 tovani::Question{hachage(message), "question", texte, std::vector<tovani::OptionQuestion>{}}};
}

}  // namespace detail

void Gestion::Hook(const RequeteLocale& requete) {
  auto& e = *etat_;
  const auto charge = detail::lireCharge(requete.Hook);
  const std::string& evenement = requete.Evenement.empty() ? charge.hook_event_name : requete.Evenement;
  auto rapport = detail::rapportHook(evenement, charge.message);
  if (!rapport) return;

  const std::string_view agent = requete.Agent;
  if (agent.size() > detail::longueurMinHote && agent.starts_with(detail::prefixeHote)) {
    const auto maintenant = e.maintenant();
    MajInfos(requete.Agent, [&](Infos& i) {
      i.EtatHook = rapport->etat;
      // A new report: the screen has to confirm anew that it is stale.
      e.calmes[requete.Agent] = detail::Etat::Calme{std::nullopt, maintenant};
      if (!charge.session_id.empty()) i.SessionClaude = charge.session_id;
      // A permission is read from the screen, with its real options.
      if (rapport->etat == etats::Question) i.Question = rapport->question;
      else i.Question.reset();
      if (rapport->etat == etats::Travaille) i.Pause = false;  // a new prompt ends a pause
    });
  } else {
    const auto session = charge.session_id.empty() ? systeme::UUID() : charge.session_id;
    std::string id(detail::prefixeExterne);
    id += detail::Debut(session, detail::longueurIdExterne);
    const auto maintenant = e.maintenant();
    std::lock_guard v(e.mu);
    auto [it, nouveau] = e.externes.try_emplace(id);
    auto& x = it->second;
    if (nouveau) {
      x.id = id;
      x.compte = Compte(requete.Config);
      x.dossier = charge.cwd.empty() ? requete.Dossier : charge.cwd;
      x.depuis = maintenant;
    }
    x.etat = rapport->etat;
    x.question = rapport->question;
    x.vu = maintenant;
    x.sessionClaude = session;
    e.Modifie();
  }
  detail::rafraichirPlusTard(e, true);
}

}  // namespace tovani::agents
