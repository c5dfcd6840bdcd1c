// How fast transcripts are read: a long generated conversation in today's
// Claude Code format, read whole by a new reader, parsed from memory, and
// polled while it does not grow.
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "conversations/conversations.h"
#include "conversations/interne.h"

namespace {

namespace fs = std::filesystem;
using namespace tovani::conversations;

constexpr std::size_t tailleVisee = 32 << 20;

// One turn: a prompt, a reply with a tool call, a file read whose content
// comes back twice (the result and Claude Code's own "toolUseResult" copy), a
// to-do update, and the bookkeeping lines around them.
std::string tour(int n) {
  std::string fichier;
  for (int i = 0; i < 60; ++i) fichier += fmt::format("{:4d}  func etape{}() {{ return \\\"déjà vu\\\" }}\\n", i, i);
  const auto u = [n](int k) { return fmt::format("{:08x}-0c1e-4b8e-9a57-{:012x}", n, k); };
  std::string t;
  t += fmt::format(
      R"({{"parentUuid":null,"isSidechain":false,"type":"user","message":{{"role":"user","content":"corrige le test {} <system-reminder>fichier ouvert</system-reminder>"}},"uuid":"{}","timestamp":"2026-12-20T22:59:36.901Z","cwd":"/home/u/proj","sessionId":"0e9a33dd-f23e-4c3b-a124-9ed56f09ab45","version":"2.1.353","gitBranch":"main"}})"
      "\n",
      n, u(0));
  t += fmt::format(
      R"({{"parentUuid":"{}","isSidechain":false,"type":"assistant","message":{{"id":"msg_01","type":"message","model":"claude-sonnet","role":"assistant","content":[{{"type":"text","text":"Je lis le fichier."}},{{"type":"tool_use","id":"toolu_{}","name":"Read","input":{{"file_path":"/home/u/proj/etape.go"}}}}],"stop_reason":"tool_use","usage":{{"input_tokens":1200,"cache_read_input_tokens":48000,"output_tokens":90}}}},"uuid":"{}","timestamp":"2026-12-20T22:59:40.012Z"}})"
      "\n",
      u(0), n, u(1));
  t += fmt::format(
      R"({{"parentUuid":"{}","isSidechain":false,"type":"user","message":{{"role":"user","content":[{{"tool_use_id":"toolu_{}","type":"tool_result","content":"{}"}}]}},"uuid":"{}","timestamp":"2026-12-20T22:59:41.500Z","toolUseResult":{{"type":"text","file":{{"filePath":"/home/u/proj/etape.go","content":"{}","numLines":60,"startLine":1,"totalLines":60}}}}}})"
      "\n",
      u(1), n, fichier, u(2), fichier);
  t += fmt::format(
      R"({{"isSidechain":false,"type":"assistant","message":{{"role":"assistant","content":[{{"type":"tool_use","id":"toolu_t{}","name":"TodoWrite","input":{{"todos":[{{"content":"Lire le code","status":"completed","activeForm":"Lecture"}},{{"content":"Corriger","status":"in_progress","activeForm":"Correction"}}]}}}}]}},"uuid":"{}","timestamp":"2026-12-20T23:00:02.000Z"}})"
      "\n",
      n, u(3));
  t += R"({"type":"system","subtype":"turn_duration","durationMs":6021,"isMeta":false,"timestamp":"2026-12-20T23:00:10.000Z"})"
       "\n";
  t += R"({"type":"file-history-snapshot","messageId":"m","snapshot":{"trackedFileBackups":{},"timestamp":"2026-12-20T23:00:10.000Z"},"isSnapshotUpdate":false})"
       "\n";
  return t;
}

const std::string& transcript() {
  static const std::string t = [] {
    std::string r;
    for (int n = 0; r.size() < tailleVisee; ++n) r += tour(n);
    return r;
  }();
  return t;
}

const fs::path& fichier() {
  static const fs::path p = [] {
    auto chemin = fs::temp_directory_path() / "tovani-bench-transcript.jsonl";
    std::ofstream(chemin, std::ios::binary | std::ios::trunc) << transcript();
    return chemin;
  }();
  return p;
}

void LectureComplete(benchmark::State& etat) {
  const auto& chemin = fichier();
  for (auto _ : etat) {
    Lecteur l(chemin, 400);
    benchmark::DoNotOptimize(l.Lire());
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * transcript().size()));
}

void AnalyseEnMemoire(benchmark::State& etat) {
  const auto& t = transcript();
  for (auto _ : etat) {
    detail::Flux flux;
    std::vector<tovani::MessageChat> sortie;
    flux.Ajouter(t, sortie);
    benchmark::DoNotOptimize(sortie);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * t.size()));
}

// The polling cost of a transcript that did not grow.
void SansCroissance(benchmark::State& etat) {
  Lecteur l(fichier(), 400);
  l.Lire();
  for (auto _ : etat) benchmark::DoNotOptimize(l.Lire());
}

BENCHMARK(LectureComplete)->Unit(benchmark::kMillisecond);
BENCHMARK(AnalyseEnMemoire)->Unit(benchmark::kMillisecond);
BENCHMARK(SansCroissance)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
