// What the pushes carry: alert payloads, the compact agent list of the
// background refresh and the Live Activity content.
#include <algorithm>
#include <array>

#include "push/interne.h"
#include "push/push.h"

namespace tovani::push {

namespace {

// One agent's row in the Live Activity. ContenuActivite cuts tache to texteLigne code points
// before storing it.
struct Ligne {
  std::string nom, etat, tache;
  std::optional<std::int64_t> avancement, cinq, semaine;
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("nom", &Ligne::nom),           champ("etat", &Ligne::etat),
                      champ("tache", &Ligne::tache),       champ("avancement", &Ligne::avancement, oe),
                      champ("cinq", &Ligne::cinq, oe),     champ("semaine", &Ligne::semaine, oe)};
  }
};

// The whole Live Activity state: two counters, one featured agent and the rows. The default values
// are what is sent when there is no agent at all.
struct Contenu {
  std::int64_t actifs = 0, aTraiter = 0;
  std::string nom = "Tovani", etat = "attend", tache = "Aucun agent";
  std::optional<std::int64_t> avancement;
  std::vector<Ligne> lignes;
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("actifs", &Contenu::actifs), champ("aTraiter", &Contenu::aTraiter),
                      champ("nom", &Contenu::nom),       champ("etat", &Contenu::etat),
                      champ("tache", &Contenu::tache),   champ("avancement", &Contenu::avancement, oe),
                      champ("lignes", &Contenu::lignes)};
  }
};

// One agent in the background refresh. ListeCompacte fills it by position, so a member added or
// moved here shifts the values there.
struct Compact {
  std::string id, nom, compte, etat;
  std::optional<std::string> tache;
  std::optional<std::int64_t> avancement, jetons, cinq, semaine;
  std::vector<std::string> todo;
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("id", &Compact::id),
                      champ("nom", &Compact::nom),
                      champ("compte", &Compact::compte),
                      champ("etat", &Compact::etat),
                      champ("tache", &Compact::tache, oe),
                      champ("avancement", &Compact::avancement, oe),
                      champ("jetons", &Compact::jetons, oe),
                      champ("cinq", &Compact::cinq, oe),
                      champ("semaine", &Compact::semaine, oe),
                      champ("todo", &Compact::todo, oe)};
  }
};

// True for the two states in which the agent waits for the user.
bool aTraiter(const Agent& a) { return a.Etat == etats::Permission || a.Etat == etats::Question; }

// Sort rank of a row: 0 waits for the user, 1 is working, 2 is everything else.
int groupe(const Agent& a) {
  if (aTraiter(a)) return 0;
  return a.Etat == etats::Travaille ? 1 : 2;
}

// Sunday comes first to match JourLocal::semaine, where 0 is Sunday.
constexpr std::array<std::string_view, 7> joursSemaine{"dimanche", "lundi",    "mardi", "mercredi",
                                                       "jeudi",    "vendredi", "samedi"};

}  // namespace

// Counts the bytes that start a character and skips UTF-8 continuation bytes (10xxxxxx), so a
// character is never split. With "été" and n = 1, the two bytes of "é" are kept and the loop stops
// at "t".
std::string detail::Couper(std::string_view texte, std::size_t n) {
  std::size_t i = 0, points = 0;
  while (i < texte.size()) {
    if ((static_cast<unsigned char>(texte[i]) & 0xC0) != 0x80) {
      // Tested on the next starting byte, not right after counting, so the last kept character
      // keeps its continuation bytes.
      if (points == n) break;
      ++points;
    }
    ++i;
  }
  return std::string(texte.substr(0, i));
}

// The hour alone for a time on the same local day as maintenant, otherwise preceded by the
// weekday. The year is compared too, because the same day number comes back each year.
std::string Heure(const Date& t, const Date& maintenant) {
  const detail::JourLocal a = detail::Jour(t), b = detail::Jour(maintenant);
  if (a.annee == b.annee && a.jourAnnee == b.jourAnnee) return t.HeureLocale();
  return std::string(joursSemaine[static_cast<std::size_t>(a.semaine) % joursSemaine.size()]) + " " + t.HeureLocale();
}

// Builds the Live Activity JSON. The featured agent is the first one waiting for the user, else
// the one working for longest, else the first of the list. The counters cover all agents, so they
// can exceed the number of rows.
std::string ContenuActivite(const std::vector<Agent>& agents) {
  Contenu c;
  const Agent* vedette = nullptr;
  for (const auto& a : agents) {
    if (a.Etat == etats::Travaille) ++c.actifs;
    if (aTraiter(a)) {
      ++c.aTraiter;
      if (!vedette) vedette = &a;
    }
  }
  if (!vedette) {
    for (const auto& a : agents) {
      // The smallest Depuis wins; on a tie the strict comparison keeps the agent that comes first
      // in the list.
      if (a.Etat == etats::Travaille && (!vedette || a.Depuis < vedette->Depuis)) vedette = &a;
    }
  }
  // This fallback can feature a stopped agent, although stopped agents get no row below.
  if (!vedette && !agents.empty()) vedette = &agents.front();
  if (vedette) {
    c.nom = vedette->Nom;
    c.etat = vedette->Etat.valeur;
    c.tache = vedette->Tache ? *vedette->Tache : vedette->Etat.Libelle();
    c.avancement = vedette->Avancement;
  }
  std::vector<const Agent*> tri;
  for (const auto& a : agents) {
    if (a.Etat != etats::Arrete) tri.push_back(&a);
  }
  // Stable, so two agents with the same rank and name keep their order from the list and the rows
  // do not swap between updates.
  std::stable_sort(tri.begin(), tri.end(), [](const Agent* x, const Agent* y) {
    if (groupe(*x) != groupe(*y)) return groupe(*x) < groupe(*y);
    return x->Nom < y->Nom;
  });
  // Cutting after the sort drops the least pressing rows first.
  if (tri.size() > lignesActivite) tri.resize(lignesActivite);
  for (const Agent* a : tri) {
    Ligne l;
    l.nom = a->Nom;
    l.etat = a->Etat.valeur;
    // An open question takes precedence over the task, and the state's label stands in when there
    // is neither.
    const std::string tache = a->Question ? a->Question->Texte : a->Tache ? *a->Tache : a->Etat.Libelle();
    l.tache = detail::Couper(tache, texteLigne);
    l.avancement = a->Avancement;
    if (a->Jetons) {
      // Without a five-hour figure the row shows the general usage; ListeCompacte sends the two
      // separately instead.
      l.cinq = a->Jetons->CinqHeuresPct ? *a->Jetons->CinqHeuresPct : a->Jetons->UtilisePct;
      l.semaine = a->Jetons->SemainePct;
    }
    c.lignes.push_back(std::move(l));
  }
  return json::Encoder(c);
}

// Keeps the caller's order and takes the first agentsCompacts agents, without the sorting or
// filtering of ContenuActivite.
std::string ListeCompacte(const std::vector<Agent>& agents) {
  std::vector<Compact> liste;
  for (const auto& a : agents) {
    if (liste.size() == agentsCompacts) break;
    Compact c{a.ID, a.Nom, a.Compte, a.Etat.valeur, std::nullopt, a.Avancement, {}, {}, {}, {}};
    if (a.Tache) c.tache = detail::Couper(*a.Tache, tacheCompacte);
    if (a.Jetons) {
      c.jetons = a.Jetons->UtilisePct;
      c.cinq = a.Jetons->CinqHeuresPct;
      c.semaine = a.Jetons->SemainePct;
    }
    for (const auto& t : a.Todo.value_or(std::vector<Todo>{})) {
      if (c.todo.size() == todosCompacts) break;
      if (!t.Fait) c.todo.push_back(detail::Couper(t.Texte, todoCompact));
    }
    liste.push_back(std::move(c));
  }
  return json::Encoder(liste);
}

// Builds the alert push: what iOS reads goes under "aps", the app's own data beside it under
// "tovani". The body is shortened, the title is not.
std::string detail::ChargeAlerte(const Push::Alerte& a) {
  json::Ecrivain e;
  e.debutObjet();
  e.cle("aps");
  e.debutObjet();
  e.cle("alert");
  e.debutObjet();
  e.cle("title");
  e.texte(a.titre);
  e.cle("body");
  e.texte(Couper(a.corps, corpsAlerte));
  e.finObjet();
  e.cle("sound");
  e.texte("default");
  e.cle("category");
  e.texte(a.categorie);
  e.cle("thread-id");
  e.texte(a.fil);
  e.cle("mutable-content");
  // Lets the app's notification service extension change the alert before it is shown.
  e.entier(1);
  if (a.urgente) {
    e.cle("interruption-level");
    e.texte("time-sensitive");
  }
  e.finObjet();
  e.cle("tovani");
  json::Ecrire(e, a.donnees);
  e.finObjet();
  return std::string(e.Resultat());
}

// A background push: "content-available" with no alert or sound wakes the app without showing
// anything.
std::string detail::ChargeEtat(const std::string& compact) {
  json::Ecrivain e;
  e.debutObjet();
  e.cle("aps");
  e.debutObjet();
  e.cle("content-available");
  e.entier(1);
  e.finObjet();
  e.cle("tovani");
  e.debutObjet();
  e.cle("type");
  e.texte("etat");
  e.cle("agents");
  // compact is already JSON, as ListeCompacte returns it; written with texte it would arrive as
  // one quoted string.
  e.brut(compact);
  e.finObjet();
  e.finObjet();
  return std::string(e.Resultat());
}

std::string detail::ChargeActivite(const std::string& contenu, const Date& maintenant) {
  json::Ecrivain e;
  e.debutObjet();
  e.cle("aps");
  e.debutObjet();
  e.cle("timestamp");
  // Whole seconds since the Unix epoch, by which iOS tells a newer update from an older one.
  e.entier(std::chrono::duration_cast<std::chrono::seconds>(maintenant.Point().time_since_epoch()).count());
  e.cle("event");
  e.texte("update");
  e.cle("content-state");
  e.brut(contenu);
  e.finObjet();
  e.finObjet();
  return std::string(e.Resultat());
}

}  // namespace tovani::push
