// An agent asks the user a question and waits for the answer; one given
// after the wait is typed into the agent's terminal instead.
#include <algorithm>
#include <future>

#include <fmt/format.h>

#include "agents/interne.h"
#include "agents/texte.h"
#include "sessions/sessions.h"
#include "systeme/systeme.h"

namespace tovani::agents {

namespace detail {

namespace {

// The bounds of a wait in seconds, both included; attenteDemande pulls any delay outside them to
// the nearer one, so 0 waits 5 and 7200 waits 1800.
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

// Cuts choix at each bar, trims the parts and drops the empty ones, so "A| |B" gives A and B, and
// an empty choix gives no options. The limit counts the options kept, not the parts read; what
// follows the sixth is ignored. The trimmed text serves as both value and label.
std::vector<tovani::OptionQuestion> optionsDemande(std::string_view choix) {
  std::vector<tovani::OptionQuestion> options;
  std::size_t debut = 0;
  while (debut <= choix.size() && options.size() < choixMax) {
    auto fin = choix.find('|', debut);
    if (fin == std::string_view::npos) fin = choix.size();
    const std::string part(RognerBlancs(choix.substr(debut, fin - debut)));
    if (!part.empty()) options.push_back({part, part});
    // After the last part fin is the size, so debut becomes size + 1 and the loop ends. A trailing
    // bar leaves debut equal to the size, where substr is still valid and gives one empty part.
    debut = fin + 1;
  }
  return options;
}

}  // namespace detail

// Blocks the calling thread until DemanderPuis calls back. The promise is held by a shared pointer
// because std::function needs a copyable callable and a promise can only be moved. A second
// set_value would throw, so the callback must run once only.
ReponseLocale Gestion::Demander(const std::string& agent, const std::string& question, const std::string& choix,
                                std::int64_t delai) {
  auto promesse = std::make_shared<std::promise<ReponseLocale>>();
  auto reponse = promesse->get_future();
  DemanderPuis(agent, question, choix, delai, [promesse](ReponseLocale r) { promesse->set_value(std::move(r)); });
  return reponse.get();  // the deadline, or the manager's stop, settles it
}

// Calls fin at once, on the caller's thread, when the agent has no session or the question is
// blank. Otherwise fin goes into a shared box, and the answer or the deadline takes it from there.
void Gestion::DemanderPuis(const std::string& agent, const std::string& question, const std::string& choix,
                           std::int64_t delai, std::function<void(ReponseLocale)> fin) {
  auto& e = *etat_;
  if (agent.empty() || !Sessions.Existe(agent)) return fin({false, std::string(detail::horsTovani)});
  const std::string texte(detail::RognerBlancs(question));
  if (texte.empty()) return fin({false, std::string(detail::usage)});

  auto boite = std::make_shared<detail::Boite>();
  boite->fin = std::move(fin);
  std::string id(detail::prefixeDemande);
  id += systeme::UUID().substr(0, detail::longueurIdDemande);
  {
    std::lock_guard v(e.mu);
    // An agent has one stored question: a new one replaces the old, whose box lives on in its own
    // deadline.
    e.demandes[agent] = detail::Demande{{id, "question", texte, detail::optionsDemande(choix)}, true, boite};
    e.Modifie();
  }
  detail::rafraichirPlusTard(e, true);

  const auto attente = detail::attenteDemande(delai);
  // Past the wait the question stays shown, and a late answer goes to the
  // terminal instead.
  auto expirer = [&e, agent, boite, secondes = attente.count()] {
    {
      std::lock_guard v(e.mu);
      // Comparing the box tells this question from a newer one of the same agent, whose wait must
      // not be marked as over by an older deadline.
      if (auto it = e.demandes.find(agent); it != e.demandes.end() && it->second.boite == boite) {
        it->second.attendue = false;
      }
    }
    if (auto f = boite->prendre()) {
      f({false, fmt::format("Pas de réponse après {} s. La question reste affichée sur l'iPhone : la réponse de "
                            "l'utilisateur sera écrite dans ton terminal dès qu'elle arrive. Continue sur une "
                            "autre partie en attendant.",
                            secondes)});
    }
  };
  // secondeDemande is the real length of one second of waiting. At 10 ms, a wait of 5 lasts 50 ms,
  // while the message still says 5 s.
  const auto echeance = e.echeances.Programmer(attente.count() * e.options.secondeDemande, expirer);
  // No deadline was set, so the callback is settled here; otherwise Demander would stay blocked on
  // its future.
  if (echeance == 0) return expirer();  // stopping: nobody will answer now
  std::lock_guard b(boite->mu);
  boite->echeance = echeance;
}

// Takes the agent's question away and sends the answer to the waiting callback, or to the terminal
// when the wait is over. Returns false when the agent has no question or questionId names another;
// a second answer to the same question therefore gets false.
bool Gestion::RepondreDemande(const std::string& agent, const std::string& questionId, const std::string& reponse) {
  auto& e = *etat_;
  bool attendue;
  std::string question;
  std::function<void()> fin;
  {
    std::lock_guard v(e.mu);
    const auto it = e.demandes.find(agent);
    if (it == e.demandes.end()) return false;
    // An empty questionId accepts whichever question is stored.
    if (!questionId.empty() && questionId != it->second.question.ID) return false;
    const auto demande = std::move(it->second);
    e.demandes.erase(it);
    e.Modifie();
    attendue = demande.attendue && demande.boite;
    question = demande.question.Texte;
    // Taken under mu: a deadline firing now finds the question gone.
    if (attendue) {
      if (auto f = demande.boite->prendre()) {
        std::uint64_t echeance;
        {
          std::lock_guard b(demande.boite->mu);
          echeance = demande.boite->echeance;
        }
        // The callback is only wrapped here and runs once mu is released, so the caller's code
        // never runs under the manager's lock.
        fin = [f = std::move(f), reponse] { f({true, reponse}); };
        e.echeances.Annuler(echeance);
      } else {
        attendue = false;  // the wait ended just now: the answer goes to the terminal
      }
    }
  }
  if (fin) fin();
  if (!attendue) {
    std::string texte = "[Réponse via Tovani à ta question « ";
    texte += question;
    texte += " »] ";
    texte += reponse;
    // The task owns copies of the agent and the text, since the caller's references may be gone by
    // the time it runs.
    e.taches.Lancer([this, agent, texte = std::move(texte)](std::stop_token arret) {
      Sessions.Coller(agent, texte, true, arret);
    });
  }
  detail::rafraichirPlusTard(e, true);
  return true;
}

}  // namespace tovani::agents
