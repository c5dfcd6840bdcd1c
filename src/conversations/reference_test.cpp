// The fast reading of transcript lines against Boost.JSON's, the reference:
// the same messages, to-do state and tool memory, on a long generated
// transcript and on lines broken every way a torn write or another writer
// could break them.
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "conversations/essai_test.h"
#include "conversations/interne.h"
#include "modeles/modeles.h"

namespace tovani::conversations::detail {
namespace {

// What one reading leaves behind, in a form that can be compared. The tool memory is flattened
// into pairs, so its own type and order do not matter.
struct Lu {
  std::vector<MessageChat> messages;
  EtatTodo todo;
  std::vector<std::pair<std::string, std::string>> outils;  // id, name and detail
};

// Lines without an identifier get one from the clock: compared without it.
std::string enClair(const Lu& l) {
  std::string t;
  for (auto m : l.messages) {
    // The generated uuids start with a hexadecimal digit, so none begins with m and their
    // identifiers stay in the comparison. The loop variable is a copy, which leaves the reading
    // itself unchanged.
    if (m.ID.starts_with('m')) m.ID = "(horloge)";
    t += json::Encoder(m) + "\n";
  }
  t += json::Encoder(l.todo.todo) + "|" + std::to_string(l.todo.aTodo) + "|" + l.todo.tache.value_or("(aucune)");
  for (const auto& [id, o] : l.outils) t += "\n" + id + "=" + o;
  return t;
}

using Analyseur = void (*)(std::string_view, Outils&, EtatTodo&, std::vector<MessageChat>&);

// One tool memory and one to-do state serve all the lines, in order: a result can then take its
// name from a call read earlier, as it would in a real transcript.
Lu lire(const std::vector<std::string>& lignes, Analyseur a) {
  Lu l;
  Outils outils;
  for (const auto& ligne : lignes) a(ligne, outils, l.todo, l.messages);
  for (const auto& [id, o] : outils) l.outils.emplace_back(id, o.nom + "|" + o.detail.value_or("(aucun)"));
  // Sorted by identifier, since two equal memories could list their entries in different orders.
  std::sort(l.outils.begin(), l.outils.end());
  return l;
}

void memesLectures(const std::vector<std::string>& lignes, const std::string& quoi) {
  EXPECT_EQ(enClair(lire(lignes, analyserLigne)), enClair(lire(lignes, analyserLigneBoost))) << quoi;
}

// A conversation with the variety of a real one: prompts, replies in text
// blocks, tool calls of every kind with their results (some in blocks, some
// failed), to-do lists, images, interruptions, sub-agents, meta and
// bookkeeping lines, escapes and non-ASCII text, and big tool outputs.
std::vector<std::string> conversation(std::size_t octets) {
  // The fixed seed gives the same transcript at each run, so a failure can be reproduced. The
  // slight bias of the modulo is of no consequence here.
  std::mt19937 alea(26);
  const auto choix = [&](std::size_t n) { return static_cast<std::size_t>(alea() % n); };
  // Already escaped for JSON, because phrase pastes them as they are between quotes: the é written
  // as an escape stays six characters long, for the parser to decode.
  const std::vector<std::string> mots{"déjà", "vu", "\\\"cité\\\"", "ligne\\nsuivante", "tab\\t", "€", "日本",
                                      "\\u00e9t\\u00e9", "<b>", "a&b", "🙂", "\\\\", "x"};
  const auto phrase = [&](std::size_t n) {
    std::string t;
    for (std::size_t k = 0; k < n; ++k) t += (k ? " " : "") + mots[choix(mots.size())];
    return t;
  };
  const std::vector<std::string> cles{"command", "file_path", "notebook_path", "pattern", "url",
                                      "query",   "prompt",    "skill",         "to",      "autre"};
  std::vector<std::string> lignes;
  std::size_t total = 0;
  // Runs until the lines, newlines included, reach the requested size, so the last one may go past
  // it.
  for (int n = 0; total < octets; ++n) {
    const std::string uuid = fmt::format("{:08x}-0c1e-4b8e-9a57-{:012x}", n, lignes.size());
    // Each case below leaves its root object open; these closing members and the last brace are
    // added once, after the switch. For n = 3725 the time is 22:02:05.725.
    const std::string fin = fmt::format(R"(,"uuid":"{}","timestamp":"2026-12-20T22:{:02}:{:02}.{:03}Z"}})", uuid,
                                        n / 60 % 60, n % 60, n % 1000);
    const std::string outil = fmt::format("toolu_{}", n % 50);  // ids come back: results find older calls
    std::string l;
    switch (choix(12)) {
      case 0:
        l = fmt::format(R"({{"type":"user","isSidechain":false,"message":{{"role":"user","content":"{} <system-reminder>{}</system-reminder>"}})",
                        phrase(1 + choix(30)), phrase(3));
        break;
      // The second block holds only blanks, so a reply can mix a block with text and one that
      // trims to nothing.
      case 1:
        l = fmt::format(R"({{"type":"assistant","message":{{"role":"assistant","content":[{{"type":"text","text":"{}"}},{{"type":"text","text":"  "}}],"usage":{{"input_tokens":{}}}}})",
                        phrase(1 + choix(60)), choix(100000));
        break;
      case 2: {
        const auto& cle = cles[choix(cles.size())];
        l = fmt::format(R"({{"type":"assistant","message":{{"content":[{{"type":"tool_use","id":"{}","name":"{}","input":{{"{}":"{}","description":"{}"}}}}]}})",
                        outil, choix(5) ? "Bash" : "", cle, phrase(1 + choix(200)), phrase(choix(4)));
        break;
      }
      // tool_use_id comes before type here and after it in case 10, so neither order can be taken
      // for granted. The content is a string about half the time, otherwise a list with a text, an
      // image and a block of type autre. toolUseResult adds nested values, null and a number with
      // an exponent.
      case 3: {
        std::string contenu = choix(2) ? "\"" + phrase(1 + choix(400)) + "\""
                                       : fmt::format(R"([{{"type":"text","text":"{}"}},{{"type":"image"}},{{"type":"autre"}}])",
                                                     phrase(5));
        l = fmt::format(R"({{"type":"user","message":{{"content":[{{"tool_use_id":"{}","type":"tool_result","content":{},"is_error":{}}}]}},"toolUseResult":{{"stdout":"{}","lignes":[1,2.5e3,null,true,{{"a":[]}}]}})",
                        outil, contenu, choix(3) == 0 ? "true" : "false", phrase(50));
        break;
      }
      // From 0 to 7 tasks, so the empty list comes up too. The status autre stands beside the
      // three usual ones, and about one task in three has an empty activeForm.
      case 4: {
        std::string todos;
        const std::vector<std::string> statuts{"completed", "in_progress", "pending", "autre"};
        for (std::size_t k = 0, m = choix(8); k < m; ++k) {
          todos += fmt::format(R"({}{{"content":"{}","status":"{}","activeForm":"{}"}})", k ? "," : "", phrase(3),
                               statuts[choix(statuts.size())], choix(3) ? phrase(2) : "");
        }
        l = fmt::format(R"({{"type":"assistant","message":{{"content":[{{"type":"tool_use","id":"{}","name":"TodoWrite","input":{{"todos":[{}]}}}}]}})",
                        outil, todos);
        break;
      }
      case 5:
        l = R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by user for tool use]"},{"type":"image","source":{"data":"iVBO"}}]})";
        break;
      case 6:
        l = fmt::format(R"({{"type":"assistant","isSidechain":true,"message":{{"content":"{}"}})", phrase(5));
        break;
      case 7:
        l = fmt::format(R"({{"type":"user","isMeta":true,"message":{{"content":"{}"}})", phrase(5));
        break;
      case 8:
        l = R"({"type":"system","subtype":"turn_duration","durationMs":6021,"isMeta":false)";
        break;
      case 9:
        l = fmt::format(R"({{"type":"user","message":{{"content":"<command-name>/compact</command-name><command-args>{}</command-args>"}})",
                        phrase(2));
        break;
      // A result of 20,000 to 79,999 identical bytes: a long stretch with no quote or backslash to
      // stop at.
      case 10:
        l = fmt::format(R"({{"type":"user","message":{{"content":[{{"type":"tool_result","tool_use_id":"{}","content":"{}"}}]}})",
                        outil, std::string(20000 + choix(60000), 'z'));
        break;
      default:
        l = fmt::format(R"({{"type":"assistant","message":{{"content":"{}"}},"requestId":"req_{}")", phrase(20), n);
        break;
    }
    l += fin;
    total += l.size() + 1;
    lignes.push_back(std::move(l));
  }
  return lignes;
}

// The same ten mebibytes or so are read three ways: line by line by both parsers, through Flux in
// pieces cut without regard to lines, and in place with a margin after each piece. Only the first
// way compares the tool memory, which the others leave empty.
TEST(LectureRapide, UnLongTranscriptSeLitCommeAvecLaReference) {
  const auto lignes = conversation(10u << 20);
  memesLectures(lignes, "transcript généré");

  // Through the reader's line cutting too, in uneven pieces.
  std::string tout;
  for (const auto& l : lignes) tout += l + "\n";
  Flux flux;
  std::vector<MessageChat> parFlux;
  // Piece sizes go 1, 8, 57, 400, 2801 and so on, at most 65,521 and never 0, which would loop
  // forever. The comma order matters: i moves by the current size before the next one is worked
  // out.
  for (std::size_t i = 0, pas = 1; i < tout.size(); i += pas, pas = pas * 7 % 65521 + 1) {
    flux.Ajouter(std::string_view(tout).substr(i, pas), parFlux);
  }
  // Messages come from Boost.JSON's reading, the to-do state from flux, so the loop below also
  // holds the in-place reading to the state that flux reached.
  const auto reference = enClair({lire(lignes, analyserLigneBoost).messages, flux.Todo(), {}});
  EXPECT_EQ(enClair({parFlux, flux.Todo(), {}}), reference);

  // In place, as the reader reads its file: each piece in a buffer with the
  // margin after it, filled with what would change a line's reading if it
  // were taken for part of it.
  for (const char marge : {'"', '\\', '}', 'u'}) {
    Flux enPlace;
    std::vector<MessageChat> lus;
    for (std::size_t i = 0, pas = 3; i < tout.size(); i += pas, pas = pas * 5 % 262139 + 1) {
      const auto piece = std::string_view(tout).substr(i, pas);
      std::string tampon(piece);
      tampon.append(margeLecture(), marge);
      // The view stops at the end of the piece while the buffer goes on for margeLecture() bytes,
      // which the third argument announces. The buffer dies at the end of the turn, so an
      // unfinished line must have been copied by then.
      enPlace.Ajouter(std::string_view(tampon).substr(0, piece.size()), lus, margeLecture());
    }
    EXPECT_EQ(enClair({lus, enPlace.Todo(), {}}), reference) << "marge de " << marge;
  }
}

// No case states what a damaged line should give, only that both parsers agree on it, whether they
// read the line or reject it. A new case therefore needs just a label and a line.
TEST(LectureRapide, LesLignesAbimeesSeLisentCommeAvecLaReference) {
  const std::string prompt(essai::lignePrompt), appel(essai::ligneAppel), resultat(essai::ligneResultat),
      todo(essai::ligneTodo);
  // Replaces the first occurrence only, and returns the line unchanged when the pattern is absent:
  // if a sample line is reworded, the patterns below must follow, or their cases would test the
  // intact line.
  const auto remplacer = [](std::string l, std::string_view de, std::string_view par) {
    const auto p = l.find(de);
    return p == std::string::npos ? l : l.replace(p, de.size(), par);
  };
  // imbrique(2) gives [[]], and inside apres the root object adds a level: 127 lists make a depth
  // of 128.
  const auto imbrique = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // objet(2) gives {"a":{"a":1}}.
  const auto objet = [](std::size_t n) {
    std::string t;
    for (std::size_t k = 0; k < n; ++k) t += R"({"a":)";
    return t + "1" + std::string(n, '}');
  };
  // Puts the member between message and uuid: the message has been met by then, and the uuid can
  // only be found by getting past the member correctly.
  const auto apres = [](std::string_view membre) {
    return std::string(R"({"type":"user","message":{"content":"vu"},)") + std::string(membre) + R"(,"uuid":"u1"})";
  };
  std::vector<std::pair<std::string, std::string>> cas{
      // wrong types where members are read
      {"type nombre", remplacer(prompt, R"("type":"user")", R"("type":1)")},
      {"message chaîne", remplacer(prompt, R"("message":{"role":"user","content":"bonjour"})", R"("message":"bonjour")")},
      {"contenu nombre", remplacer(prompt, R"("content":"bonjour")", R"("content":5)")},
      {"contenu objet", remplacer(prompt, R"("content":"bonjour")", R"("content":{"text":"bonjour"})")},
      {"blocs non objets", remplacer(appel, R"({"type":"text","text":"Je regarde."})", R"("texte",3,null,[1])")},
      {"texte objet", remplacer(appel, R"("text":"Je regarde.")", R"("text":{"a":"b"})")},
      {"nom liste", remplacer(appel, R"("name":"Bash")", R"("name":["Bash"])")},
      {"entrée liste", remplacer(appel, R"("input":{)", R"("input":[{)")},
      {"erreur en texte", remplacer(resultat, R"("is_error":true)", R"("is_error":"true")")},
      {"todos objet", remplacer(todo, R"("todos":[)", R"("todos":{"x":[)")},
      {"todo chaîne", remplacer(todo, R"({"content":"Lire le code","status":"completed","activeForm":"Lecture du code"})",
                                 R"("Lire le code")")},
      {"isMeta en texte", remplacer(prompt, R"("isSidechain":false)", R"("isMeta":"true")")},
      {"date nombre", remplacer(prompt, R"("timestamp":"2026-12-20T22:59:36.901Z")", R"("timestamp":17)")},
      {"racine liste", "[" + prompt + "]"},
      {"racine texte", R"("bonjour")"},
      {"ligne vide", ""},
      {"blancs", "   \t "},
      // keys: repeated, in another case, escaped
      {"type répété", remplacer(prompt, R"("type":"user")", R"("type":"system","type":"user")")},
      {"type répété après", remplacer(prompt, R"("type":"user")", R"("type":"user","type":"system")")},
      {"clé en capitales", remplacer(prompt, R"("type":"user")", R"("Type":"user")")},
      {"deux casses", remplacer(prompt, R"("type":"user")", R"("TYPE":"system","type":"user")")},
      {"contenu en capitales", remplacer(prompt, R"("content":"bonjour")", R"("Content":"bonjour")")},
      {"clé échappée", remplacer(prompt, R"("type":"user")", R"("ty\u0070e":"user")")},
      {"todos répétés", remplacer(todo, R"("todos":[)", R"("todos":[],"todos":[)")},
      // invalid UTF-8, where read and where skipped; bad escapes
      {"UTF-8 invalide lu", remplacer(prompt, "bonjour", "bon\xff\xfejour")},
      {"UTF-8 tronqué lu", remplacer(prompt, "bonjour", "bonjour\xc3")},
      {"surrogat seul lu", remplacer(prompt, "bonjour", "bon\\ud800jour")},
      {"UTF-8 invalide ailleurs", remplacer(prompt, "/home/u/proj", "/home/\xe9t\xe9")},
      {"surrogat ailleurs", remplacer(prompt, "/home/u/proj", "/home/\\udc00")},
      {"paire de surrogats ailleurs", remplacer(prompt, "/home/u/proj", "/home/\\ud83d\\ude42")},
      {"échappement inconnu ailleurs", remplacer(prompt, "/home/u/proj", "/home/\\q")},
      {"échappement inconnu lu", remplacer(prompt, "bonjour", "bon\\qjour")},
      {"couleurs de terminal lues", remplacer(resultat, "ls: cannot", "\\u001b[31mls:\\u001b[0m \\\\u cannot")},
      {"échappement \\u incomplet", remplacer(prompt, "bonjour", "bon\\u00")},
      {"caractère de contrôle lu", remplacer(prompt, "bonjour", "bon\x01jour")},
      // after the object
      {"texte après", prompt + " x"},
      {"deux objets", prompt + prompt},
      {"virgule finale", remplacer(prompt, R"("sessionId")", R"("sessionId":1,"x")")},
      {"sans fin", prompt.substr(0, prompt.size() - 1) + ","},
      // depth: at Boost.JSON's limit, past it, far past it; in skipped and read members
      {"profondeur 126", apres(R"("x":)" + imbrique(126))},
      {"profondeur 127", apres(R"("x":)" + imbrique(127))},
      {"profondeur 128", apres(R"("x":)" + imbrique(128))},
      {"profondeur 2000", apres(R"("x":)" + imbrique(2000))},
      {"objets profonds", apres(R"("x":)" + objet(200))},
      {"crochets dans une chaîne", apres(R"("x":")" + std::string(300, '[') + "\"")},
      {"liste de 300 objets", apres(R"("x":[)" + [] {
         // Three hundred objects side by side, never deeper than three levels: a reader that
         // counted openings without closings would take this for excessive depth.
         std::string t;
         for (int k = 0; k < 300; ++k) t += k ? ",{}" : "{}";
         return t;
       }() + "]")},
      {"profondeur dans le contenu", remplacer(appel, R"({"type":"text","text":"Je regarde."})",
                                                R"({"type":"text","text":"a","x":)" + imbrique(130) + "}")},
      // huge strings, read and skipped
      {"texte de 256 Kio", remplacer(prompt, "bonjour", std::string(256u << 10, 'a'))},
      {"résultat de 200 Kio", remplacer(resultat, "ls: cannot access '*.go'", std::string(200u << 10, 'b'))},
      {"membre ignoré de 512 Kio", apres(R"("x":")" + std::string(512u << 10, 'c') + "\"")},
      {"échappements en masse", remplacer(prompt, "bonjour", [] {
         // Ten bytes of escapes that decode to four, 20,000 times: 200,000 bytes read, 80,000
         // produced.
         std::string t;
         for (int k = 0; k < 20000; ++k) t += "\\n\\u00e9\\\"";
         return t;
       }())},
  };
  // Every cut of real lines, as a torn write leaves them.
  for (const auto& l : {prompt, appel, resultat, todo}) {
    // From the empty line up to the line short of its last character; the whole line is left out.
    for (std::size_t n = 0; n < l.size(); ++n) cas.emplace_back(fmt::format("coupée à {}", n), l.substr(0, n));
  }
  for (const auto& [quoi, ligne] : cas) {
    // Alone, and between good lines that share its tool memory.
    memesLectures({ligne}, quoi);
    // The call before and the result after show whether the damaged line disturbed the tool
    // memory, since the result takes its name from there.
    memesLectures({appel, ligne, resultat, todo}, quoi);
  }
}

}  // namespace
}  // namespace tovani::conversations::detail
