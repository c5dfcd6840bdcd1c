// The box's two hot paths: the preview of a large photo, against
// ImageMagick's `convert -resize 512x512` on the same file, and the rescan
// of a full box in which nothing changed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "boite/boite.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tovani::boite;

constexpr std::string_view imagemagick = "/usr/bin/convert";  // Debian's, not a stand-in earlier on the PATH
constexpr int fichiersBoite = 1000;

// A folder of its own for the whole run.
const fs::path& dossier() {
  static const fs::path d = [] {
    std::string modele = (fs::temp_directory_path() / "tovani-bench-boite-XXXXXX").string();
    fs::path p = ::mkdtemp(modele.data());
    std::atexit([] { fs::remove_all(dossier()); });
    return p;
  }();
  return d;
}

// A 4000 × 3000 photo-like JPEG (gradients and noise, quality 90), on disk.
const fs::path& photo() {
  static const fs::path p = [] {
    constexpr int l = 4000, h = 3000;
    Image i{l, h, std::vector<std::uint8_t>(static_cast<std::size_t>(l) * h * 4)};
    std::mt19937 alea(7);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < l; ++x) {
        auto* q = &i.Pixels[(static_cast<std::size_t>(y) * l + x) * 4];
        const int bruit = static_cast<int>(alea() % 32);
        q[0] = static_cast<std::uint8_t>((x * 200 / l) + bruit);
        q[1] = static_cast<std::uint8_t>((y * 200 / h) + bruit);
        q[2] = static_cast<std::uint8_t>(((x + y) % 256) / 2 + bruit);
        q[3] = 255;
      }
    }
    const fs::path chemin = dossier() / "photo.jpg";
    std::ofstream(chemin, std::ios::binary) << EncoderJPEG(i, 90).value();
    return chemin;
  }();
  return p;
}

std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Read from disk, decoded with DCT scaling, reduced and encoded.
void ApercuPhoto4000x3000(benchmark::State& etat) {
  const fs::path p = photo();
  for (auto _ : etat) {
    auto jpeg = ApercuDe(lire(p));
    if (!jpeg) etat.SkipWithError("pas d'aperçu");
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(ApercuPhoto4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

void ConvertResize512(benchmark::State& etat) {
  if (!fs::exists(imagemagick)) {
    etat.SkipWithError("ImageMagick absent");
    return;
  }
  const std::string entree = photo().string(), sortie = (dossier() / "convert.jpg").string();
  const std::string prog(imagemagick);
  for (auto _ : etat) {
    std::vector<char*> argv{const_cast<char*>(prog.c_str()), const_cast<char*>(entree.c_str()),
                            const_cast<char*>("-resize"), const_cast<char*>("512x512"),
                            const_cast<char*>(sortie.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      etat.SkipWithError("convert ne démarre pas");
      return;
    }
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) etat.SkipWithError("convert a échoué");
  }
}
BENCHMARK(ConvertResize512)->Unit(benchmark::kMillisecond)->UseRealTime();

// A box of 1000 files; `fige` stops the clock of its listings, so that its
// folder never rests long enough for its state to stand for a listing.
std::unique_ptr<Boite> boiteDe1000(const fs::path& racine, bool fige) {
  auto b = Boite::Nouvelle(racine, dossier() / "donnees");
  for (int i = 0; i < fichiersBoite; ++i) std::ofstream(b->Dossier / ("fichier-" + std::to_string(i) + ".pdf")) << i;
  if (fige) {
    const auto t = Monotone::now();
    b->Instant = [t] { return t; };
  }
  b->Relire(false);
  return b;
}

// Listed once, then again one timestamp tick later.
std::unique_ptr<Boite> boiteAuRepos(const fs::path& racine) {
  auto b = boiteDe1000(racine, false);
  std::this_thread::sleep_for(grainHorodatage + 100ms);
  b->Relire(false);
  return b;
}

// Each rescan follows `avant`; what the box shows must not change.
void relire(benchmark::State& etat, Boite& b, const std::function<void()>& avant) {
  int annonces = 0;
  b.Annoncer = [&](const tovani::MessageHote&) { ++annonces; };
  for (auto _ : etat) {
    avant();
    b.Relire(true);
  }
  if (annonces != 0 || b.Fichiers().size() != fichiersBoite) etat.SkipWithError("la boîte a changé");
}

// The same byte written over one file, in place: heard, yet nothing the box
// shows changes.
void reecrire(const Boite& b) { std::fstream(b.Dossier / "fichier-0.pdf", std::ios::in | std::ios::out) << 0; }

// The box at rest, as the watch finds it between two changes.
void RelireBoiteInchangee1000(benchmark::State& etat) {
  static const auto b = boiteAuRepos(dossier() / "repos");
  relire(etat, *b, [] {});
}
BENCHMARK(RelireBoiteInchangee1000)->Unit(benchmark::kMicrosecond);

// A file written in place in a folder at rest: every file is described,
// the folder is not listed.
void RelireApresEcriture1000(benchmark::State& etat) {
  static const auto b = boiteAuRepos(dossier() / "ecrite");
  relire(etat, *b, [] { reecrire(*b); });
}
BENCHMARK(RelireApresEcriture1000)->Unit(benchmark::kMicrosecond);

// The same within a tick of a change to the folder: listed as well.
void RelireApresEcritureListee1000(benchmark::State& etat) {
  static const auto b = boiteDe1000(dossier() / "listee", true);
  relire(etat, *b, [] { reecrire(*b); });
}
BENCHMARK(RelireApresEcritureListee1000)->Unit(benchmark::kMicrosecond);

}  // namespace
