/*
 * Moves work from an agent whose account has reached 97 % to a waiting agent of another account. A
 * check first clears outdated marks and rests, then queues an instruction for each newly exhausted
 * agent, then offers the queue, oldest first, through the caller's callback. Because queueing
 * comes before giving, a task can do both in one check. The queue is saved only when it changed
 * and is reloaded at start, while marks and rests live in memory. Nothing here takes a lock, so
 * checks on one keeper must not overlap.
 */
#include "agents/releve.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "agents/texte.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::agents::detail {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The distance down to 90 stops an account hovering at the limit from being handed over
// repeatedly: 97, 96, 97 makes one handover, since the mark falls only below 90.
constexpr std::int64_t seuilReleve = 97;    // an account at this much hands its agents' work over
constexpr std::int64_t seuilReprise = 90;   // below this a handed-over agent may hand over again,
                                            // and an agent may receive work
constexpr auto repos = 120s;                // an agent that received a task receives no other meanwhile
constexpr std::size_t longueurAnnonce = 160;  // code points of a task shown in its announcement
constexpr std::string_view nomFichier = "a-reprendre.json";
constexpr std::string_view nomNote = "tovani-a-reprendre.md";
constexpr auto permissionFichier = fs::perms::owner_read | fs::perms::owner_write;
// Amounts to 0644, against 0600 for the queue file.
constexpr auto permissionNote = permissionFichier | fs::perms::group_read | fs::perms::others_read;
constexpr std::string_view enteteNote =
    "# Tâches à reprendre (Tovani)\n\nÉcrit par Tovani : le prochain agent libre reçoit la première tâche tout "
    "seul.\n\n";

// Unknown limits count as 0 %: such an agent is never handed over for its usage, loses any mark
// and may receive work.
std::int64_t pourcentage(const tovani::Agent& a) { return a.Jetons ? a.Jetons->UtilisePct : 0; }

// "04/03 09:05", local time.
std::string jourHeure(const Date& d) {
  const std::time_t t = std::chrono::system_clock::to_time_t(d.Point());
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:02}/{:02} {:02}:{:02}", local.tm_mday, local.tm_mon + 1, local.tm_hour, local.tm_min);
}

// A failed read gives an empty text, so a first start without a queue file needs no special case.
std::string lire(const fs::path& p) { return systeme::LireFichier(p).value_or(std::string()); }

}  // namespace

// The text must stand on its own: apart from the receiver, it is all that the callback gets, so
// folder, task and remaining items are written into it.
std::optional<std::string> ConsigneReleve(const tovani::Agent& a) {
  std::vector<std::string> restant;
  if (a.Todo) {
    for (const auto& t : *a.Todo) {
      if (!t.Fait) restant.push_back(t.Texte);
    }
  }
  // One sign of work is enough, but Arrete and Termine override them all, even with a task still
  // set.
  const bool travail =
      a.Etat == etats::Travaille || a.Etat == etats::SansJetons || a.Tache.has_value() || !restant.empty();
  if (!travail || a.Etat == etats::Arrete || a.Etat == etats::Termine) return std::nullopt;

  auto texte = fmt::format("Tovani : reprise du travail de {}, dont le compte {} n'a presque plus de jetons. "
                           "Dossier : {}.",
                           a.Nom, a.Compte, a.Dossier);
  if (a.Tache) texte += fmt::format(" Tâche en cours : {}.", *a.Tache);
  if (!restant.empty()) {
    texte += " Reste à faire : ";
    for (std::size_t i = 0; i < restant.size(); ++i) {
      if (i) texte += " ; ";
      texte += restant[i];
    }
    texte += ".";
  }
  texte += " Regarde d'abord où il en était (git status, git log, fichiers modifiés, docs de reprise du projet), "
           "puis termine son travail sans refaire ce qui est fait.";
  return texte;
}

std::vector<Annonce> Releve::Verifier(const std::vector<tovani::Agent>& agents, Instant maintenant,
                                      const Donner& donner) {
  // Only agents in the list are looked at; one that is absent from this pass keeps its mark.
  for (const auto& a : agents) {
    if (pourcentage(a) < seuilReprise) releves.erase(a.ID);
  }
  // Strictly more than 120 s: at exactly 120 the agent still rests.
  std::erase_if(occupes, [&](const auto& o) { return maintenant - o.second > repos; });

  std::vector<Annonce> annonces;
  bool change = false;
  for (const auto& a : agents) {
    const auto pct = pourcentage(a);
    if (pct < seuilReleve || releves.contains(a.ID)) continue;
    auto consigne = ConsigneReleve(a);
    // Leaves before the mark is set, so an exhausted agent without work is queued as soon as it
    // has some.
    if (!consigne) continue;
    releves.insert(a.ID);
    enAttente.push_back({a.Nom, a.Compte, a.Dossier, std::move(*consigne), Date(maintenant)});
    annonces.push_back({fmt::format("Relève de {}", a.Nom),
                        fmt::format("Son compte {} est à {} %. Sa tâche passe au prochain agent libre.", a.Compte, pct),
                        a.ID});
    change = true;
  }

  // Advances only when a task stays, since erase already returns the next one. A task without a
  // receiver does not block those behind it.
  for (auto t = enAttente.begin(); t != enAttente.end();) {
    const tovani::Agent* receveur = nullptr;
    for (const auto& a : agents) {
      if (a.Session.empty() || a.Etat != etats::Attend || pourcentage(a) >= seuilReprise || a.Compte == t->Compte ||
          releves.contains(a.ID) || occupes.contains(a.ID)) {
        continue;
      }
      receveur = &a;
      break;
    }
    // A refused paste sets no rest either, so the same agent can be offered the next task in this
    // pass.
    if (!receveur || !donner(t->Texte, *receveur)) {
      ++t;  // stays queued for a later pass
      continue;
    }
    // Noted before the next task is looked at, which limits an agent to one task per pass.
    occupes[receveur->ID] = maintenant;
    std::string titre = receveur->Nom;
    titre += " reprend le travail de ";
    titre += t->De;
    annonces.push_back({std::move(titre), Debut(t->Texte, longueurAnnonce), receveur->ID});
    t = enAttente.erase(t);
    change = true;
  }

  if (change) enregistrer();
  return annonces;
}

void Releve::enregistrer() const {
  // A failed write is only logged; the queue stays in memory and the note is still attempted.
  if (auto r = systeme::EcrireAtomique(fichier, json::Encoder(enAttente), permissionFichier); !r) {
    journal::Log("relève : {} non enregistré : {}", nomFichier, r.error().message);
  }
  std::error_code ec;
  if (!fs::is_directory(note.parent_path(), ec)) return;  // no coordination folder, no note
  // An empty queue removes the note, whereas the queue file stays and holds an empty list.
  if (enAttente.empty()) {
    fs::remove(note, ec);
    return;
  }
  std::string texte(enteteNote);
  for (const auto& t : enAttente) {
    texte += fmt::format("- {}, de {} ({}) : {}\n", jourHeure(t.Depuis), t.De, t.Compte, t.Texte);
  }
  if (auto r = systeme::EcrireAtomique(note, texte, permissionNote); !r) {
    journal::Log("relève : {} non enregistré : {}", nomNote, r.error().message);
  }
}

Releve NouvelleReleve(const std::filesystem::path& dossier, const std::filesystem::path& maison) {
  Releve r;
  r.fichier = dossier / std::string(nomFichier);
  r.note = maison / "Developer" / "_coordination" / std::string(nomNote);
  // Every task that decodes is kept, whatever its neighbours hold.
  if (const auto doc = json::Document::Lire(lire(r.fichier)); doc && doc->Racine().EstListe()) {
    const auto liste = doc->Racine();
    for (std::size_t i = 0; i < liste.Taille(); ++i) {
      // Created anew for each element, so a field absent from one keeps its default instead of its
      // neighbour's value.
      TacheReleve t;
      if (json::Lire(liste.Element(i), t)) r.enAttente.push_back(std::move(t));
    }
  }
  return r;
}

}  // namespace tovani::agents::detail
