// An agent asks the user a question and waits for the answer; one given
// after the wait is typed into the agent's terminal instead.
#include <algorithm>

#include <fmt/format.h>

#include "agents/interne.h"
#include "agents/texte.h"
#include "sessions/sessions.h"
#include "systeme/systeme.h"

namespace tovani::agents {

namespace detail {

namespace {

constexpr std::int64_t attenteMin = 5, attenteMax = 1800;  // seconds
constexpr std::size_t choixMax = 6;
constexpr std::string_view prefixeDemande = "rq-";
constexpr std::size_t longueurIdDemande = 8;
constexpr std::string_view horsTovani =
    "tovani demander marche dans un agent Tovani. Ailleurs, pose la question dans le terminal.";
constexpr std::string_view usage = "tovani demander \"question\" [--choix \"A|B|C\"] [--delai 540]";

}  // namespace

std::chrono::seconds attenteDemande(std::int64_t delai) {
  return std::chrono::seconds(std::clamp(delai, attenteMin, attenteMax));
}

std::vector<tovani::OptionQuestion> optionsDemande(std::string_view choix) {
  std::vector<tovani::OptionQuestion> options;
  std::size_t debut = 0;
  while (debut <= choix.size() && options.size() < choixMax) {
    auto fin = choix.find('|', debut);
    if (fin == std::string_view::npos) fin = choix.size();
    const std::string part(RognerBlancs(choix.substr(debut, fin - debut)));
    if (!part.empty()) options.push_back({part, part});
    debut = fin + 1;
  }
  return options;
}

}  // namespace detail

ReponseLocale Gestion::Demander(const std::string& agent, const std::string& question, const std::string& choix,
                                std::int64_t delai) {
  auto& e = *etat_;
  if (agent.empty() || !Sessions.Existe(agent)) return {false, std::string(detail::horsTovani)};
  const std::string texte(detail::RognerBlancs(question));
  if (texte.empty()) return {false, std::string(detail::usage)};

  auto boite = std::make_shared<detail::Boite>();
  std::string id(detail::prefixeDemande);
  id += systeme::UUID().substr(0, detail::longueurIdDemande);
  {
    std::lock_guard v(e.mu);
    e.demandes[agent] = detail::Demande{{id, "question", texte, detail::optionsDemande(choix)}, true, boite};
  }
  detail::rafraichirPlusTard(e, true);

  const auto attente = detail::attenteDemande(delai);
  const auto fin = std::chrono::steady_clock::now() + attente.count() * e.options.secondeDemande;
  bool recue;
  {
    std::unique_lock v(boite->mu);
    recue = boite->arrivee.wait_until(v, e.taches.Jeton(), fin, [&] { return boite->reponse.has_value(); });
  }
  if (!recue) {
    // The answer may have come just now: it was boxed under mu.
    std::lock_guard v(e.mu);
    if (auto it = e.demandes.find(agent); it != e.demandes.end() && it->second.boite == boite) {
      it->second.attendue = false;
    }
    std::lock_guard b(boite->mu);
    recue = boite->reponse.has_value();
  }
  if (!recue) {
    return {false, fmt::format("Pas de réponse après {} s. La question reste affichée sur l'iPhone : la réponse de "
                               "l'utilisateur sera écrite dans ton terminal dès qu'elle arrive. Continue sur une "
                               "autre partie en attendant.",
                               attente.count())};
  }
  detail::rafraichirPlusTard(e, true);
  std::lock_guard b(boite->mu);
  return {true, *boite->reponse};
}

bool Gestion::RepondreDemande(const std::string& agent, const std::string& questionId, const std::string& reponse) {
  auto& e = *etat_;
  bool attendue;
  std::string question;
  {
    std::lock_guard v(e.mu);
    const auto it = e.demandes.find(agent);
    if (it == e.demandes.end()) return false;
    if (!questionId.empty() && questionId != it->second.question.ID) return false;
    const auto demande = std::move(it->second);
    e.demandes.erase(it);
    attendue = demande.attendue && demande.boite;
    question = demande.question.Texte;
    // Boxed before mu goes: a wait ending now finds it.
    if (attendue) {
      std::lock_guard b(demande.boite->mu);
      demande.boite->reponse = reponse;
      demande.boite->arrivee.notify_all();
    }
  }
  if (!attendue) {
    std::string texte = "[Réponse via Tovani à ta question « ";
    texte += question;
    texte += " »] ";
    texte += reponse;
    e.taches.Lancer([this, agent, texte = std::move(texte)](std::stop_token arret) {
      Sessions.Coller(agent, texte, true, arret);
    });
  }
  detail::rafraichirPlusTard(e, true);
  return true;
}

}  // namespace tovani::agents
