/*
 * Builds the texts sent to a language model and turns its replies into values the program can use.
 * The functions hold no state between calls and do no network work: everything comes from their
 * arguments and the constants here. CorpsChat wraps an instruction and a user text in a JSON body;
 * LireChat takes the content out of the reply and passes it through Nettoyer, which ends in
 * Rogner. ChoisirReponse and LireRepartition then narrow such a text to a listed choice or to
 * tasks per agent. PromptRepartir spells out the JSON shape that LireRepartition decodes, so the
 * two must change together.
 */
#include "ia/coeur.h"

#include <cstdlib>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <utf8proc.h>

namespace tovani::ia::detail {

namespace {

constexpr std::string_view blancs = " \t\n\r\v\f";
constexpr std::string_view debutReflexion = "<think>";
constexpr std::string_view finReflexion = "</think>";

struct Message {
  std::string Role, Content;
  static constexpr auto champs() {
    return std::tuple{json::champ("role", &Message::Role), json::champ("content", &Message::Content)};
  }
};

struct FormatReponse {
  std::string Type;
  static constexpr auto champs() { return std::tuple{json::champ("type", &FormatReponse::Type)}; }
};

// The order in champs() is the order of the keys in the body, and the tests compare that body byte
// for byte. The two optional fields are marked oe, which leaves them out when unset.
struct Chat {
  std::string Model;
  double Temperature = temperature;
  std::optional<int> MaxTokens;
  std::vector<Message> Messages;
  std::optional<FormatReponse> ResponseFormat;
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("model", &Chat::Model), champ("temperature", &Chat::Temperature),
                      champ("max_tokens", &Chat::MaxTokens, oe), champ("messages", &Chat::Messages),
                      champ("response_format", &Chat::ResponseFormat, oe)};
  }
};

struct Tache {
  std::string Agent, Consigne;
  static constexpr auto champs() {
    return std::tuple{json::champ("agent", &Tache::Agent), json::champ("consigne", &Tache::Consigne)};
  }
};

// These keys, "taches", "agent" and "consigne", are the ones PromptRepartir asks the model to
// write.
struct Taches {
  std::vector<Tache> Liste;
  static constexpr auto champs() { return std::tuple{json::champ("taches", &Taches::Liste)}; }
};

// Case-folded for comparisons; invalid UTF-8 is compared as it is.
std::string plie(const std::string& s) {
  utf8proc_uint8_t* sortie = nullptr;
  // The length is passed explicitly, so the text needs no final zero byte. Only case is folded: an
  // accented letter written as one code point and the same letter written as two still differ.
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &sortie, UTF8PROC_CASEFOLD);
  // A negative result is an error code and leaves no buffer to free, hence the return before the
  // guard is set up.
  if (n < 0) return s;
  // utf8proc allocates the result with malloc, so it must go back through std::free; the guard
  // does it even if building the string throws.
  std::unique_ptr<utf8proc_uint8_t, void (*)(void*)> garde(sortie, std::free);
  return std::string(reinterpret_cast<const char*>(sortie), static_cast<std::size_t>(n));
}

struct LigneContexte {
  std::string_view mode, ligne;
};
constexpr std::array<LigneContexte, 2> lignesContexte{{
    {"nouveau",
     "La consigne lance un nouvel agent : elle doit dire le but, le dossier ou le projet s'il est cité, et ce qui "
     "est attendu à la fin."},
    {"interrompre",
     "La consigne interrompt un agent qui travaille : elle doit être courte et dire exactement quoi faire "
     "maintenant."},
}};
constexpr std::string_view ligneAttente = "La consigne est écrite dans la conversation d'un agent qui attend.";

}  // namespace

// The result is a view into s, valid only as long as the caller's buffer.
std::string_view Rogner(std::string_view s) {
  const auto debut = s.find_first_not_of(blancs);
  // An all-blank text has no first character to keep, and substr(npos) would throw.
  if (debut == std::string_view::npos) return {};
  // For "  a b " the first kept index is 2 and the last 4, so 4 - 2 + 1 = 3 characters remain: "a
  // b".
  return s.substr(debut, s.find_last_not_of(blancs) - debut + 1);
}

std::vector<std::string> LireCles(std::string_view texte) {
  std::vector<std::string> cles;
  while (!texte.empty()) {
    const auto fin = texte.find('\n');
    const auto ligne = Rogner(texte.substr(0, fin));
    // Tested after trimming, so an indented "#" still marks a comment, while a "#" further along
    // belongs to the key. File order and duplicates are kept.
    if (!ligne.empty() && !ligne.starts_with('#')) cles.emplace_back(ligne);
    // The last line may lack its line break; it has been read by now, and npos + 1 would wrap to 0
    // and loop forever.
    if (fin == std::string_view::npos) break;
    texte.remove_prefix(fin + 1);
  }
  return cles;
}

std::string Nettoyer(std::string_view reponse) {
  // Each block ends at the first closing tag after its opening one; an
  // unclosed opening tag stays as written.
  std::string reste;
  // Start of the text not yet copied. In "a<think>x</think>b" the tags sit at 1 and 9: "a" is
  // copied, i becomes 17, and the final append adds "b".
  std::size_t i = 0;
  while (true) {
    const auto debut = reponse.find(debutReflexion, i);
    if (debut == std::string_view::npos) break;
    const auto fin = reponse.find(finReflexion, debut + debutReflexion.size());
    if (fin == std::string_view::npos) break;
    reste.append(reponse.substr(i, debut - i));
    i = fin + finReflexion.size();
  }
  reste.append(reponse.substr(i));
  // Rogner returns a view into the local string, so it must be copied before that string goes
  // away.
  return std::string(Rogner(reste));
}

std::string CorpsChat(std::string_view modele, const std::string& systeme, const std::string& texte,
                      std::optional<int> maxJetons, bool json) {
  Chat c;
  c.Model = std::string(modele);
  c.MaxTokens = maxJetons;
  c.Messages = {{"system", systeme}, {"user", texte}};
  if (json) c.ResponseFormat = FormatReponse{"json_object"};
  return json::Encoder(c);
}

std::optional<std::string> LireChat(std::string_view corps) {
  auto doc = json::Document::Lire(corps);
  if (!doc) return std::nullopt;
  const auto choix = doc->Racine().Membre("choices");
  if (!choix.EstListe() || choix.Taille() == 0) return std::nullopt;
  // The lookups are chained without a check at each step; a missing message or content shows up as
  // a value that is not text.
  const auto contenu = choix.Element(0).Membre("message").Membre("content");
  if (!contenu.EstTexte()) return std::nullopt;
  std::string r = Nettoyer(contenu.Texte());
  // A reply made of a reasoning block alone counts as no answer, so callers get either none or a
  // text with something in it.
  if (r.empty()) return std::nullopt;
  return r;
}

std::string PremierModele(std::string_view corps) {
  auto doc = json::Document::Lire(corps);
  if (!doc) return {};
  const auto modeles = doc->Racine().Membre("models");
  if (!modeles.EstListe()) return {};
  for (std::size_t k = 0; k < modeles.Taille(); ++k) {
    const auto nom = modeles.Element(k).Membre("name");
    // The type is checked before the text is read. The search for "embed" is case-sensitive, and
    // unnamed entries are passed over.
    if (nom.EstTexte() && !nom.Texte().empty() && nom.Texte().find("embed") == std::string::npos) {
      return nom.Texte();
    }
  }
  return {};
}

Suite Decider(long statut) {
  // 401, 403 and 429 can depend on the key, so another one may succeed; 404 moves on to another
  // model. All other codes give up, including 0, 5xx and even 201.
  switch (statut) {
    case 200: return Suite::Reponse;
    case 401:
    case 403:
    case 429: return Suite::CleSuivante;
    case 404: return Suite::ModeleSuivant;
    default: return Suite::Abandon;
  }
}

std::string PromptReformuler(std::string_view mode, std::string_view nomAgent) {
  // Stays in place unless a mode matches exactly, so an empty mode or "Nouveau" gets the
  // waiting-agent sentence.
  std::string_view contexte = ligneAttente;
  for (const auto& l : lignesContexte) {
    if (l.mode == mode) contexte = l.ligne;
  }
  std::string p = "Tu transformes une dictée vocale en consigne écrite pour un agent de code (Claude Code)";
  if (!nomAgent.empty()) p += fmt::format(" nommé « {} »", nomAgent);
  p += ".\n";
  p += contexte;
  p += "\n";
  p += "Règles : garde la langue de la dictée (en général le français) et le tutoiement ; corrige les fautes de "
       "reconnaissance vocale ; ";
  p += "enlève les hésitations et répétitions ; garde tous les détails, noms, chiffres et chemins ; n'invente rien ; "
       "pas de tiret cadratin ; ";
  p += "pas de titre, pas de guillemets autour, pas d'introduction. Réponds uniquement par la consigne.";
  return p;
}

std::string PromptSuggerer(std::string_view dossier, const std::vector<std::string>& choix) {
  std::string p = fmt::format(
      "Tu aides l'utilisateur à répondre vite à un agent de code (Claude Code) qui travaille dans {}. Propose la "
      "réponse que l'utilisateur donnerait, en français, en une phrase courte, sans politesse ni explication. ",
      dossier);
  if (!choix.empty()) {
    p += fmt::format("Réponds uniquement par l'un de ces choix, recopié exactement : {}. ", fmt::join(choix, " | "));
  }
  p += "Si la demande est risquée (supprimer, publier, payer, envoyer à quelqu'un), propose de refuser ou de demander "
       "une précision.";
  return p;
}

std::string TexteSuggerer(std::string_view question, std::string_view ecran) {
  std::vector<std::string_view> lignes;
  while (true) {
    const auto fin = ecran.find('\n');
    // The pieces are views into the screen text. An empty screen gives one empty line, and a final
    // line break adds an empty last line that counts towards the limit.
    lignes.push_back(ecran.substr(0, fin));
    if (fin == std::string_view::npos) break;
    ecran.remove_prefix(fin + 1);
  }
  const auto debut = lignes.size() > lignesEcran ? lignes.size() - lignesEcran : 0;
  return fmt::format("Question de l'agent :\n{}\n\nFin de son écran :\n{}", question,
                     fmt::join(lignes.begin() + static_cast<std::ptrdiff_t>(debut), lignes.end(), "\n"));
}

std::string ChoisirReponse(const std::string& reponse, const std::vector<std::string>& choix) {
  const std::string r = plie(reponse);
  for (const auto& c : choix) {
    // The order of the list decides, not the position in the reply: with Oui and Non, "non, pas
    // oui" gives "Oui". The choice is returned in its own spelling, not the folded one.
    if (r.find(plie(c)) != std::string::npos) return c;
  }
  return reponse;
}

std::string PromptRepartir(const std::vector<Agent>& agents, bool tous) {
  std::vector<std::string> lignes;
  for (const auto& a : agents) {
    std::string l = fmt::format("- id {} : {}, dossier {}", a.ID, a.Nom, a.Dossier);
    if (a.Tache && !a.Tache->empty()) l += ", tâche en cours : " + *a.Tache;
    lignes.push_back(std::move(l));
  }
  std::string p =
      "Tu répartis la demande de l'utilisateur entre des agents Claude Code qui travaillent sur son ordinateur. ";
  p += tous ? "Donne une consigne à CHAQUE agent de la liste."
            : "Découpe la demande en tâches indépendantes et donne-les aux agents les plus adaptés (dossier), sans en "
              "utiliser plus que nécessaire.";
  p += " Chaque consigne est autonome, précise, en français, à l'impératif, avec le dossier si utile. ";
  p += R"(Réponds uniquement en JSON : {"taches": [{"agent": "<id>", "consigne": "<texte>"}]}.)";
  p += "\nAgents :\n";
  p += fmt::format("{}", fmt::join(lignes, "\n"));
  return p;
}

std::map<std::string, std::string> LireRepartition(std::string_view reponse, const std::vector<Agent>& agents) {
  std::map<std::string, std::string> r;
  auto t = json::Decoder<Taches>(reponse);
  if (!t) return r;
  std::set<std::string> connus;
  for (const auto& a : agents) connus.insert(a.ID);
  for (const auto& tache : t->Liste) {
    // The model may invent an id or leave a task blank. Skipping both before the map is touched
    // means no entry is created for them.
    if (!connus.contains(tache.Agent) || tache.Consigne.empty()) continue;
    // Creates an empty entry at the agent's first task; later tasks find text there and go on a
    // new line, so "un" then "deux" become "un\ndeux".
    auto& consigne = r[tache.Agent];
    if (!consigne.empty()) consigne += "\n";
    consigne += tache.Consigne;
  }
  return r;
}

std::map<std::string, std::string> RepartitionParDefaut(const std::string& demande, const std::vector<Agent>& agents,
                                                        bool tous) {
  std::map<std::string, std::string> r;
  for (const auto& a : agents) {
    r[a.ID] = demande;
    // Without tous the whole request goes to the first agent in the list. An empty list gives an
    // empty map in both cases.
    if (!tous) break;
  }
  return r;
}

}  // namespace tovani::ia::detail
