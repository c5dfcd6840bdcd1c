// Claude Code accounts: each is a configuration folder of the home folder
// (".claude" for "mivo", ".claude-" + name for the others), listed, added,
// retired (kept under a dated name) and renamed from the local channel.
#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <utf8proc.h>

#include "agents/interne.h"
#include "agents/lancement.h"
#include "agents/texte.h"
#include "hooks/hooks.h"
#include "modeles/json.h"
#include "sessions/sessions.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::agents {

namespace fs = std::filesystem;

namespace detail {

namespace {

constexpr std::string_view dossierParDefaut = ".claude";
constexpr std::string_view prefixeDossier = ".claude-";
// It starts with a dot, which NomCompte refuses. A retired folder still begins with ".claude-",
// and this dot alone keeps it out of the account list.
constexpr std::string_view suffixeRetrait = ".retire-";
constexpr std::string_view nomHistorique = "history.jsonl";
constexpr std::string_view consigneConnexion = "/login";
constexpr fs::perms permissionDossier = fs::perms::owner_all;

constexpr std::string_view texteNomInvalide = "Nom invalide : lettres, chiffres et tirets seulement.";

// An element of the "comptes" reply.
struct InfoCompte {
  std::string Nom, Dossier;
  static constexpr auto champs() {
    using json::champ;
    return std::tuple{champ("nom", &InfoCompte::Nom), champ("dossier", &InfoCompte::Dossier)};
  }
};

std::string lireFichier(const fs::path& p) { return systeme::LireFichier(p).value_or(std::string()); }

ReponseLocale ok(std::string texte) { return {true, std::move(texte)}; }

std::string nomDe(const std::string& champ) { return std::string(RognerBlancs(champ)); }

// Compares the account parsed from the session name, not a prefix: closing "pro" leaves
// "tovani-pro-nord-1" open, since that one belongs to "pro-nord".
void fermerAgentsDu(Etat& e, std::string_view compte) {
  for (const auto& s : e.sessions.Sessions()) {
    if (CompteEtNumero(s.Nom).first == compte) e.sessions.Fermer(s.Nom);
  }
}

// The new account's first agent, where Claude Code asks it to log in.
void ouvrirConnexion(Etat& e, const std::string& compte) {
  // The launch runs as a background task, so the reply doesn't wait for it and a failure can only
  // go to the journal. The name is captured by value because the caller's string may be gone by
  // then; the state is captured by reference and must outlive the task.
  e.taches.Lancer([&e, compte](std::stop_token arret) {
    auto r = nouveau(e, compte, e.gestion.Maison.string(), std::string(consigneConnexion), {}, false, arret);
    if (!r) journal::Log("Compte {} : {}", compte, r.error().Message);
  });
}

ReponseLocale comptes(Etat& e, const RequeteLocale&) {
  std::vector<InfoCompte> l;
  for (const auto& c : Comptes(e.gestion.Maison)) l.push_back({c, dossierCompte(c, e.gestion.Maison).string()});
  return ok(json::Encoder(l));
}

ReponseLocale ajouter(Etat& e, const RequeteLocale& r) {
  const auto& maison = e.gestion.Maison;
  const auto nom = nomDe(r.Action);
  // The main account is refused here with the same text as a malformed name, before anything
  // touches the disk.
  if (nom == compteParDefaut || !NomCompte(nom)) return refus(std::string(texteNomInvalide));
  if (Configuration(nom, maison)) return refus(fmt::format("Le compte {} existe déjà.", nom));
  const auto dossier = dossierCompte(nom, maison);
  std::error_code ec;
  fs::create_directory(dossier, ec);
  // create_directory reports no error for a folder that is already there, so the result is checked
  // on disk: anything other than a folder under that name becomes file_exists.
  if (!ec && !fs::is_directory(dossier, ec)) ec = std::make_error_code(std::errc::file_exists);
  // Set explicitly, because the mode given at creation depends on the process's umask. Only the
  // owner keeps access (0700).
  if (!ec) fs::permissions(dossier, permissionDossier, ec);
  if (ec) return refus(fmt::format("{} : {}", dossier.string(), ec.message()));
  // The hooks are handled before the first agent is launched, so that its folder has already been
  // through the installation when it starts.
  installerHooks(e);
  ouvrirConnexion(e, nom);
  return ok(fmt::format("Compte {} ajouté. Un agent s'ouvre avec /login : connecte-toi dans le navigateur.", nom));
}

ReponseLocale retirer(Etat& e, const RequeteLocale& r) {
  const auto nom = nomDe(r.Action);
  // This must come before Configuration, which answers the main account with an empty string: the
  // rename below would then work on an empty path.
  if (nom == compteParDefaut) return refus("Le compte principal ne se retire pas.");
  const auto dossier = Configuration(nom, e.gestion.Maison);
  if (!dossier) return refus(fmt::format("Compte inconnu : {}", nom));
  // The agents are closed before their folder moves, so that they don't go on working under a path
  // that has changed.
  fermerAgentsDu(e, nom);
  auto garde = *dossier;
  // Appends to the whole path, so the folder stays beside the others: "/home/u/.claude-pro"
  // becomes "/home/u/.claude-pro.retire-20250307-142501".
  garde += suffixeRetrait;
  garde += horodatage(e.maintenant());
  std::error_code ec;
  fs::rename(*dossier, garde, ec);
  if (ec) return refus(fmt::format("{} : {}", *dossier, ec.message()));
  rafraichirPlusTard(e, true);
  return ok(fmt::format("Compte {} retiré. Son dossier est gardé : {}", nom, garde));
}

// Unlike retirer, this doesn't close agents: it refuses while one is open. The checks run from the
// old name to the new one, and the first that fails gives the reply, so nothing has changed on
// disk when a refusal comes from them.
ReponseLocale renommer(Etat& e, const RequeteLocale& r) {
  const auto& maison = e.gestion.Maison;
  const auto ancien = nomDe(r.Action);
  const auto nouveau = nomDe(r.Texte);
  if (ancien == compteParDefaut || nouveau == compteParDefaut) return refus("Le compte principal ne se renomme pas.");
  const auto dossier = Configuration(ancien, maison);
  if (!dossier) return refus(fmt::format("Compte inconnu : {}", ancien));
  if (!NomCompte(nouveau)) return refus(std::string(texteNomInvalide));
  if (Configuration(nouveau, maison)) return refus(fmt::format("Le compte {} existe déjà.", nouveau));
  if (agentsDu(e, ancien) > 0) return refus(fmt::format("Arrête d'abord les agents du compte {}.", ancien));
  std::error_code ec;
  fs::rename(*dossier, dossierCompte(nouveau, maison), ec);
  if (ec) return refus(fmt::format("{} : {}", *dossier, ec.message()));
  // Done after the rename, so that the installation meets the folder under its new name.
  installerHooks(e);
  rafraichirPlusTard(e, true);
  return ok(fmt::format("Compte {} renommé en {}.", ancien, nouveau));
}

ReponseLocale dernierDossier(Etat& e, const RequeteLocale& r) {
  return ok(DernierDossier(nomDe(r.Action), e.gestion.Maison));
}

// One row of the command table: the name received on the local channel and the function that
// answers it. LocalComptes walks the table, so a new command needs only its function and a row.
struct CommandeCompte {
  std::string_view nom;
  ReponseLocale (*traiter)(Etat&, const RequeteLocale&);
};
constexpr std::array commandesComptes{
    CommandeCompte{"comptes", comptes},           CommandeCompte{"compte-ajouter", ajouter},
    CommandeCompte{"compte-retirer", retirer},    CommandeCompte{"compte-renommer", renommer},
    CommandeCompte{"dernier-dossier", dernierDossier},
};

}  // namespace

// Accepts letters and numbers of any script, plus the dash. Dots, slashes, spaces and underscores
// are refused, so a valid name is a single path component once put after ".claude-". Combining
// marks are refused too: an "é" written as "e" plus a separate accent doesn't pass, while the
// single character does.
bool NomCompte(std::string_view nom) {
  if (nom.empty()) return false;
  for (std::size_t i = 0; i < nom.size();) {
    utf8proc_int32_t c = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(nom.data() + i),
                                    static_cast<utf8proc_ssize_t>(nom.size() - i), &c);
    // Stops on invalid UTF-8, such as a lone 0xff or the cut sequence "pro\xc3". It also ensures
    // that i moves forward on each turn.
    if (n <= 0) return false;
    i += static_cast<std::size_t>(n);
    if (c == '-') continue;
    switch (utf8proc_category(c)) {
      case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Checks the 8-4-4-4-12 layout of hexadecimal digits, in either case, with a dash before each
// group but the first: 32 digits and 4 dashes, 36 characters.
bool IdConversation(std::string_view t) {
  constexpr std::array<std::size_t, 5> groupes{8, 4, 4, 4, 12};
  std::size_t i = 0;
  for (std::size_t g = 0; g < groupes.size(); ++g) {
    if (g > 0 && (i >= t.size() || t[i++] != '-')) return false;
    for (std::size_t k = 0; k < groupes[g]; ++k, ++i) {
      // The cast matters: isxdigit is undefined for a negative value, which a non-ASCII char can
      // be.
      if (i >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    }
  }
  // Refuses text left over after the fifth group.
  return i == t.size();
}

// Only builds the path: it checks neither the name nor the disk, so a name from outside must pass
// NomCompte first.
fs::path dossierCompte(std::string_view compte, const fs::path& maison) {
  if (compte == compteParDefaut) return maison / std::string(dossierParDefaut);
  std::string nom(prefixeDossier);
  nom += compte;
  return maison / nom;
}

// Three results to tell apart: an empty string for the main account, whether or not its folder
// exists; a path for another account whose folder is there; nullopt for an invalid or unknown
// name. Callers must test the optional, not whether the string is empty.
std::optional<std::string> Configuration(std::string_view compte, const fs::path& maison) {
  if (compte == compteParDefaut) return std::string();
  if (!NomCompte(compte)) return std::nullopt;
  const auto dossier = dossierCompte(compte, maison);
  if (std::error_code ec; !fs::is_directory(dossier, ec)) return std::nullopt;
  return dossier.string();
}

std::vector<std::string> Comptes(const fs::path& maison) {
  std::vector<std::string> autres;
  std::error_code ec;
  // The error_code forms don't throw: a home folder that can't be read ends the loop, and the list
  // holds what was found so far.
  for (fs::directory_iterator it(maison, ec), fin; !ec && it != fin; it.increment(ec)) {
    const auto nom = it->path().filename().string();
    if (!nom.starts_with(prefixeDossier)) continue;
    const auto compte = nom.substr(prefixeDossier.size());
    if (std::error_code e; NomCompte(compte) && it->is_directory(e)) autres.push_back(compte);
  }
  std::sort(autres.begin(), autres.end());
  // The main account comes first and is listed even without a folder. The others follow in byte
  // order, so "Bob" precedes "zed" and "équipe" comes last.
  std::vector<std::string> l{std::string(compteParDefaut)};
  l.insert(l.end(), autres.begin(), autres.end());
  return l;
}

int agentsDu(const Etat& e, std::string_view compte) {
  const auto sessions = e.sessions.Sessions();
  return static_cast<int>(std::count_if(sessions.begin(), sessions.end(), [&](const sessions::Info& s) {
    return CompteEtNumero(s.Nom).first == compte;
  }));
}

// Reads the history from its end and returns the first project folder that still exists, or an
// empty string when there is none, when the file can't be read or when the name is refused.
std::string DernierDossier(std::string_view compte, const fs::path& maison) {
  // The name comes from outside: only an account's own folder is read.
  if (compte != compteParDefaut && !NomCompte(compte)) return {};
  const auto texte = lireFichier(dossierCompte(compte, maison) / std::string(nomHistorique));
  std::string_view reste = texte;
  while (!reste.empty()) {
    // Takes the last line, then shortens the rest to what precedes its newline. With "a\nb\n" the
    // lines are "", "b", then "a"; without a newline left, the remainder is the last line and the
    // loop ends. The empty line after a final newline is skipped as invalid JSON.
    auto debut = reste.rfind('\n', reste.size() - 1);
    const auto ligne = debut == std::string_view::npos ? reste : reste.substr(debut + 1);
    reste = debut == std::string_view::npos ? std::string_view() : reste.substr(0, debut);
    auto doc = json::Document::Lire(ligne);
    // A broken line is passed over rather than ending the search, so older entries can still
    // answer.
    if (!doc || !doc->Racine().EstObjet()) continue;
    const auto projet = doc->Racine().Membre("project");
    if (!projet.EstTexte()) continue;
    const auto chemin = projet.Texte();
    if (std::error_code ec; !chemin.empty() && fs::exists(chemin, ec)) return chemin;
  }
  return {};
}

// Local time as "20250307-142501": with a fixed width and the year first, names sort by date, and
// no character in it is a path separator.
std::string horodatage(std::chrono::system_clock::time_point t) {
  return fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::chrono::system_clock::to_time_t(t)));
}

void installerHooks(const fs::path& outil, const fs::path& maison) {
  const auto bilan = hooks::Installer(outil, maison);
  if (!bilan.Ecrits.empty()) {
    // The same file can appear several times in Ecrits; the set makes the logged count one of
    // distinct files.
    std::set<fs::path> fichiers(bilan.Ecrits.begin(), bilan.Ecrits.end());
    journal::Log("Hooks Claude Code posés dans {} fichier(s)", fichiers.size());
  }
  for (const auto& i : bilan.Ignores) journal::Log("Hooks Claude Code : {}", i.message);
  if (!bilan.Issue) journal::Log("Hooks Claude Code non posés : {}", bilan.Issue.error().message);
}

// Looks for the tool beside the running executable, and does nothing, without a log line, when
// either can't be found.
void installerHooks(Etat& e) {
  const auto executable = executableCourant();
  if (executable.empty()) return;
  const auto outil = executable.parent_path() / std::string(nomOutil);
  if (std::error_code ec; !fs::is_regular_file(outil, ec)) return;
  installerHooks(outil, e.gestion.Maison);
}

}  // namespace detail

std::vector<std::string> Gestion::Comptes() const { return detail::Comptes(Maison); }

std::optional<std::string> Gestion::Configuration(std::string_view compte) const {
  return detail::Configuration(compte, Maison);
}

// nullopt means that the command isn't one of the account commands, so the caller can try
// elsewhere. A refused account command still returns a reply, with Ok false.
std::optional<ReponseLocale> Gestion::LocalComptes(const RequeteLocale& requete) {
  for (const auto& c : detail::commandesComptes) {
    if (c.nom == requete.Commande) return c.traiter(*etat_, requete);
  }
  return std::nullopt;
}

}  // namespace tovani::agents
