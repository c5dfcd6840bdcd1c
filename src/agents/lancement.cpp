// Starting a Claude Code agent in a host session: the program, the agent's
// name and environment, the wait until it takes input (answering the folder
// trust prompt), its first instruction; and one agent per free account.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agents/interne.h"
#include "agents/lancement.h"
#include "sessions/sessions.h"
#include "systeme/systeme.h"

namespace tovani::agents {

namespace fs = std::filesystem;

namespace detail {

namespace {

using Montre = std::chrono::steady_clock;

// Inherited, these would make the agent a part of the Claude Code session
// that started the host.
constexpr std::array nomsHerites{std::string_view{"CLAUDECODE"}, std::string_view{"TOVANI_AGENT"},
                                 std::string_view{"CLAUDE_CONFIG_DIR"}, std::string_view{"CLAUDE_CODE_ENTRYPOINT"}};
// Inside a git repository's subfolder the prompt names the repository.
constexpr std::array textesConfiance{std::string_view{"Yes, I trust this folder"},
                                     std::string_view{"Yes, I trust this repository"}};
// The cursor starts on "No, exit".
const std::vector<std::string> touchesConfiance{"Down", "Enter"};

constexpr std::string_view consigneRelance =
    "Tovani relance les agents. Reprends ta tâche en cours là où tu t'es arrêté (regarde ta todo, ton dernier "
    "message et le fichier de reprise du projet). Si elle est finie ou si tu n'en as pas, ne fais rien : réponds "
    "seulement « En attente ».";

std::string_view nomDe(std::string_view entree) { return entree.substr(0, entree.find('=')); }

std::string majuscules(std::string_view s) {
  std::string r(s);
  for (auto& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return r;
}

// The one entry of that name, wherever it stood before.
void poser(std::vector<std::string>& env, std::string entree) {
  const std::string nom(nomDe(entree));
  std::erase_if(env, [&](const std::string& e) { return nomDe(e) == nom; });
  env.push_back(std::move(entree));
}

bool demandeConfiance(std::string_view ecran) {
  return std::any_of(textesConfiance.begin(), textesConfiance.end(),
                     [&](std::string_view t) { return ecran.find(t) != std::string_view::npos; });
}


// The next number of the account, past the live sessions and the launches
// that have not opened theirs yet; reserved until Ouvrir returns.
std::string reserver(Etat& e, const std::string& compte) {
  // One lock covers the count and the reservation, so two launches cannot take the same number.
  // With sessions 1 and 3 open and 4 reserved the next is 5: the gap at 2 stays unused.
  std::lock_guard v(e.mu);
  std::int64_t plusHaut = 0;
  const auto compter = [&](std::string_view nom) {
    const auto [c, n] = CompteEtNumero(nom);
    if (c == compte) plusHaut = std::max(plusHaut, n);
  };
  for (const auto& s : e.sessions.Sessions()) compter(s.Nom);
  for (const auto& o : e.ouvertures) compter(o);
  auto id = fmt::format("tovani-{}-{}", compte, plusHaut + 1);
  e.ouvertures.insert(id);
  return id;
}

}  // namespace

std::vector<std::string> commandePour(const fs::path& chemin) {
  const auto texte = chemin.string();
  const auto barre = texte.find_last_of("/\\");
  const auto point = texte.rfind('.');
  std::string extension;
  // The dot counts only after the last separator: /opt/v1.2/claude has no extension. Letters are
  // then lowered, so CLAUDE.CMD is recognised as well.
  if (point != std::string::npos && (barre == std::string::npos || point > barre)) {
    extension = texte.substr(point);
    for (auto& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // A script of Windows runs only through its command interpreter.
  if (extension == ".cmd" || extension == ".bat") {
    auto interprete = systeme::Variable("SystemRoot");
    interprete += "\\System32\\cmd.exe";
    return {interprete, "/d", "/c", texte};
  }
  return {texte};
}

// Builds the agent's environment in order of precedence: the host's entries without nomsHerites,
// then the values set here, then sup, which can therefore replace any of them, TOVANI_AGENT
// included.
std::vector<std::string> environnement(const std::vector<std::string>& hote, const std::string& id,
                                       const std::string& dossierConfig, const std::vector<std::string>& sup) {
  std::vector<std::string> env;
  env.reserve(hote.size() + 4 + sup.size());
  for (const auto& entree : hote) {
    const auto nom = majuscules(nomDe(entree));
    if (std::find(nomsHerites.begin(), nomsHerites.end(), nom) == nomsHerites.end()) env.push_back(entree);
  }
  poser(env, "TOVANI_AGENT=" + id);
  poser(env, "TERM=xterm-256color");
  poser(env, "COLORTERM=truecolor");
  // With an empty folder the variable is not set here, and the inherited one is already filtered
  // out above.
  if (!dossierConfig.empty()) poser(env, "CLAUDE_CONFIG_DIR=" + dossierConfig);
  for (const auto& entree : sup) poser(env, entree);
  return env;
}

// Polls the screen until its state meets condition, and also returns when the session has no
// screen, the time is up or Dormir gives false. The caller is not told which, so it has to look at
// the state again if that matters.
void attendre(Etat& e, const std::string& id, std::chrono::milliseconds duree,
              const std::function<bool(const EtatAgent&)>& condition, std::stop_token arret) {
  const auto fin = Montre::now() + duree;
  for (;;) {
    const auto ecran = e.sessions.Ecran(id);
    if (!ecran || condition(agents::Etat(*ecran).Etat)) return;
    const auto reste = fin - Montre::now();
    if (reste <= Montre::duration::zero()) return;
    if (!taches::Dormir(arret, std::min<Montre::duration>(e.attentes.controle, reste))) return;
  }
}

// Checks the account, folder and conversation before reserving an id, so a refusal there leaves
// nothing to undo. Success means that the session opened: the id is returned even when the
// interface was not ready in time or the screen went away. The call blocks during the wait, and
// must be made without e.mu, which it takes itself.
std::expected<std::string, Erreur> nouveau(Etat& e, const std::string& compte, const std::string& dossier,
                                           const std::string& consigne, const std::string& reprise, bool continuer,
                                           std::stop_token arret) {
  auto& g = e.gestion;
  const auto config = Configuration(compte, g.Maison);
  if (!config) return refusLancement(fmt::format("Compte inconnu : {}", compte));
  const auto chemin = systeme::Developper(dossier);
  if (std::error_code ec; !fs::is_directory(chemin, ec)) return refusLancement(fmt::format("Dossier introuvable : {}", dossier));
  if (!reprise.empty() && !IdConversation(reprise)) return refusLancement(fmt::format("Conversation inconnue : {}", reprise));

  auto commande = g.LireCommandeClaude();
  if (!reprise.empty()) {
    commande.push_back("--resume");
    commande.push_back(reprise);
  } else if (continuer) {
    commande.push_back("--continue");
  }
  const auto id = reserver(e, compte);
  auto ouvert = e.sessions.Ouvrir(id, std::move(commande), chemin, environnement(environnementHote(), id, *config, g.EnvSup),
                                  0, 0);
  {
    // Released on failure as well, so the number becomes free again; an opened session is counted
    // through Sessions() from now on.
    std::lock_guard v(e.mu);
    e.ouvertures.erase(id);
  }
  if (!ouvert) return refusLancement(fmt::format("Impossible de lancer Claude Code : {}", ouvert.error().message));

  // Keys sent before the interface is up lose their Enter: wait for it.
  const auto fin = Montre::now() + g.AttentePret;
  // Set once the keys are sent, so a prompt still on screen at the next check does not get Down
  // and Enter twice; while Touches returns false they are tried again.
  bool confiance = false;
  for (;;) {
    const auto ecran = e.sessions.Ecran(id);
    if (!ecran || Pret(*ecran)) break;
    if (!confiance && demandeConfiance(*ecran)) confiance = e.sessions.Touches(id, touchesConfiance, arret);
    const auto reste = fin - Montre::now();
    // Running out of time is no error: the instruction is still pasted below.
    if (reste <= Montre::duration::zero()) break;
    if (!taches::Dormir(arret, std::min<Montre::duration>(e.attentes.controle, reste))) break;
  }
  if (arret.stop_requested()) return id;  // the host is closing every session

  if (!consigne.empty()) e.sessions.Coller(id, consigne, true, arret);
  rafraichir(e, false);
  if (!g.Tests) e.hote.OuvrirTerminal(id);
  return id;
}

}  // namespace detail

// Known locations come before the PATH, and the bare program name is the last resort, so the
// result is never empty, even when no program was found.
std::vector<std::string> TrouverClaude() {
  auto maison = systeme::Maison();
  if (maison.empty()) maison = ".";
  for (const auto& p : detail::emplacementsClaude(maison)) {
    if (std::error_code ec; fs::exists(p, ec)) return detail::commandePour(p);
  }
  if (const auto p = systeme::SurLeChemin(detail::programmeClaude); !p.empty()) return detail::commandePour(p);
  return {std::string(detail::programmeClaude)};
}

// Works on the caller's thread and so blocks while the interface comes up; the tasks' stop token
// ends that wait at shutdown.
std::expected<std::string, Erreur> Gestion::Nouveau(const std::string& compte, const std::string& dossier,
                                                    const std::string& consigne, const std::string& reprise,
                                                    bool continuer) {
  return detail::nouveau(*etat_, compte, dossier, consigne, reprise, continuer, etat_->taches.Jeton());
}

// Starts one agent on each account that has no active agent and whose known use is below seuil,
// each launch in its own task, so slow starts can overlap. The text returned tells what was known
// when the wait ended; a launch still running appears in neither list.
std::string Gestion::LancerAgents(std::int64_t seuil) {
  auto& e = *etat_;
  // Launches still running when the wait ends report to no one.
  struct Bilan {
    std::mutex mu;
    std::condition_variable_any fini;
    std::vector<std::string> lances, ignores;
    int enCours = 0;
  };
  // Shared with the tasks, because a late one still writes its result after this function has
  // returned.
  const auto bilan = std::make_shared<Bilan>();
  const auto ignorer = [&](std::string texte) {
    std::lock_guard v(bilan->mu);
    bilan->ignores.push_back(std::move(texte));
  };

  std::set<std::string> occupes;
  for (const auto& a : Liste()) {
    if (a.Etat != etats::Arrete && a.Etat != etats::Termine) occupes.insert(a.Compte);
  }
  const Date maintenant(e.maintenant());
  for (const auto& compte : Comptes()) {
    if (occupes.contains(compte)) {
      ignorer(fmt::format("{} (déjà ouvert)", compte));
      continue;
    }
    std::optional<tovani::Jetons> jetons;
    {
      std::lock_guard v(e.mu);
      if (const auto it = e.jetons.find(compte); it != e.jetons.end()) jetons = Actuelles(it->second, maintenant);
    }
    // The threshold itself is excluded: with seuil 80, an account at 80 is skipped and one at 79
    // is started. An account without recorded limits is started too.
    if (jetons && jetons->UtilisePct >= seuil) {
      ignorer(fmt::format("{} ({} %)", compte, jetons->UtilisePct));
      continue;
    }
    auto dossier = detail::DernierDossier(compte, Maison);
    if (dossier.empty()) {
      const auto developpeur = Maison / "Developer";
      std::error_code ec;
      dossier = fs::is_directory(developpeur, ec) ? developpeur.string() : Maison.string();
    }
    {
      // Counted before the task exists: counted inside it, the wait below could find 0 before the
      // first task had begun.
      std::lock_guard v(bilan->mu);
      ++bilan->enCours;
    }
    e.taches.Lancer([&e, bilan, compte, dossier](std::stop_token arret) {
      auto r = detail::nouveau(e, compte, dossier, std::string(detail::consigneRelance), {}, true, arret);
      std::lock_guard v(bilan->mu);
      if (r) bilan->lances.push_back(compte);
      else bilan->ignores.push_back(fmt::format("{} ({})", compte, r.error().Message));
      // Lowered under the same lock that recorded the outcome, so a waiter who sees 0 also sees
      // every result.
      --bilan->enCours;
      bilan->fini.notify_all();
    });
  }

  std::vector<std::string> lances, ignores;
  {
    std::unique_lock v(bilan->mu);
    // Returns at once when no launch is pending, else on the last result, the time limit or a stop
    // request.
    bilan->fini.wait_for(v, e.taches.Jeton(), e.attentes.lancement, [&] { return bilan->enCours == 0; });
    // Copied, since tasks past the time limit may still append to the originals.
    lances = bilan->lances;
    ignores = bilan->ignores;
  }
  if (lances.empty()) return fmt::format("Aucun compte disponible sous {} %. {}", seuil, fmt::join(ignores, ", "));
  const auto pluriel = lances.size() > 1 ? "s" : "";
  auto resume = fmt::format("{} agent{} lancé{} : {}", lances.size(), pluriel, pluriel, fmt::join(lances, ", "));
  if (!ignores.empty()) resume += fmt::format(". Ignorés : {}", fmt::join(ignores, ", "));
  return resume;
}

}  // namespace tovani::agents
