// Command dispatch: the table of commands, the requests the ordinary ones
// build from their arguments, and the output rules they share.
#include <charconv>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "aide/aide.h"
#include "outil.h"
#include "plateforme.h"

namespace tovani::outil {

namespace {

constexpr long statutOK = 200;
constexpr std::string_view usageDire = "tovani dire <agent|compte> \"message\"";
constexpr std::string_view usageNouveau = "tovani nouveau <compte> [dossier] [\"<consigne>\"]";
// Commands the table leaves out: for Claude Code and for the user, not the agents.
constexpr std::string_view horsTable = "tovani hook <evenement>\ntovani code\ntovani installer-hooks [--ecrire]";

using Liste = std::span<const std::string>;

// Puts the separator between words only; an empty list gives an empty string.
std::string joindre(Liste mots, std::string_view separateur) {
  std::string s;
  for (std::size_t i = 0; i < mots.size(); ++i) {
    if (i) s += separateur;
    s += mots[i];
  }
  return s;
}

std::optional<std::int64_t> entier(std::string_view s) {
  // std::from_chars does not accept a leading plus sign, so it is removed first: "+5" gives 5.
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t n = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be a number that fits: "12x", an empty string and an overflowing value all
  // give nullopt.
  if (s.empty() || ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
  return n;
}

// Each fills the request from the arguments after the command's name; false
// means a usage error.
bool contexte(RequeteLocale& r, Liste a) {
  if (!a.empty() && a[0] == "--json") r.Action = "json";
  return true;
}

bool todo(RequeteLocale& r, Liste a) {
  r.Action = a.empty() ? "liste" : a[0];
  // subspan(1) on an empty span is undefined behaviour, hence the separate case.
  const Liste reste = a.empty() ? a : a.subspan(1);
  if (r.Action == "definir") {
    r.Texte = joindre(reste, "\n");  // one step per argument
  } else if (r.Action == "fait" || r.Action == "encours") {
    if (!reste.empty()) {
      // A missing or malformed number leaves Numero as Commune set it, and the request is still
      // sent.
      if (auto n = entier(reste[0])) r.Numero = *n;
    }
  } else {
    // Unknown actions also come here and are passed on unchanged, with their words as text.
    r.Texte = joindre(reste, " ");
  }
  return true;
}

// Takes the first --pct that has a value and joins the rest: "--pct 40 tests en cours" gives Pct
// 40 and the text "tests en cours". A second --pct, or one in last place, stays in the text.
bool etat(RequeteLocale& r, Liste a) {
  std::vector<std::string> mots;
  bool pct = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!pct && a[i] == "--pct" && i + 1 < a.size()) {
      // Set before the value is parsed, so "--pct abc" uses up the option and both words leave the
      // text.
      pct = true;
      if (auto n = entier(a[++i])) r.Pct = *n;
      continue;
    }
    mots.push_back(a[i]);
  }
  r.Texte = joindre(mots, " ");
  return true;
}

// Options may stand anywhere among the words, and a repeated one replaces the earlier value. "On
// continue --delai 60" gives Numero 60 and the text "On continue". An option without a value stays
// in the text.
bool demander(RequeteLocale& r, Liste a) {
  std::vector<std::string> mots;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool choix = a[i] == "--choix", delai = a[i] == "--delai";
    if ((choix || delai) && i + 1 < a.size()) {
      const std::string& valeur = a[++i];
      if (choix) {
        // The request carries the choices in its Hook field, which the hook command uses for its
        // standard input.
        r.Hook = valeur;
      } else if (auto n = entier(valeur)) {
        r.Numero = *n;
      }
      continue;
    }
    mots.push_back(a[i]);
  }
  r.Texte = joindre(mots, " ");
  return true;
}

bool notif(RequeteLocale& r, Liste a) {
  r.Texte = joindre(a, " ");
  return true;
}

bool dire(RequeteLocale& r, Liste a) {
  // Needs a recipient and at least one word of message; false makes ordinaire print the usage.
  if (a.size() < 2) return false;
  r.Action = a[0];
  r.Texte = joindre(a.subspan(1), " ");
  return true;
}

bool nouveau(RequeteLocale& r, Liste a) {
  if (a.empty()) return false;
  r.Action = a[0];
  // Resolved here, while the tool's own current directory still gives a relative path its meaning.
  if (a.size() > 1) r.Dossier = Absolu(a[1]);
  if (a.size() > 2) r.Texte = joindre(a.subspan(2), " ");
  return true;
}

bool rien(RequeteLocale&, Liste) { return true; }

std::string texteAide() {
  std::string t = aide::Texte();
  t += "\n\n";
  t += horsTable;
  return t;
}

int aideCommande(const Arguments& a) {
  // Answered without contacting the host, so help works when none is running. --json counts only
  // as the first argument.
  fmt::print("{}\n", !a.empty() && a[0] == "--json" ? aide::JSON() : texteAide());
  return 0;
}

// Claude Code must never be disturbed by a missing or failing host.
int hook(const Arguments& a) {
  auto r = Commune("hook");
  if (!a.empty()) r.Evenement = a[0];
  // Bounded in size and time, so a standard input left open cannot hold the hook up.
  r.Hook = LireEntree(maxEntree, attenteEntree);
  (void)Demander(r);
  return 0;
}

// An ordinary command fills its request and prints the host's answer; the
// others have their own output rules.
struct Entree {
  std::string_view nom;
  // Each row sets either construire or lancer: the first goes through ordinaire, the second takes
  // over the whole command.
  bool (*construire)(RequeteLocale&, Liste) = nullptr;
  // Needed by rows whose builder can return false, since ordinaire prints it then.
  std::string_view usage{};
  int (*lancer)(const Arguments&) = nullptr;
};

constexpr Entree table[] = {
    {"contexte", contexte},
    {"todo", todo},
    {"etat", etat},
    {"demander", demander},
    {"notif", notif},
    {"dire", dire, usageDire},
    {"nouveau", nouveau, usageNouveau},
    {"agents", rien},
    {"code", rien},
    {"lancer-agents", rien},
    {"hook", nullptr, {}, hook},
    {"statut", nullptr, {}, Statut},
    {"envoyer", nullptr, {}, Envoyer},
    {"installer-hooks", nullptr, {}, InstallerHooks},
    {"aide", nullptr, {}, aideCommande},
    {"help", nullptr, {}, aideCommande},
    {"-h", nullptr, {}, aideCommande},
    {"--help", nullptr, {}, aideCommande},
};

// Returns 0 only for a status of 200. Answers and usage go to standard output, failures to
// standard error, so a caller capturing the output does not mistake a host error for an answer.
int ordinaire(const Entree& e, const Arguments& a) {
  auto r = Commune(e.nom);
  if (!e.construire(r, a)) {
    fmt::print("{}\n", e.usage);
    return 1;
  }
  auto reponse = Demander(r);
  if (!reponse) {
    fmt::print(stderr, "Tovani : {}\n", reponse.error().message);
    return 1;
  }
  if (reponse->Statut == statutOK) {
    if (!reponse->Texte.empty()) fmt::print("{}\n", reponse->Texte);
    return 0;
  }
  fmt::print(stderr, "Tovani : {}\n", reponse->Texte.empty() ? "pas de réponse" : reponse->Texte);
  return 1;
}

}  // namespace

// No argument shows the help and succeeds; an unknown command also shows it, but returns 1.
int Lancer(const Arguments& arguments) {
  if (arguments.empty()) {
    fmt::print("{}\n", texteAide());
    return 0;
  }
  // The builders and lancer functions expect the arguments without the command's name.
  const Arguments reste(arguments.begin() + 1, arguments.end());
  for (const auto& e : table) {
    if (e.nom != arguments[0]) continue;
    return e.lancer ? e.lancer(reste) : ordinaire(e, reste);
  }
  fmt::print(stderr, "Commande inconnue : {}\n", arguments[0]);
  fmt::print("{}\n", texteAide());
  return 1;
}

}  // namespace tovani::outil
