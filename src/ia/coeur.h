// The assistant's pure parts: key file, request bodies, answers, prompts and
// what to do after each Groq status.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modeles/modeles.h"
#include "systeme/taches.h"

namespace tovani::ia::detail {

inline constexpr std::array<std::string_view, 3> modelesGroq{"openai/gpt-oss-120b", "qwen/qwen3.8-27b",
                                                             "openai/gpt-oss-20b"};
inline constexpr double temperature = 0.2;
inline constexpr std::size_t lignesEcran = 60;  // the end of the screen a suggestion sees

std::string_view Rogner(std::string_view s);
// One key a line, trimmed; blank lines and "#" comments skipped.
std::vector<std::string> LireCles(std::string_view texte);
// Removes every <think>…</think> block, then trims.
std::string Nettoyer(std::string_view reponse);
// The chat request; max_tokens only when given, response_format only for JSON.
std::string CorpsChat(std::string_view modele, const std::string& systeme, const std::string& texte,
                      std::optional<int> maxJetons, bool json);
// The first choice's cleaned content; none when the answer does not parse,
// has no choice or is empty once cleaned.
std::optional<std::string> LireChat(std::string_view corps);
// The first model whose name does not contain "embed"; "" otherwise.
std::string PremierModele(std::string_view corps);

enum class Suite { Reponse, CleSuivante, ModeleSuivant, Abandon };
// What a Groq status means; 0 stands for a transport error.
Suite Decider(long statut);

std::string PromptReformuler(std::string_view mode, std::string_view nomAgent);
std::string PromptSuggerer(std::string_view dossier, const std::vector<std::string>& choix);
std::string TexteSuggerer(std::string_view question, std::string_view ecran);
// The first choice that occurs in the answer, ignoring case; else the answer.
std::string ChoisirReponse(const std::string& reponse, const std::vector<std::string>& choix);
std::string PromptRepartir(const std::vector<Agent>& agents, bool tous);
// The tasks of a JSON answer, for the given agents only, several joined by a
// line break; empty when the answer is unusable.
std::map<std::string, std::string> LireRepartition(std::string_view reponse, const std::vector<Agent>& agents);
std::map<std::string, std::string> RepartitionParDefaut(const std::string& demande, const std::vector<Agent>& agents,
                                                        bool tous);

// One HTTP exchange, bounded by the caller's context and `limite`.
struct RequeteHTTP {
  bool post = false;
  std::string url;
  std::vector<std::string> entetes;  // "Nom: valeur"
  std::string corps;
};
struct ReponseHTTP {
  long statut = 0;  // 0: transport error, time out or cancelled
  std::string corps;
};
ReponseHTTP Echanger(const RequeteHTTP& r, const taches::Contexte& c, std::chrono::milliseconds limite,
                     std::size_t maxCorps);

}  // namespace tovani::ia::detail
