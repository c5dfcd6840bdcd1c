// Claude Code transcripts turned into the chat the phone and the page show:
// an incremental reader per ".jsonl" file, and the few look-ups that find a
// conversation's file and its working folder among the profile folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modeles/agent.h"
#include "modeles/enregistrements.h"

namespace tovani::conversations {

namespace fs = std::filesystem;

// Texts the host writes into chats itself; other packages look for their
// prefix ("Interrompu").
inline constexpr std::string_view texteInterruption = "Interrompu par Quimo";

// One transcript file, read a little more on each call. Every operation holds
// the reader's own lock, so a polling loop and a phone's request may share it.
class Lecteur {
 public:
  // maximum: how many messages to keep; 0 or less keeps them all.
  explicit Lecteur(fs::path chemin, int maximum = 0);
  ~Lecteur();
  Lecteur(const Lecteur&) = delete;
  Lecteur& operator=(const Lecteur&) = delete;

  const fs::path& Chemin() const { return chemin_; }
  int Maximum() const { return maximum_; }

  // The messages of the lines appended since the last call; empty when the
  // file did not grow (or cannot be read), which costs one size check.
  std::vector<MessageChat> Lire();

  // The kept messages, oldest first; `derniers` keeps only the most recent.
  std::vector<MessageChat> Messages(std::size_t derniers = std::numeric_limits<std::size_t>::max()) const;

  // None until a to-do list was seen; then the last one (maybe empty).
  std::optional<std::vector<tovani::Todo>> Todo() const;
  std::optional<std::string> Tache() const;
  // Percentage of the last to-do list done; none when it is empty or absent.
  std::optional<int> Avancement() const;
  // Moves each time a to-do list differing from the previous one is read,
  // so a caller re-encodes the list only when this changed.
  std::uint64_t VersionTodo() const;
  // Whether Lire ran before, even on an empty or missing file: what it reads
  // from then on is new to whoever was given the earlier messages.
  bool DejaLu() const;

 private:
  struct Etat;
  const fs::path chemin_;
  const int maximum_;
  mutable std::mutex mu_;
  std::unique_ptr<Etat> etat_;
};

// Claude profile folders directly inside racine (".claude", ".claude-…"),
// sorted by name; none when racine cannot be listed.
std::vector<fs::path> Profils(const fs::path& racine);

// The transcript of a Claude Code session among those profiles, the most
// recently modified when several copies exist; empty when there is none or
// when the identifier could name another path.
fs::path Journal(std::string_view session, const fs::path& racine);

// The working folder recorded near the top of a transcript; empty if none.
std::string DossierConversation(const fs::path& journal);

}  // namespace tovani::conversations
