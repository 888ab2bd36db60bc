// paint beside its floor, a plain copy of the wallpaper into the canvas (the first thing paint
// does). The goal is at most 4 times the floor, which holds only while glyphs come from the
// face's cache rather than being rasterised on every paint.
#include <benchmark/benchmark.h>

#include <cstring>

#include "internal/launcherui/event.h"
#include "internal/screen/art.h"
#include "internal/screen/paint.h"

namespace {

screen::artSet& Art() {
  static auto art = screen::loadArt("es");
  return **art;
}

void BM_FloorCopyWallpaper(benchmark::State& state) {
  screen::artSet& art = Art();
  for (auto _ : state) {
    std::memcpy(art.canvas.Data(), art.wall.Data(), art.wall.Bytes().size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FloorCopyWallpaper)->Unit(benchmark::kMicrosecond);

// A busy screen: status line, three message lines, a partial bar, figures and a long file
// line, with the pointer over a flag.
void BM_Paint(benchmark::State& state) {
  screen::artSet& art = Art();
  screen::status st;
  st.progress = {"downloading", "data/realms/northern-passes/terrain/heightmaps/tile-0042-0017.bin",
                 5 << 20, 20 << 20};
  st.messages = {"Season of Embers begins on Friday: the northern passes open to all realms.",
                 "Server maintenance on Tuesday from 06:00 to 08:00 UTC."};
  const launcherui::Event ev{530, 210, false, false, false};
  for (auto _ : state) {
    art.paint(ev, "es", st);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
