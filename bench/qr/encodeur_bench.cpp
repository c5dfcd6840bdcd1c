// The pairing page draws one code per code renewal: encoding and rendering
// must stay negligible even in the largest version.
#include <benchmark/benchmark.h>

#include <string>

#include "qr/qr.h"

namespace {

const std::string lien =
    "tovani://jumeler?v=1&n=PC-DE-LEA&o=windows&a=192.168.1.23%2Cpc-de-lea.local%2C100.101.102.103"
    "&p=47800&c=123456&e=3f9a1c0e8d7b6a5f4e3d2c1b0a998877665544332211ffeeddccbbaa00112233";

void EncoderLien(benchmark::State& etat) {
  for (auto _ : etat) benchmark::DoNotOptimize(tovani::qr::Encoder(lien));
}
BENCHMARK(EncoderLien);

void EncoderVersion15(benchmark::State& etat) {
  const std::string texte(412, 'x');
  for (auto _ : etat) benchmark::DoNotOptimize(tovani::qr::Encoder(texte));
}
BENCHMARK(EncoderVersion15);

void PNGLien(benchmark::State& etat) {
  const auto code = tovani::qr::Encoder(lien);
  for (auto _ : etat) benchmark::DoNotOptimize(code->PNG(6));
}
BENCHMARK(PNGLien);

}  // namespace
