// The assistant: a small chat-completion client that rewrites dictations,
// suggests answers and splits requests among agents. It asks Groq with the
// user's keys first, then a local Ollama server, and never fails its caller:
// every job has a fallback when no model answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modeles/modeles.h"
#include "systeme/taches.h"

namespace tovani::ia {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taches::Contexte;

inline constexpr std::string_view adresseGroq = "https://api.groq.com/openai/v1/chat/completions";
inline constexpr std::string_view baseLocale = "http://127.0.0.1:11434";
inline constexpr std::string_view cheminModelesLocaux = "/api/tags";
inline constexpr std::string_view cheminChatLocal = "/v1/chat/completions";

// The callers' deadlines for each job.
inline constexpr auto delaiReformuler = 20s;
inline constexpr auto delaiSuggerer = 40s;
inline constexpr auto delaiRepartir = 40s;
inline constexpr auto delaiSource = 1500ms;

inline constexpr int jetonsReformuler = 1024;
inline constexpr int jetonsSuggerer = 300;
inline constexpr int jetonsRepartir = 2048;

// ~/.config/tovani/groq ("." when there is no home folder).
fs::path FichierCles();

class IA {
 public:
  static std::shared_ptr<IA> Nouvelle();

  // "Groq" when a key is stored (no network), else "Ollama (model)" when the
  // local server offers a model, else "".
  std::string Source(const Contexte& c);
  // The instruction for an agent; the trimmed dictation when no model answers.
  std::string Reformuler(const Contexte& c, const std::string& dictee, const std::string& mode,
                         const std::string& nomAgent);
  // A short answer to an agent's question; none when no model answers.
  std::optional<std::string> Suggerer(const Contexte& c, const std::string& question,
                                      const std::vector<std::string>& choix, const std::string& ecran,
                                      const std::string& dossier);
  // Agent identifier → instruction; without a model, the whole request to the
  // first agent, or to every agent when `tous`.
  std::map<std::string, std::string> Repartir(const Contexte& c, const std::string& demande,
                                              const std::vector<Agent>& agents, bool tous);

  // Groq first, then the local server.
  std::optional<std::string> Discuter(const Contexte& c, const std::string& systeme, const std::string& texte,
                                      int maxJetons, bool json);
  std::optional<std::string> DiscuterGroq(const Contexte& c, const std::string& systeme, const std::string& texte,
                                          int maxJetons, bool json);
  std::optional<std::string> DiscuterLocal(const Contexte& c, const std::string& systeme, const std::string& texte,
                                           bool json);
  // The first local model that is not an embedding model, "" when none.
  std::string ModeleLocal(const Contexte& c);
  // The keys of the key file, read again at every call.
  std::vector<std::string> Cles() const;

  // Settings; tests point them at their own servers.
  fs::path Fichier;
  std::string Adresse{adresseGroq};
  std::string BaseLocale{baseLocale};
  std::chrono::milliseconds limiteModeles = 1s;     // the local model list
  std::chrono::milliseconds limiteChatLocal = 60s;  // a local chat
  std::size_t maxReponse = 4u << 20;
  std::size_t maxModeles = 1u << 20;

 private:
  IA() = default;
  std::mutex mu_;
  std::size_t suivante_ = 0;  // the key tried first
};

}  // namespace tovani::ia
