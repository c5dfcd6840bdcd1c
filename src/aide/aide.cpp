/*
 * Keeps the help in one constant table and serves it as rows, as plain text and as JSON. Both
 * strings are built from the table on their first call and then kept until the program ends, so
 * the references handed out stay valid and an edited row reaches both forms. The rows are views of
 * string literals and own no memory.
 */
#include "aide/aide.h"

#include <array>
#include <vector>

namespace tovani::aide {

namespace {

constexpr std::string_view entete =
    "Tovani : commandes pour les agents (Mac, Windows). L'agent est reconnu tout seul dans une session Tovani.";
constexpr std::string_view retrait = "    ";

// The row count is part of the type: an extra row does not compile until it is raised, while a
// count set too high would add empty rows at the end. The test expects 10 rows and checks some of
// them by position.
constexpr std::array<Commande, 10> table{{
    {"tovani contexte [--json]",
     "Au début d'une tâche et avant de toucher un dossier partagé : qui tu es, les autres agents et leurs tâches, "
     "les limites des comptes, si l'utilisateur est au PC ou loin (iPhone), batterie du PC."},
    {"tovani todo definir \"étape 1\" \"étape 2\" …",
     "Dès que le travail a plusieurs étapes : la todo s'affiche sur l'iPhone, les widgets, l'écran verrouillé et "
     "Tovani Terminal."},
    {"tovani todo encours <n> | fait <n> | ajouter \"texte\" | liste | vider",
     "À chaque étape commencée ou finie (numéros à partir de 1)."},
    {"tovani etat \"tâche\" [--pct 40]", "Tâche en cours et avancement, quand il n'y a pas de todo."},
    {"tovani demander \"question\" [--choix \"A|B|C\"] [--delai 540]",
     "Une décision de l'utilisateur est nécessaire et il est loin du PC (voir contexte) : notification avec boutons "
     "sur l'iPhone, la réponse s'affiche en sortie. Lance-la avec un délai Bash de 600000 ms. Sans réponse à temps, "
     "continue autre chose : la réponse sera écrite dans ton terminal."},
    {"tovani notif \"texte\"",
     "Une étape importante est finie ou un résultat est prêt : notification sur l'iPhone (pas pour chaque petite "
     "action)."},
    {"tovani envoyer <fichier>…",
     "Un fichier à regarder sur l'iPhone (vidéo rendue, capture, PDF, note) : il arrive tout seul, sans cloud."},
    {"tovani dire <agent|compte> \"message\"",
     "Prévenir ou coordonner un autre agent (fichier partagé, travail fini qu'il attend). Il le lit à la fin de son "
     "tour."},
    {"tovani nouveau <compte> [dossier] [\"consigne\"]",
     "Confier une tâche indépendante à un nouvel agent (choisis un compte peu utilisé, voir contexte). Demande "
     "d'abord à l'utilisateur."},
    {"tovani aide [--json]", "Liste à jour de ces commandes : relis-la quand Tovani a été mis à jour."},
}};

}  // namespace

std::span<const Commande> Commandes() { return table; }

const std::string& Texte() {
  // A local static is initialised once even when several threads make the first call together, so
  // no lock is needed.
  static const std::string texte = [] {
    std::string t(entete);
    for (const auto& c : table) {
      // The line break goes before each line, so the text does not end with one: 10 rows give 1 +
      // 2 * 10 = 21 lines.
      t += '\n';
      t += c.Usage;
      t += '\n';
      t += retrait;
      t += c.Quand;
    }
    return t;
  }();
  return texte;
}

const std::string& JSON() {
  static const std::string texte = json::Encoder(std::vector<Commande>(table.begin(), table.end()));
  return texte;
}

}  // namespace tovani::aide
