// loadArt beside its floor, decoding the PNG files that it reads (the wallpaper, the
// language's sheet and three flags). The goal is at most 3 times the floor: building an art set is
// decoding plus one pass of scaling, nothing repeated. Decoding all seven files is shown too.
#include <benchmark/benchmark.h>

#include "embebidos/embedded.h"
#include "internal/screen/art.h"
#include "internal/screen/image.h"

namespace {

void Decode(benchmark::State& state, std::initializer_list<const char*> names) {
  for (auto _ : state) {
    for (const char* name : names) {
      auto file = embebidos::Find(std::string("embebidos/") + name + ".png");
      auto img = screen::DecodePNG(*file);
      if (!img) state.SkipWithError(img.error().Text().c_str());
      benchmark::DoNotOptimize(img->Data());
    }
  }
}

void BM_FloorDecodeFilesOfOneSet(benchmark::State& state) {
  Decode(state, {"wallpaper", "en", "flag-es", "flag-en", "flag-br"});
}
BENCHMARK(BM_FloorDecodeFilesOfOneSet)->Unit(benchmark::kMillisecond);

void BM_DecodeAllSevenFiles(benchmark::State& state) {
  Decode(state, {"wallpaper", "es", "en", "br", "flag-es", "flag-en", "flag-br"});
}
BENCHMARK(BM_DecodeAllSevenFiles)->Unit(benchmark::kMillisecond);

void BM_LoadArt(benchmark::State& state) {
  for (auto _ : state) {
    auto art = screen::loadArt("en");
    if (!art) state.SkipWithError(art.error().Text().c_str());
    benchmark::DoNotOptimize(art->get());
  }
}
BENCHMARK(BM_LoadArt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
