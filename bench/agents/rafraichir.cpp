// What one refresh pass costs with 20 agents on 160 × 48 screens: idle
// (screens unchanged since the last pass) and with every screen changed.
// The screen feed of two followers of unchanged terminals beside it.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "agents/gestion.h"
#include "agents/interne.h"
#include "sessions/sessions.h"

namespace {

using namespace tovani;
namespace fs = std::filesystem;

constexpr int nombreAgents = 20;

class HoteMuet : public agents::Hote {
 public:
  void AgentsChanges(const std::vector<Agent>&) override {}
  void Annoncer(const std::string&, const std::string&, const std::string&) override {}
  std::vector<std::shared_ptr<agents::Suiveur>> Clients() override { return clients; }
  void ConsigneEnvoyee(const std::string&) override {}
  void Diffuser(const MessageHote&) override {}
  void Notif(const std::string&, const std::optional<Agent>&) override {}
  void OuvrirTerminal(const std::string&) override {}
  std::vector<std::shared_ptr<agents::Suiveur>> clients;
};

class Suiveur : public agents::Suiveur {
 public:
  explicit Suiveur(std::string id) : id_(std::move(id)) {}
  void Envoyer(const MessageHote&) override { ++envoyes; }
  std::string Suivi() const override { return id_; }
  int envoyes = 0;
  std::string SuiviConversation() const override { return {}; }

 private:
  std::string id_;
};

// A full screen of a working agent: replies, tool calls, the rule and the footer.
std::string ecranPlein() {
  std::string s;
  for (int i = 0; i < sessions::lignesParDefaut - 4; ++i) {
    std::string ligne = i % 3 ? "  ⎿  Read src/agents/rafraichir.cpp (" + std::to_string(i * 37) + " lines) " :
                                "● Je relis la passe de rafraîchissement et les écrans des agents ";
    while (ligne.size() < 150) ligne += "données ";
    s += ligne + "\r\n";
  }
  s += "✽ Stewing… (12s · ↓ 1.2k tokens)\r\n" + std::string(sessions::colonnesParDefaut - 1, '-') + "\r\n";
  s += "❯ \r\n  ⏵⏵ auto mode on (shift+tab to cycle) · esc to interrupt";
  return s;
}

struct Banc {
  fs::path racine = fs::temp_directory_path() / ("tovani-bench-agents-" + std::to_string(getpid()));
  HoteMuet hote;
  sessions::Gestion sessions;
  std::unique_ptr<agents::Gestion> g;

  Banc() {
    fs::create_directories(racine);
    std::ofstream(racine / "ecran.txt") << ecranPlein();
    for (int i = 1; i <= nombreAgents; ++i) {
      const auto id = "tovani-mivo-" + std::to_string(i);
      auto r = sessions.Ouvrir(id, {"sh", "-c", "cat '" + (racine / "ecran.txt").string() + "'; exec sleep 3600"},
                               racine.string(), {}, 0, 0);
      if (!r) std::abort();
    }
    // Every screen drawn before measuring.
    for (int i = 1; i <= nombreAgents; ++i) {
      const auto id = "tovani-mivo-" + std::to_string(i);
      while (sessions.Ecran(id).value_or("").find("esc to interrupt") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    g = agents::Gestion::Nouvelle(hote, sessions, racine);
    g->Tests = true;
    g->Rafraichir();
    hote.clients = {std::make_shared<Suiveur>("tovani-mivo-1"), std::make_shared<Suiveur>("tovani-mivo-2")};
  }
  ~Banc() {
    g.reset();
    sessions.FermerTout();
    fs::remove_all(racine);
  }
};

Banc& banc() {
  static Banc b;
  return b;
}

void PasseInchangee(benchmark::State& state) {
  auto& b = banc();
  for (auto _ : state) b.g->Rafraichir();
  if (b.g->Liste().size() != nombreAgents) state.SkipWithError("agents manquants");
}
BENCHMARK(PasseInchangee)->Unit(benchmark::kMicrosecond);

// The same pass as an idle host runs it, once a second: whatever it reads
// has left the caches since the last one.
void PasseInchangeeFroide(benchmark::State& state) {
  auto& b = banc();
  std::vector<char> balai(64 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t k = 0; k < balai.size(); k += 64) balai[k] = static_cast<char>(balai[k] + 1);
    benchmark::DoNotOptimize(balai.data());
    state.ResumeTiming();
    b.g->Rafraichir();
  }
}
BENCHMARK(PasseInchangeeFroide)->Unit(benchmark::kMicrosecond);

void PasseEcransChanges(benchmark::State& state) {
  auto& b = banc();
  auto& e = agents::detail::Interne(*b.g);
  for (auto _ : state) {
    state.PauseTiming();
    e.lus.clear();  // as if every terminal had drawn since the last pass
    state.ResumeTiming();
    b.g->Rafraichir();
  }
}
BENCHMARK(PasseEcransChanges)->Unit(benchmark::kMicrosecond);

void FluxEcransInchanges(benchmark::State& state) {
  auto& b = banc();
  auto& e = agents::detail::Interne(*b.g);
  for (auto _ : state) agents::detail::envoyerEcrans(e);
  int envoyes = 0;
  for (const auto& c : b.hote.clients) envoyes += static_cast<Suiveur&>(*c).envoyes;
  state.counters["envoyes"] = envoyes;  // the first tick only: 2
}
BENCHMARK(FluxEcransInchanges)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
