#include "cmd/launcher/progress_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace launcher {
namespace {

using update::Progress;
constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

TEST(ProgressTextTest, FiguresAndFile) {
  struct Case {
    Progress p;
    double rate;
    int columns;
    std::string want;
  } cases[] = {
      {{"downloading", "visuals/a.png", 50 * kMiB, 200 * kMiB},
       10.0 * kMiB,
       120,
       "downloading  25%  50.0/200.0 MiB  10.0 MiB/s  0:15 left  visuals/a.png"},
      {{"checking", "quarrowen-client", 0, 3 * kMiB / 2},
       0,
       120,
       "checking      0%  0.0/1.5 MiB  -- MiB/s  --:-- left  quarrowen-client"},
      {{"installing", "b.png", 1, 0},
       0,
       120,
       "installing    0%  0.0/0.0 MiB  -- MiB/s  --:-- left  b.png"},
      // From a GiB on, both sizes are given in GiB; so is a rate of a GiB a second or more.
      {{"downloading", "x", 0, 3601 * kMiB},
       1.0 * kMiB,
       120,
       "downloading   0%  0.0/3.5 GiB  1.0 MiB/s  1:00:01 left  x"},
      {{"downloading", "x", 512 * kMiB, 2048 * kMiB},
       1.5 * kGiB,
       120,
       "downloading  25%  0.5/2.0 GiB  1.5 GiB/s  0:01 left  x"},
      {{"downloading", "x", 0, 1023 * kMiB},
       1023.0 * kMiB,
       120,
       "downloading   0%  0.0/1023.0 MiB  1023.0 MiB/s  0:01 left  x"},
      // Bytes reused from the files already there are told apart, in the total's unit.
      {{"downloading", "packs/world.pak", 150 * kMiB, 200 * kMiB, 120 * kMiB},
       10.0 * kMiB,
       120,
       "downloading  75%  150.0/200.0 MiB (120.0 reused)  10.0 MiB/s  0:05 left  packs/world.pak"},
      {{"downloading", "x", 3 * kGiB, 4 * kGiB, kGiB / 2},
       1.0 * kGiB,
       120,
       "downloading  75%  3.0/4.0 GiB (0.5 reused)  1.0 GiB/s  0:01 left  x"},
      // Done may pass Total for a moment, or fall below zero after a restart; the figures hold.
      {{"downloading", "x", -kMiB, kMiB},
       -5.0,
       120,
       "downloading   0%  0.0/1.0 MiB  -- MiB/s  --:-- left  x"},
      // Narrow: the time left, the rate and the sizes give way, in that order, before the file's
      // name gets fewer than 16 columns; phase and percentage are cut only when alone.
      {{"checking", "visuals/world/region_001/item_000042.png", 0, kMiB},
       0,
       60,
       "checking      0%  0.0/1.0 MiB  -- MiB/s  ...item_000042.png"},
      {{"checking", "visuals/world/region_001/item_000042.png", 0, kMiB},
       0,
       48,
       "checking      0%  0.0/1.0 MiB  ...em_000042.png"},
      {{"checking", "visuals/world/region_001/item_000042.png", 0, kMiB},
       0,
       40,
       "checking      0%  ...01/item_000042.png"},
      {{"downloading", "x", 0, kMiB}, 0, 20, "downloading   0%  x"},
      {{"downloading", "x", 0, kMiB}, 0, 18, "downloading   0%"},
      {{"downloading", "x", 0, kMiB}, 0, 10, "downloadi"},
      // Without a file, the figures are cut as they stand.
      {{"downloading", "", 0, kMiB}, 0, 20, "downloading   0%  0"},
      // The end of the path is kept.
      {{"checking", "visuals/world/region_001/item_000042.png", 0, kMiB},
       0,
       70,
       "checking      0%  0.0/1.0 MiB  -- MiB/s  --:-- left  ...em_000042.png"},
      // Characters a terminal would act on never reach it; wide ones take two columns.
      {{"checking",
        "a\x1b[2Jb\nc\x7f\xc2\x9b\xe2\x80\xae"
        "d\xff",
        0, kMiB},
       0,
       120,
       "checking      0%  0.0/1.0 MiB  -- MiB/s  --:-- left  a?[2Jb?c???d?"},
      {{"checking", "\xe7\xab\x9c/\xe7\xab\x9c\xe7\xab\x9c.png", 0, kMiB},
       0,
       28,
       "checking      0%  ...\xe7\xab\x9c.png"},
      {{"checking", "\xe7\xab\x9c/\xe7\xab\x9c\xe7\xab\x9c.png", 0, kMiB},
       0,
       27,
       "checking      0%  ....png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string got = ProgressText(c.p, c.rate, c.columns);
    EXPECT_EQ(got, c.want);
  }
}

// The line drawn on a pseudo-terminal: the first report at once, redrawn at most four times a
// second, erased by Clear and never drawn again.
TEST(ProgressLineTest, DrawsOnATerminalAndClears) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 24;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  std::string seen;
  auto drain = [&](int first_wait_ms) {
    pollfd p{master, POLLIN, 0};
    char buffer[4096];
    for (int wait = first_wait_ms; ::poll(&p, 1, wait) > 0; wait = 100) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
  };
  auto started = std::chrono::steady_clock::now();
  {
    ProgressLine line(slave);
    // The first report is drawn without waiting for the next: it shows even if nothing follows.
    line.Report({"downloading", "visuals/pack.png", 0, 100 * kMiB});
    drain(5000);
    for (int i = 1; i <= 100; ++i) {
      line.Report({"downloading", "visuals/pack.png", i * kMiB, 100 * kMiB});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    line.Clear();
    line.Report({"downloading", "late.png", 0, kMiB});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  drain(100);
  ::close(slave);
  ::close(master);

  EXPECT_THAT(seen, ::testing::StartsWith("\rdownloading   0%  0.0/100.0 MiB"));
  EXPECT_THAT(seen, ::testing::EndsWith("visuals/pack.png\x1b[K\r\x1b[K"));
  EXPECT_THAT(seen, ::testing::HasSubstr(" MiB/s  0:"));
  EXPECT_THAT(seen, ::testing::Not(::testing::HasSubstr("late.png")));
  const auto draws = std::count(seen.begin(), seen.end(), '\r') - 1;
  EXPECT_GE(draws, 2);
  EXPECT_LE(draws, static_cast<long>(4 * seconds) + 1);
}

}  // namespace
}  // namespace launcher
