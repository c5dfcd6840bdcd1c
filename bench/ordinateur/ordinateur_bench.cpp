// The phone's view of the PC: a 1920 × 1080 screenshot to JPEG, and input
// events at 200 a second from receipt to injection, on an Xvfb of our own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "entrees/entrees.h"
#include "icone/essai_ecran_test.h"
#include "ordinateur/ordinateur.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

constexpr int evenementsParSeconde = 200;
constexpr int evenements = 2000;  // ten seconds of a busy phone

// Xvfb 1920 × 1080 on the first free display, for the whole run; DISPLAY
// names it. It keeps its picture when the painting client leaves.
class Ecran {
 public:
  Ecran() : xvfb_("1920x1080x24", {"-noreset"}) {
    if (nom().empty()) return;
    ::setenv("DISPLAY", nom().c_str(), 1);
    peindre();
  }
  const std::string& nom() const { return xvfb_.affichage; }

 private:
  // Something like a desktop: gradients and noise, not a flat colour that
  // JPEG would make too easy.
  void peindre() {
    Display* d = XOpenDisplay(nom().c_str());
    if (!d) return;
    constexpr int l = 1920, h = 1080;
    auto* pixels = static_cast<char*>(std::malloc(static_cast<std::size_t>(l) * h * 4));
    std::mt19937 alea(3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < l; ++x) {
        auto* p = reinterpret_cast<unsigned char*>(pixels) + (static_cast<std::size_t>(y) * l + x) * 4;
        const int bruit = static_cast<int>(alea() % 24);
        p[0] = static_cast<unsigned char>(x * 200 / l + bruit);
        p[1] = static_cast<unsigned char>(y * 200 / h + bruit);
        p[2] = static_cast<unsigned char>((x / 40 + y / 30) % 2 ? 220 : 30);
        p[3] = 0;
      }
    }
    XImage* image = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, pixels, l, h, 32, 0);
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    // In bands, each well under the core protocol's request size.
    for (int y = 0; y < h; y += 32) XPutImage(d, DefaultRootWindow(d), gc, image, 0, y, 0, y, l, std::min(32, h - y));
    XSync(d, False);
    XFreeGC(d, gc);
    XDestroyImage(image);  // frees the pixels
    XCloseDisplay(d);
  }
  tovani::icone::essai::EcranPrive xvfb_;
};

Ecran& ecran() {
  static Ecran e;
  return e;
}

void Capture1920x1080(benchmark::State& state) {
  if (ecran().nom().empty()) return state.SkipWithError("Xvfb absent");
  std::size_t octets = 0;
  for (auto _ : state) {
    auto jpeg = tovani::ordinateur::Capture();
    if (!jpeg) return state.SkipWithError((jpeg.error().message + " " + ecran().nom()).c_str());
    octets = jpeg->size();
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_ko"] = static_cast<double>(octets) / 1024;
}
BENCHMARK(Capture1920x1080)->Unit(benchmark::kMillisecond)->MinTime(2);

// One phone at 200 events a second: moves, scrolls, clicks, keys and text,
// each measured from Appliquer to the flush after its injection.
void Entrees200ParSeconde(benchmark::State& state) {
  if (ecran().nom().empty()) return state.SkipWithError("Xvfb absent");
  const std::vector<std::string> sortes = {
      R"({"t":"dep","dx":3,"dy":-2})",          R"({"t":"pos","x":0.4,"y":0.6})",
      R"({"t":"defile","dx":0,"dy":12})",       R"({"t":"bouton","b":"g","bas":true})",
      R"({"t":"bouton","b":"g","bas":false})",  R"({"t":"touche","code":"a","mod":["cmd"]})",
      R"({"t":"texte","s":"é"})",               R"({"t":"touche","code":"Escape"})",
  };
  std::vector<double> latences;
  for (auto _ : state) {
    std::mutex mu;
    latences.clear();
    latences.reserve(evenements);
    std::atomic<int> faits{0};
    {
      tovani::entrees::Entrees e(tovani::entrees::InjecteurX11());
      e.Injecte = [&](tovani::entrees::Entrees::Montre::time_point recu) {
        const double ms = std::chrono::duration<double, std::milli>(tovani::entrees::Entrees::Montre::now() - recu).count();
        std::lock_guard v(mu);
        latences.push_back(ms);
        ++faits;
      };
      auto prochain = std::chrono::steady_clock::now();
      for (int i = 0; i < evenements; ++i) {
        std::this_thread::sleep_until(prochain);
        e.Appliquer(sortes[static_cast<std::size_t>(i) % sortes.size()]);
        prochain += std::chrono::microseconds(1'000'000 / evenementsParSeconde);
      }
      const auto fin = std::chrono::steady_clock::now() + 5s;
      while (faits < evenements && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(1ms);
    }
  }
  std::sort(latences.begin(), latences.end());
  auto quantile = [&](double q) {
    return latences.empty() ? 0.0 : latences[std::min(latences.size() - 1, static_cast<std::size_t>(q * latences.size()))];
  };
  state.counters["injectes"] = static_cast<double>(latences.size());
  state.counters["p50_ms"] = quantile(0.50);
  state.counters["p99_ms"] = quantile(0.99);
  state.counters["max_ms"] = latences.empty() ? 0.0 : latences.back();
}
BENCHMARK(Entrees200ParSeconde)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
