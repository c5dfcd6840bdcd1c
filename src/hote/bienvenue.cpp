// The welcome summary: which tools this computer has, which AI serves and
// which Claude accounts exist.
#include <array>
#include <fstream>

#include "hooks/hooks.h"
#include "hote/interne.h"
#include "systeme/systeme.h"

namespace tovani::hote {

namespace {

// One row of the summary as sent in JSON; champs ties each member to its key.
struct Outil {
  std::string ID, Nom, Role;
  bool Present = false;
  static constexpr auto champs() {
    return std::tuple{json::champ("id", &Outil::ID), json::champ("nom", &Outil::Nom), json::champ("role", &Outil::Role),
                      json::champ("present", &Outil::Present)};
  }
};

struct Compte {
  std::string Nom, Email;
  static constexpr auto champs() {
    return std::tuple{json::champ("nom", &Compte::Nom), json::champ("email", &Compte::Email, json::oe)};
  }
};

struct Accueil {
  std::vector<Outil> Outils;
  std::string IA;
  std::vector<Compte> Comptes;
  static constexpr auto champs() {
    return std::tuple{json::champ("outils", &Accueil::Outils), json::champ("ia", &Accueil::IA),
                      json::champ("comptes", &Accueil::Comptes)};
  }
};

// How a tool's presence is decided: a program on the PATH, a key file under the home folder, or a
// Windows folder that is never looked for here.
enum class Indice { Programme, CleGroq, DossierWindows };

// Windows-only folders (under %LOCALAPPDATA%\Programs) count as absent here.
struct OutilConnu {
  // These views point at literals; bienvenue copies them into the strings of Outil.
  std::string_view id, nom, role;
  Indice indice;
  // Alternative names for one program, any of which is enough. Unused places are empty strings,
  // which present skips.
  std::array<std::string_view, 3> programmes;
};

constexpr std::string_view rolePresent = "Présent : tu peux le lancer dans un terminal.";

// The rows appear in the summary in this order. The size is part of the type: an eighth row needs
// it raised, while a size larger than the list would add blank tools that show as absent.
constexpr std::array<OutilConnu, 7> outils{{
    {"claude", "Claude Code", "Moteur des agents : chaque agent Tovani est une session Claude Code.", Indice::Programme,
     {"claude", "claude.exe", "claude.cmd"}},
    {"ollama", "Ollama", "IA locale : prépare tes consignes et les résumés sans clé ni Internet.", Indice::Programme,
     {"ollama", "ollama.exe", ""}},
    {"groq", "Clé Groq", "IA rapide en ligne pour reformuler tes dictées et résumer les fins de tâche.", Indice::CleGroq,
     {}},
    {"codex", "Codex CLI", rolePresent, Indice::Programme, {"codex", "codex.cmd", ""}},
    {"gemini", "Gemini CLI", rolePresent, Indice::Programme, {"gemini", "gemini.cmd", ""}},
    {"cursor", "Cursor", "Éditeur : les agents Tovani peuvent travailler dans les mêmes dossiers.",
     Indice::DossierWindows, {}},
    {"lmstudio", "LM Studio", "IA locale (API compatible OpenAI).", Indice::DossierWindows, {}},
}};

constexpr std::string_view profilDefaut = ".claude";
constexpr std::string_view prefixeProfil = ".claude-";
constexpr std::string_view compteDefaut = "mivo";
constexpr std::string_view fichierCompteClaude = ".claude.json";

bool present(const OutilConnu& o, const fs::path& maison) {
  switch (o.indice) {
    case Indice::Programme:
      for (auto p : o.programmes) {
        if (!p.empty() && !systeme::SurLeChemin(p).empty()) return true;
      }
      return false;
    case Indice::CleGroq: {
      std::error_code ec;
      // Only the file's existence counts, its content is not read. With the error code, a folder
      // that cannot be examined gives false instead of an exception.
      return fs::exists(maison / ".config" / "tovani" / "groq", ec);
    }
    case Indice::DossierWindows:
      return false;
  }
  // Reached only if indice holds a value outside the enumeration.
  return false;
}

// The first address Claude Code recorded for its signed-in account.
std::string emailClaude(const std::vector<fs::path>& fichiers) {
  // The order of fichiers is the priority. A file that cannot be read, does not parse or holds no
  // address passes the turn to the next one, and the result is empty when none has any.
  for (const auto& f : fichiers) {
    const auto texte = systeme::LireFichier(f);
    if (!texte) continue;
    auto doc = json::Document::Lire(*texte);
    if (!doc) continue;
    // The two lookups are chained without a check between them; the test on the next line decides
    // for both.
    auto e = doc->Racine().Membre("oauthAccount").Membre("emailAddress");
    if (e.EstTexte() && !e.Texte().empty()) return e.Texte();
  }
  return {};
}

}  // namespace

// Builds the whole summary in one call: the tools in table order, then the AI, then one account
// per profile folder in the order of Profils. An account without a known address is still listed.
std::string bienvenue(const fs::path& maison, const std::function<std::string(const taches::Contexte&)>& source,
                      std::chrono::milliseconds delaiIA) {
  Accueil a;
  for (const auto& o : outils) {
    a.Outils.push_back({std::string(o.id), std::string(o.nom), std::string(o.role), present(o, maison)});
  }
  // An empty source is allowed and leaves IA empty; calling it without this test would throw.
  if (source) a.IA = source(taches::Contexte::Dans(delaiIA));
  for (const auto& dossier : hooks::Profils(maison)) {
    const std::string nom = dossier.filename().string();
    Compte c;
    if (nom == profilDefaut) {
      c.Nom = compteDefaut;
      // The default profile's account file is looked for first in the home folder itself, then
      // inside ".claude". The other profiles have only their own folder.
      c.Email = emailClaude({maison / fichierCompteClaude, dossier / fichierCompteClaude});
    } else {
      // ".claude-pro" loses its 8-character prefix and becomes "pro".
      c.Nom = nom.starts_with(prefixeProfil) ? nom.substr(prefixeProfil.size()) : nom;
      c.Email = emailClaude({dossier / fichierCompteClaude});
    }
    a.Comptes.push_back(std::move(c));
  }
  return json::Encoder(a);
}

}  // namespace tovani::hote
