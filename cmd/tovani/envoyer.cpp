// Files for the phone: through the host when it answers, else straight into
// the file box.
#include <fmt/format.h>

#include "depot.h"
#include "outil.h"

namespace tovani::outil {

namespace {
constexpr long statutOK = 200;
constexpr std::string_view usage = "tovani envoyer <fichier>...";
}  // namespace

// Files are handled one by one: a failure sets the code to 1 and the loop goes on, and a later
// success does not reset it.
int Envoyer(const Arguments& a) {
  if (a.empty()) {
    fmt::print("{}\n", usage);
    return 1;
  }
  int code = 0;
  for (const auto& argument : a) {
    RequeteLocale r;
    r.Commande = "envoyer";
    r.Texte = Absolu(argument);
    auto reponse = Demander(r);
    if (reponse && reponse->Statut == statutOK) {
      fmt::print("{}\n", reponse->Texte);
      continue;
    }
    // An answer other than 200 is the host's refusal and settles this file; the box is tried when
    // Demander brings back no answer.
    if (reponse) {
      fmt::print(stderr, "{} : {}\n", argument, reponse->Texte);
      code = 1;
      continue;
    }
    if (auto depot = Deposer(r.Texte)) {
      fmt::print("Envoyé : {} ({} octets)\n", depot->Nom, depot->Taille);
    } else {
      fmt::print(stderr, "{} : {}\n", argument, depot.error().message);
      code = 1;
    }
  }
  return code;
}

}  // namespace tovani::outil
