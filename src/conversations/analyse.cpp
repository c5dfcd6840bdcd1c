// One transcript line → the chat messages it shows. Only the user's and the
// assistant's own turns count; sub-agents, meta lines and Claude Code's
// bookkeeping lines show nothing. Lines are parsed with Boost.JSON directly,
// into a per-line arena: this is the host's hottest reading path.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include <boost/json.hpp>

#include "conversations/conversations.h"
#include "conversations/interne.h"

namespace tovani::conversations::detail {

namespace {

namespace bj = boost::json;

constexpr std::string_view debutInterruption = "[Request interrupted";
constexpr std::string_view detailTodo = "Liste des tâches";
constexpr std::string_view outilTodo = "TodoWrite";
constexpr std::string_view outilSansNom = "Outil";
constexpr std::string_view imageTexte = "[image]";
// The input keys that say best what a tool works on, best first.
constexpr std::array<std::string_view, 9> clesDetail{"command", "file_path", "notebook_path", "pattern", "url",
                                                     "query",   "prompt",    "skill",         "to"};
// Most lines fit: their values then cost no allocation at all.
constexpr std::size_t arenaLigne = 16 << 10;
constexpr std::size_t pileAnalyse = 8 << 10;  // the parser's own work space, strings being read
constexpr std::size_t profondeurMax = 128;

// ---- Reading members: exact key first, then ignoring case, as every reader here.

bool memeCleSansCasse(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

const bj::value* membre(const bj::value* v, std::string_view cle) {
  if (!v || !v->is_object()) return nullptr;
  const auto& o = v->get_object();
  if (auto it = o.find(cle); it != o.end()) return &it->value();
  for (const auto& kv : o) {
    if (memeCleSansCasse(kv.key(), cle)) return &kv.value();
  }
  return nullptr;
}

// The raw bytes of a string value, "" for anything else.
std::string_view chaine(const bj::value* v) {
  if (!v || !v->is_string()) return {};
  return v->get_string();
}
std::string texte(const bj::value* v) { return valide(chaine(v)); }
bool vrai(const bj::value* v) { return v && v->is_bool() && v->get_bool(); }
const bj::array* liste(const bj::value* v) { return v && v->is_array() ? &v->get_array() : nullptr; }

// ---- Tools and to-do lists

std::optional<std::string> detailOutil(const bj::value* entree) {
  for (auto cle : clesDetail) {
    auto t = texte(membre(entree, cle));
    if (t.empty()) continue;
    std::replace(t.begin(), t.end(), '\n', ' ');
    return couper(t, longueurDetail);
  }
  return std::nullopt;
}

std::string texteResultat(const bj::value* contenu) {
  if (contenu && contenu->is_string()) return texte(contenu);
  std::string t;
  const auto* blocs = liste(contenu);
  if (!blocs) return t;
  bool premier = true;
  for (const auto& bloc : *blocs) {
    const auto genre = chaine(membre(&bloc, "type"));
    if (genre != "text" && genre != "image") continue;
    if (!premier) t += '\n';
    premier = false;
    if (genre == "text") t += texte(membre(&bloc, "text"));
    else t += imageTexte;
  }
  return t;
}

void lireTodo(const bj::array& todos, EtatTodo& etat) {
  etat.todo.clear();
  etat.tache.reset();
  bool enCoursVu = false;
  for (std::size_t i = 0; i < todos.size(); ++i) {
    const auto* element = &todos[i];
    const auto statut = chaine(membre(element, "status"));
    etat.todo.push_back({std::to_string(i + 1), texte(membre(element, "content")), statut == "completed"});
    if (enCoursVu || statut != "in_progress") continue;
    enCoursVu = true;
    auto tache = texte(membre(element, "activeForm"));
    if (tache.empty()) tache = etat.todo.back().Texte;
    // An item in progress with no words would hide the task shown elsewhere.
    if (!tache.empty()) etat.tache = std::move(tache);
  }
  etat.aTodo = true;
}

// ---- Messages

// The messages of one line: identifiers from its base, its date on each.
class Ajout {
 public:
  Ajout(std::string base, std::optional<Date> date, std::vector<MessageChat>& sortie)
      : base_(std::move(base)), date_(date), sortie_(sortie) {}

  void operator()(std::size_t index, std::string_view role, std::string texte,
                  std::optional<std::string> outil = std::nullopt, std::optional<std::string> detail = std::nullopt,
                  bool erreur = false) {
    sortie_.push_back(MessageChat{base_ + "-" + std::to_string(index), std::string(role), std::move(texte),
                                  std::move(outil), std::move(detail), date_, erreur});
  }

 private:
  std::string base_;
  std::optional<Date> date_;
  std::vector<MessageChat>& sortie_;
};

void texteUtilisateur(const std::string& t, bool bloc, std::size_t index, Ajout& ajout) {
  if (auto c = commande(t)) {
    if (!c->role.empty()) ajout(index, c->role, std::move(c->texte), std::move(c->outil));
    return;
  }
  if (bloc && t.starts_with(debutInterruption)) return ajout(index, "systeme", std::string(texteInterruption));
  if (auto propre = nettoyer(t); !propre.empty()) ajout(index, "utilisateur", std::move(propre));
}

void appelOutil(const bj::value* bloc, std::size_t index, Outils& outils, EtatTodo& todo, Ajout& ajout) {
  std::string nom = texte(membre(bloc, "name"));
  if (nom.empty()) nom = outilSansNom;
  const auto* entree = membre(bloc, "input");
  auto id = texte(membre(bloc, "id"));
  if (nom == outilTodo) {
    if (const auto* todos = liste(membre(entree, "todos"))) {
      lireTodo(*todos, todo);
      outils.insert_or_assign(std::move(id), OutilConnu{std::move(nom), std::nullopt});
      return ajout(index, "outil", todoTexte(todo.todo), std::string(outilTodo), std::string(detailTodo));
    }
  }
  auto d = detailOutil(entree);
  outils.insert_or_assign(std::move(id), OutilConnu{nom, d});
  ajout(index, "outil", texte(membre(entree, "description")), std::move(nom), std::move(d));
}

void resultatOutil(const bj::value* bloc, std::size_t index, const Outils& outils, Ajout& ajout) {
  const auto connu = outils.find(texte(membre(bloc, "tool_use_id")));
  if (connu != outils.end() && connu->second.nom == outilTodo) return;  // the list itself is already shown
  std::optional<std::string> nom, detail;
  if (connu != outils.end()) nom = connu->second.nom, detail = connu->second.detail;
  ajout(index, "resultat", couper(texteResultat(membre(bloc, "content")), longueurResultat), std::move(nom),
        std::move(detail), vrai(membre(bloc, "is_error")));
}

std::string baseSansIdentifiant() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::string("m").append(std::to_string(ns.count()));
}

void analyser(const bj::value& ligne, Outils& outils, EtatTodo& todo, std::vector<MessageChat>& sortie) {
  const auto type = chaine(membre(&ligne, "type"));
  const bool utilisateur = type == "user";
  if (!utilisateur && type != "assistant") return;
  if (vrai(membre(&ligne, "isMeta")) || vrai(membre(&ligne, "isSidechain"))) return;
  const auto* message = membre(&ligne, "message");
  if (!message || !message->is_object()) return;

  std::string base = texte(membre(&ligne, "uuid"));
  if (base.empty()) base = baseSansIdentifiant();
  std::optional<Date> date;
  if (auto d = Date::Lire(chaine(membre(&ligne, "timestamp")))) date = *d;
  Ajout ajout(std::move(base), date, sortie);

  const auto* contenu = membre(message, "content");
  if (contenu && contenu->is_string()) {
    auto t = texte(contenu);
    if (utilisateur) texteUtilisateur(t, false, 0, ajout);
    else if (!t.empty()) ajout(0, "assistant", std::move(t));
    return;
  }
  const auto* blocs = liste(contenu);
  if (!blocs) return;
  for (std::size_t i = 0; i < blocs->size(); ++i) {
    const auto* bloc = &(*blocs)[i];
    const auto genre = chaine(membre(bloc, "type"));
    if (genre == "text") {
      auto t = texte(membre(bloc, "text"));
      if (utilisateur) texteUtilisateur(t, true, i, ajout);
      else if (!rogner(t).empty()) ajout(i, "assistant", std::move(t));
    } else if (genre == "image") {
      if (utilisateur) ajout(i, "utilisateur", std::string(imageTexte));
    } else if (genre == "tool_use") {
      appelOutil(bloc, i, outils, todo, ajout);
    } else if (genre == "tool_result") {
      resultatOutil(bloc, i, outils, ajout);
    }
  }
}

}  // namespace

void analyserLigne(std::string_view ligne, Outils& outils, EtatTodo& todo, std::vector<MessageChat>& sortie) {
  alignas(std::max_align_t) unsigned char arene[arenaLigne];
  alignas(std::max_align_t) unsigned char pile[pileAnalyse];
  bj::monotonic_resource memoire(arene, sizeof arene);
  bj::parse_options options;
  options.allow_invalid_utf8 = true;  // one bad byte must not lose a whole line
  options.max_depth = profondeurMax;
  bj::parser analyseur(bj::storage_ptr(), options, pile, sizeof pile);
  analyseur.reset(&memoire);
  boost::system::error_code ec;
  analyseur.write(ligne.data(), ligne.size(), ec);
  if (ec) return;
  const auto valeur = analyseur.release();
  analyser(valeur, outils, todo, sortie);
}

}  // namespace tovani::conversations::detail
