// Transcript lines as today's Claude Code writes them, trimmed to the members
// that matter, and a short way to show messages in test tables.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "modeles/enregistrements.h"

namespace tovani::conversations::essai {

// The content is a plain string here, where the other user lines hold a list of blocks.
inline constexpr std::string_view lignePrompt =
    R"({"parentUuid":null,"isSidechain":false,"type":"user","message":{"role":"user","content":"bonjour"},)"
    R"("uuid":"1ff5f476-0c1e-4b8e-9a57-0d3c1f0e2a11","timestamp":"2026-12-20T22:59:36.901Z","cwd":"/home/u/proj",)"
    R"("sessionId":"0e9a33dd-f23e-4c3b-a124-9ed56f09ab45"})";

// Two blocks under one uuid, hence two messages. In these raw strings \n is a JSON escape, so the
// command holds a line feed only once parsed. The identifier toolu_01A ties this call to
// ligneResultat.
inline constexpr std::string_view ligneAppel =
    R"({"parentUuid":"1ff5f476-0c1e-4b8e-9a57-0d3c1f0e2a11","isSidechain":false,"type":"assistant",)"
    R"("message":{"model":"claude-sonnet","role":"assistant","content":[{"type":"text","text":"Je regarde."},)"
    R"({"type":"tool_use","id":"toolu_01A","name":"Bash","input":{"command":"ls -la\nwc -l *.go",)"
    R"("description":"Liste les fichiers"}}],"usage":{"input_tokens":12,"output_tokens":40}},)"
    R"("uuid":"2a7c0d4e-5b1f-4c2a-8e3d-6f9a0b1c2d3e","timestamp":"2026-12-20T22:59:40.012Z"})";

// Must follow ligneAppel in the same tool memory to receive the name Bash and the command as its
// detail. Here tool_use_id comes before type, so reading the block must not depend on member
// order.
inline constexpr std::string_view ligneResultat =
    R"({"parentUuid":"2a7c0d4e-5b1f-4c2a-8e3d-6f9a0b1c2d3e","isSidechain":false,"type":"user",)"
    R"("message":{"role":"user","content":[{"tool_use_id":"toolu_01A","type":"tool_result",)"
    R"("content":"ls: cannot access '*.go'","is_error":true}]},)"
    R"("uuid":"3b8d1e5f-6c2a-4d3b-9f4e-7a0b1c2d3e4f","timestamp":"2026-12-20T22:59:41.500Z"})";

// One task in each status, so a single line exercises the boxes, the percentage and the current
// task, which is taken from the activeForm of the one in progress.
inline constexpr std::string_view ligneTodo =
    R"({"isSidechain":false,"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use",)"
    R"("id":"toolu_01T","name":"TodoWrite","input":{"todos":[)"
    R"({"content":"Lire le code","status":"completed","activeForm":"Lecture du code"},)"
    R"({"content":"Corriger le test","status":"in_progress","activeForm":"Correction du test"},)"
    R"({"content":"Relancer la suite","status":"pending","activeForm":"Relance de la suite"}]}}]},)"
    R"("uuid":"4c9e2f60-7d3b-4e4c-a05f-8b1c2d3e4f50","timestamp":"2026-12-20T23:00:02.000Z"})";

// Answers toolu_01T, so it belongs after ligneTodo; the tests expect it to show nothing.
inline constexpr std::string_view ligneResultatTodo =
    R"({"isSidechain":false,"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01T",)"
    R"("type":"tool_result","content":"Todos have been modified successfully."}]},)"
    R"("uuid":"5d0f3071-8e4c-4f5d-b160-9c2d3e4f5061","timestamp":"2026-12-20T23:00:02.100Z"})";

inline constexpr std::string_view ligneReponse =
    R"({"isSidechain":false,"type":"assistant","message":{"role":"assistant","content":[{"type":"text",)"
    R"("text":"C'est fait : le test passe."}]},"uuid":"6e104182-9f5d-4061-c271-ad3e4f506172",)"
    R"("timestamp":"2026-12-20T23:00:09.000Z"})";

// Bookkeeping lines that show nothing.
inline constexpr std::string_view ligneDuree =
    R"({"type":"system","subtype":"turn_duration","durationMs":6021,"isMeta":false,"uuid":"7f2-a","timestamp":"2026-12-20T23:00:10.000Z"})";
// Has neither uuid, timestamp nor message, unlike the duration line, which lacks only the message.
inline constexpr std::string_view ligneInstantane =
    R"({"type":"file-history-snapshot","messageId":"1ff5f476","snapshot":{"trackedFileBackups":{}},"isSnapshotUpdate":false})";

// The last line gets its line feed too: Flux holds back a line until its line feed arrives, so
// without it the final message would be missing.
inline std::string Joindre(std::initializer_list<std::string_view> lignes) {
  std::string t;
  for (auto l : lignes) t.append(l).append("\n");
  return t;
}

// "role|texte|outil|detail|erreur", absent parts left empty.
inline std::string Court(const MessageChat& m) {
  // An absent tool or detail looks the same as an empty one, and a "|" inside a text is not
  // escaped. ID and Date are left out, so a test that depends on them must read the fields.
  return m.Role + "|" + m.Texte + "|" + m.Outil.value_or("") + "|" + m.Detail.value_or("") + "|" +
         (m.Erreur ? "erreur" : "");
}
// Order is kept, so comparing the lists also checks the order of the messages.
inline std::vector<std::string> Courts(const std::vector<MessageChat>& ms) {
  std::vector<std::string> r;
  for (const auto& m : ms) r.push_back(Court(m));
  return r;
}

}  // namespace tovani::conversations::essai
