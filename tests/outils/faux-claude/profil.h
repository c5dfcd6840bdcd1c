// What the stand-in keeps in its Claude Code profile folder: trust, hooks and
// status line from settings.json, the transcript and the prompt history.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace faux {

namespace fs = std::filesystem;

// A JSON object under construction, members given as raw JSON values.
class Objet {
 public:
  Objet& texte(std::string_view cle, std::string_view valeur);
  Objet& brut(std::string_view cle, std::string_view json);
  Objet& entier(std::string_view cle, long long valeur);
  Objet& booleen(std::string_view cle, bool valeur);
  std::string Json() const { return s_ + "}"; }

 private:
  Objet& cle(std::string_view cle);
  std::string s_ = "{";
};
std::string Texte(std::string_view s);  // a JSON string

class Profil {
 public:
  // $CLAUDE_CONFIG_DIR, else ~/.claude; the session lives in dossier.
  Profil(fs::path dossier, std::string session);

  const std::string& Session() const { return session_; }
  const fs::path& Dossier() const { return dossier_; }
  fs::path Transcription() const;
  // The last conversation of this folder, for --continue.
  std::optional<std::string> DerniereSession() const;

  bool Confiance() const;
  void Approuver() const;
  // Inside a git repository the trust prompt names the repository.
  bool DansUnDepot() const;

  // sessions/<pid>.json: the live status ("idle", "busy", "waiting" with what
  // it waits for), removed at exit.
  void Statut(std::string_view statut, std::string_view attente = {}) const;
  void OublierStatut() const;

  // Runs the commands of settings.json for this event with the payload on
  // their standard input; extra holds the event's own members.
  void Crochet(std::string_view evenement, const Objet& extra, std::string_view outil = {}) const;
  // The status line command's first line of output, none without one.
  std::optional<std::string> LigneStatut(const std::string& json) const;

  void Noter(const std::string& ligneJson) const;  // one transcript line
  void Historique(std::string_view invite) const;

 private:
  fs::path fichierConfiance() const;
  fs::path profil_;
  fs::path dossier_;
  std::string session_;
  bool configure_;
};

std::string Maintenant();  // 2026-12-20T22:59:36.901Z

}  // namespace faux
