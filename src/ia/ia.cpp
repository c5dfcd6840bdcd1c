/*
 * Turns each job into a system prompt and a user text, sends them to Groq and then to the local
 * server, and reads the answer back. Discuter joins the two services; the three jobs build on it
 * and supply what to return when it gives nothing. The one state that changes between requests
 * here is suivante_, the index of the key to try first, guarded by mu_. Keys are read from the
 * file each time, so that index is always reduced to the current number of keys.
 */
#include "ia/ia.h"

#include <fstream>
#include <iterator>

#include "ia/coeur.h"
#include "systeme/systeme.h"

namespace tovani::ia {

using namespace detail;

namespace {

constexpr std::string_view enteteJSON = "Content-Type: application/json";
constexpr std::string_view sourceGroq = "Groq";

}  // namespace

fs::path FichierCles() {
  fs::path maison = systeme::Maison();
  if (maison.empty()) maison = ".";
  return maison / ".config" / "tovani" / "groq";
}

std::shared_ptr<IA> IA::Nouvelle() {
  std::shared_ptr<IA> ia(new IA());
  ia->Fichier = FichierCles();
  return ia;
}

std::vector<std::string> IA::Cles() const {
  // Anything but a readable file (a folder, say) holds no key.
  const auto texte = tovani::systeme::LireFichier(Fichier);
  if (!texte) return {};
  try {
    return LireCles(*texte);
  } catch (const std::exception&) {
    // A file whose keys cannot be read counts as one without keys, so the callers move on to the
    // local server.
    return {};
  }
}

std::optional<std::string> IA::DiscuterGroq(const Contexte& c, const std::string& systeme, const std::string& texte,
                                            int maxJetons, bool json) {
  const auto cles = Cles();
  if (cles.empty()) return std::nullopt;
  std::size_t debut;
  {
    // The lock covers the index alone, not the network exchange, so simultaneous requests do not
    // wait for each other.
    std::lock_guard verrou(mu_);
    debut = suivante_ % cles.size();
  }
  for (const auto modele : modelesGroq) {
    const RequeteHTTP requete{true, Adresse, {}, CorpsChat(modele, systeme, texte, maxJetons, json)};
    bool modeleSuivant = false;
    for (std::size_t i = 0; i < cles.size() && !modeleSuivant; ++i) {
      // Each model starts again from debut and wraps around: with 2 keys and debut 1, the order is
      // key 1, then key 0.
      const std::size_t k = (debut + i) % cles.size();
      RequeteHTTP r = requete;
      r.entetes = {std::string(enteteJSON), "Authorization: Bearer " + cles[k]};
      const auto reponse = Echanger(r, c, std::chrono::milliseconds::max(), maxReponse);
      switch (Decider(reponse.statut)) {
        case Suite::Reponse: {
          std::lock_guard verrou(mu_);
          // The key that worked is tried first next time, which spares a request to one that was
          // just refused.
          suivante_ = k;
        }
          return LireChat(reponse.corps);
        case Suite::CleSuivante: break;
        case Suite::ModeleSuivant: modeleSuivant = true; break;
        // Leaves suivante_ as it was: this outcome does not count against the key.
        case Suite::Abandon: return std::nullopt;
      }
    }
  }
  std::lock_guard verrou(mu_);
  // Every model and key was refused, so the next request starts one key further: with 2 keys,
  // debut 0 gives 1 and debut 1 gives 0.
  suivante_ = (debut + 1) % cles.size();
  return std::nullopt;
}

std::string IA::ModeleLocal(const Contexte& c) {
  const auto r = Echanger({false, BaseLocale + std::string(cheminModelesLocaux), {}, {}}, c, limiteModeles,
                          maxModeles);
  if (r.statut != 200) return {};
  return PremierModele(r.corps);
}

std::optional<std::string> IA::DiscuterLocal(const Contexte& c, const std::string& systeme, const std::string& texte,
                                             bool json) {
  const std::string modele = ModeleLocal(c);
  if (modele.empty()) return std::nullopt;
  const auto r = Echanger({true, BaseLocale + std::string(cheminChatLocal), {std::string(enteteJSON)},
                           CorpsChat(modele, systeme, texte, std::nullopt, json)},
                          c, limiteChatLocal, maxReponse);
  if (r.statut != 200) return std::nullopt;
  return LireChat(r.corps);
}

std::optional<std::string> IA::Discuter(const Contexte& c, const std::string& systeme, const std::string& texte,
                                        int maxJetons, bool json) {
  // Both services share the same context, so time spent on Groq is taken from what the local
  // server may use.
  if (auto r = DiscuterGroq(c, systeme, texte, maxJetons, json)) return r;
  return DiscuterLocal(c, systeme, texte, json);
}

std::string IA::Source(const Contexte& c) {
  if (!Cles().empty()) return std::string(sourceGroq);
  const std::string modele = ModeleLocal(c);
  return modele.empty() ? std::string() : "Ollama (" + modele + ")";
}

std::string IA::Reformuler(const Contexte& c, const std::string& dictee, const std::string& mode,
                           const std::string& nomAgent) {
  const std::string texte(Rogner(dictee));
  if (texte.empty()) return {};
  return Discuter(c, PromptReformuler(mode, nomAgent), texte, jetonsReformuler, false).value_or(texte);
}

std::optional<std::string> IA::Suggerer(const Contexte& c, const std::string& question,
                                        const std::vector<std::string>& choix, const std::string& ecran,
                                        const std::string& dossier) {
  auto r = Discuter(c, PromptSuggerer(dossier, choix), TexteSuggerer(question, ecran), jetonsSuggerer, false);
  if (!r) return std::nullopt;
  return ChoisirReponse(*r, choix);
}

std::map<std::string, std::string> IA::Repartir(const Contexte& c, const std::string& demande,
                                                const std::vector<Agent>& agents, bool tous) {
  if (agents.empty()) return {};
  if (auto r = Discuter(c, PromptRepartir(agents, tous), demande, jetonsRepartir, true)) {
    auto taches = LireRepartition(*r, agents);
    // An answer that yields no task for a known agent is treated like no answer, so the request is
    // not lost.
    if (!taches.empty()) return taches;
  }
  return RepartitionParDefaut(demande, agents, tous);
}

}  // namespace tovani::ia
