// The skill file Claude Code loads in every profile: it teaches the agent the
// companion tool's commands and when to use them.
#include <set>

#include "hooks/interne.h"
#include "systeme/systeme.h"

namespace tovani::hooks {

namespace {


// The text starts right after the opening parenthesis so that "---" is the first line of the
// written file. PlanSkill compares it byte for byte with what is on disk, so changing one
// character here makes each installed copy due for rewriting. A closing parenthesis followed
// directly by a double quote would end the literal early.
constexpr std::string_view texteSkill = R"(---
name: tovani
description: À utiliser dans tout agent ouvert par Tovani (Tovani Terminal) pour la todo et l'avancement visibles sur l'iPhone de l'utilisateur, les questions à boutons quand il est loin, l'envoi de fichiers sur l'iPhone, les messages aux autres agents et le contexte (autres agents, limites des comptes, présence de l'utilisateur). Charge-la au début de toute tâche en plusieurs étapes.
---

# Tovani

L'utilisateur suit ses agents dans l'app iPhone, dans Tovani Terminal et sur l'écran verrouillé. Ce que tu dis avec la commande `tovani` s'y affiche en direct. Tout passe par cet ordinateur, sans aucun service cloud.

## Réflexes

- Commence par `tovani contexte` : les autres agents et leurs fichiers, les limites des comptes, et si l'utilisateur est au PC ou loin.
- Travail en plusieurs étapes : `tovani todo definir "étape 1" "étape 2" …`, puis `tovani todo encours <n>` quand tu commences une étape et `tovani todo fait <n>` quand elle est finie.
- Décision à prendre pendant que l'utilisateur est loin : `tovani demander "question" --choix "A|B|C"`, lancée avec l'outil Bash et un timeout de 600000 ms. S'il est au PC, pose plutôt ta question normalement dans la conversation.
- Résultat à regarder (vidéo, image, PDF) : `tovani envoyer <fichier>`. Grande étape finie : `tovani notif "texte"`.
- Prévenir un autre agent (fichier partagé, travail qu'il attend) : `tovani dire <agent> "message"`.
- Un message qui commence par « [Message de l'agent … via Tovani] » vient d'un autre agent ; un message qui commence par « [Réponse via Tovani à ta question » est la réponse à ta propre question.

## Retenue

- Une notification par vrai résultat, pas pour chaque petite action.
- Pas de question quand tu peux décider seul.
- `tovani nouveau` ouvre un vrai agent qui consomme des jetons : seulement si l'utilisateur l'a demandé.
- `demander` et `dire` ne marchent pas hors d'un agent Tovani.

## Toutes les commandes

`tovani aide` les liste avec le moment de s'en servir. Relis-la après une mise à jour de Tovani.
)";

fs::path cible(const fs::path& skills) { return skills / "tovani" / "SKILL.md"; }

}  // namespace

// The view points at a literal, so it stays valid for the whole run.
std::string_view TexteSkill() { return texteSkill; }

// Gives the skill files that are missing, unreadable or different from the text, in the order of
// Profils. It writes nothing.
std::vector<fs::path> PlanSkill(const fs::path& maison) {
  std::vector<fs::path> cibles;
  // Holds the skills folders already handled, after links are resolved.
  std::set<fs::path> vus;
  for (const auto& profil : Profils(maison)) {
    // Profiles often share one skills folder through links: one file serves them all.
    auto skills = profil / "skills";
    std::error_code ec;
    // With ".claude/skills" and ".claude-pro/skills" both linked to one folder, the two resolve to
    // the same path and the second is dropped below. When the folder does not exist, canonical
    // fails and the unresolved path is kept, so the file is planned inside the profile itself.
    if (auto resolu = fs::canonical(skills, ec); !ec) skills = std::move(resolu);
    if (!vus.insert(skills).second) continue;
    auto chemin = cible(skills);
    // A failed read counts as out of date, just like different content; only an identical file is
    // skipped.
    if (auto actuel = lireFichier(chemin); actuel && *actuel == texteSkill) continue;
    cibles.push_back(std::move(chemin));
  }
  return cibles;
}

// Stops at the first write that fails: Ecrits then lists the files written before it, and the
// later ones are not tried. Running it again resumes the work, since PlanSkill leaves out the
// files already up to date.
Bilan InstallerSkill(const fs::path& maison) {
  Bilan bilan;
  for (const auto& chemin : PlanSkill(maison)) {
    // The atomic writer creates the missing folders with 0700.
    if (auto r = systeme::EcrireAtomique(chemin, texteSkill, permissionPrivee); !r) {
      bilan.Issue = std::unexpected(r.error());
      return bilan;
    }
    bilan.Ecrits.push_back(chemin);
  }
  return bilan;
}

}  // namespace tovani::hooks
