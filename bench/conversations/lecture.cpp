// How fast transcripts are read: a long generated conversation in today's
// Claude Code format, read whole by a new reader, parsed from memory, and
// polled while it does not grow. The references: the same lines parsed by
// Boost.JSON alone into its tree (nothing else done), walked whole by
// simdjson's on-demand parser (every key and value decoded, nothing built),
// analysed through Boost.JSON as the reader did before simdjson, and the
// mere copy of the messages a first read returns.
//
//   bench_conversations [--mo N] [Google Benchmark's options]   (200 MiB by default)
//
// The transcript is written into a temporary folder, removed at the end.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <fmt/format.h>
#include <simdjson.h>

#include "conversations/conversations.h"
#include "conversations/interne.h"
#include "systeme/systeme.h"

namespace {

namespace fs = std::filesystem;
using namespace tovani::conversations;

constexpr std::size_t moParDefaut = 200;
std::size_t tailleVisee = moParDefaut << 20;  // --mo

// The content of the file every turn reads, the same each time.
const std::string& contenuLu() {
  static const std::string fichier = [] {
    std::string f;
    for (int i = 0; i < 60; ++i) f += fmt::format("{:4d}  func etape{}() {{ return \\\"déjà vu\\\" }}\\n", i, i);
    return f;
  }();
  return fichier;
}

// One turn: a prompt, a reply with a tool call, a file read whose content
// comes back twice (the result and Claude Code's own "toolUseResult" copy), a
// to-do update, and the bookkeeping lines around them.
std::string tour(int n) {
  const std::string& fichier = contenuLu();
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

struct Transcript {
  fs::path dossier;
  fs::path chemin;
  std::size_t taille = 0;
};
std::optional<Transcript> genere;  // by the first benchmark that needs it

void nettoyer() {
  if (!genere) return;
  std::error_code ec;
  fs::remove_all(genere->dossier, ec);
}

[[noreturn]] void echouer(const std::string& quoi) {
  fmt::print(stderr, "bench_conversations : {}\n", quoi);
  nettoyer();
  std::exit(1);
}

// Written turn by turn: only one turn is held at a time, whatever the size.
const Transcript& transcript() {
  if (genere) return *genere;
  Transcript t;
  t.dossier = fs::temp_directory_path() / ("tovani-bench-conversations-" + tovani::systeme::Hex(8));
  std::error_code ec;
  if (!fs::create_directory(t.dossier, ec)) echouer(fmt::format("{} : {}", t.dossier.string(), ec.message()));
  genere = t;  // removed from here on, even when writing fails
  t.chemin = t.dossier / "transcript.jsonl";
  std::ofstream f(t.chemin, std::ios::binary | std::ios::trunc);
  for (int n = 0; f && t.taille < tailleVisee; ++n) {
    const std::string morceau = tour(n);
    f.write(morceau.data(), static_cast<std::streamsize>(morceau.size()));
    t.taille += morceau.size();
  }
  if (!f.flush()) echouer(t.chemin.string() + " : écriture impossible");
  genere = t;
  return *genere;
}

// The whole transcript in memory, read once from its file, followed by the
// padding simdjson reads past a line's end (not part of the view).
std::string_view enMemoire() {
  static const std::string octets = [] {
    const auto& t = transcript();
    std::string r(t.taille + simdjson::SIMDJSON_PADDING, ' ');
    std::ifstream f(t.chemin, std::ios::binary);
    if (!f.read(r.data(), static_cast<std::streamsize>(t.taille))) echouer(t.chemin.string() + " : lecture impossible");
    return r;
  }();
  return std::string_view(octets).substr(0, transcript().taille);
}

void LectureComplete(benchmark::State& etat) {
  const auto& t = transcript();
  for (auto _ : etat) {
    Lecteur l(t.chemin, 400);
    benchmark::DoNotOptimize(l.Lire());
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * t.taille));
}

void AnalyseEnMemoire(benchmark::State& etat) {
  const auto t = enMemoire();
  for (auto _ : etat) {
    detail::Flux flux;
    std::vector<tovani::MessageChat> sortie;
    flux.Ajouter(t, sortie);
    benchmark::DoNotOptimize(sortie);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * t.size()));
}

// Each line of the transcript in memory, as the reader cuts them.
template <class F>
void parLigne(std::string_view v, F&& f) {
  for (std::size_t debut = 0, fin; (fin = v.find('\n', debut)) != std::string_view::npos; debut = fin + 1) {
    f(v.substr(debut, fin - debut));
  }
}

void BoostBrut(benchmark::State& etat) {
  const auto t = enMemoire();
  for (auto _ : etat) {
    std::size_t valeurs = 0;
    parLigne(t, [&](std::string_view ligne) {
      boost::system::error_code ec;
      auto v = boost::json::parse(ligne, ec);
      valeurs += !ec && v.is_object();
    });
    benchmark::DoNotOptimize(valeurs);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * t.size()));
}

// Every member and element below v, its strings unescaped and its numbers
// converted, as a parse that builds a tree must; returns how many values, or
// none when the line is not valid JSON.
std::optional<std::size_t> parcourir(simdjson::ondemand::value v) {
  namespace od = simdjson::ondemand;
  od::json_type type;
  if (v.type().get(type)) return std::nullopt;
  std::size_t n = 1;
  switch (type) {
    case od::json_type::object: {
      od::object o;
      if (v.get_object().get(o)) return std::nullopt;
      for (auto m : o) {
        od::field f;
        std::string_view cle;
        if (std::move(m).get(f) || f.unescaped_key().get(cle)) return std::nullopt;
        const auto k = parcourir(f.value());
        if (!k) return std::nullopt;
        n += *k;
      }
      return n;
    }
    case od::json_type::array: {
      od::array a;
      if (v.get_array().get(a)) return std::nullopt;
      for (auto e : a) {
        od::value x;
        if (std::move(e).get(x)) return std::nullopt;
        const auto k = parcourir(x);
        if (!k) return std::nullopt;
        n += *k;
      }
      return n;
    }
    case od::json_type::string: {
      std::string_view s;
      if (v.get_string().get(s)) return std::nullopt;
      return n;
    }
    case od::json_type::number: {
      od::number x;
      if (v.get_number().get(x)) return std::nullopt;
      return n;
    }
    case od::json_type::boolean: {
      bool b = false;
      if (v.get_bool().get(b)) return std::nullopt;
      return n;
    }
    case od::json_type::null:
      if (!v.is_null()) return std::nullopt;
      return n;
  }
  return std::nullopt;
}

// The floor of parsing alone beside BoostBrut: each line read in place by
// one reused on-demand parser and every value visited.
void OnDemandBrut(benchmark::State& etat) {
  const auto t = enMemoire();
  simdjson::ondemand::parser parseur;
  for (auto _ : etat) {
    std::size_t valeurs = 0;
    parLigne(t, [&](std::string_view ligne) {
      const auto lisibles = static_cast<std::size_t>(t.data() + t.size() - ligne.data()) + simdjson::SIMDJSON_PADDING;
      simdjson::ondemand::document doc;
      simdjson::ondemand::value racine;
      if (parseur.iterate(ligne.data(), ligne.size(), lisibles).get(doc) || doc.get_value().get(racine)) return;
      const auto n = parcourir(racine);
      if (n && doc.current_location().error()) valeurs += *n;  // nothing after the value
    });
    benchmark::DoNotOptimize(valeurs);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * t.size()));
}

void AnalyseBoost(benchmark::State& etat) {
  const auto t = enMemoire();
  for (auto _ : etat) {
    detail::Outils outils;
    detail::EtatTodo todo;
    std::vector<tovani::MessageChat> sortie;
    parLigne(t, [&](std::string_view ligne) { detail::analyserLigneBoost(ligne, outils, todo, sortie); });
    benchmark::DoNotOptimize(sortie);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * t.size()));
}

// What a first read cannot go below: the messages it returns, copied one by
// one into a new list and freed, as a first read builds and its caller frees
// them (in bytes of the transcript they come from).
void CopieDesMessages(benchmark::State& etat) {
  const auto& t = transcript();
  static const std::vector<tovani::MessageChat> messages = Lecteur(t.chemin).Lire();
  for (auto _ : etat) {
    std::vector<tovani::MessageChat> copie;
    for (const auto& m : messages) copie.push_back(m);
    benchmark::DoNotOptimize(copie);
  }
  etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * t.taille));
}

// The polling cost of a transcript that did not grow. The reader reads the
// whole file once, not each time the benchmark is run again.
void SansCroissance(benchmark::State& etat) {
  static const std::unique_ptr<Lecteur> l = [] {
    auto r = std::make_unique<Lecteur>(transcript().chemin, 400);
    r->Lire();
    return r;
  }();
  for (auto _ : etat) benchmark::DoNotOptimize(l->Lire());
}

BENCHMARK(LectureComplete)->Unit(benchmark::kMillisecond);
BENCHMARK(AnalyseEnMemoire)->Unit(benchmark::kMillisecond);
BENCHMARK(BoostBrut)->Unit(benchmark::kMillisecond);
BENCHMARK(OnDemandBrut)->Unit(benchmark::kMillisecond);
BENCHMARK(AnalyseBoost)->Unit(benchmark::kMillisecond);
BENCHMARK(CopieDesMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(SansCroissance)->Unit(benchmark::kMicrosecond);

void aide() {
  benchmark::PrintDefaultHelp();
  fmt::print("          [--mo N]   (transcript size in MiB, {} by default)\n", moParDefaut);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv, aide);
  // What Google Benchmark left is this program's own.
  std::size_t mo = moParDefaut;
  for (int k = 1; k < argc; ++k) {
    const std::string_view a(argv[k]);
    if (a == "--mo" && k + 1 < argc) {
      const std::string_view v(argv[++k]);
      const auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), mo);
      if (ec != std::errc{} || fin != v.data() + v.size() || mo == 0) echouer("--mo attend un nombre de Mio positif");
    } else {
      fmt::print(stderr, "usage : {} [--mo N] [options de Google Benchmark, voir --help]\n", argv[0]);
      return 2;
    }
  }
  tailleVisee = mo << 20;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  nettoyer();
  return 0;
}
