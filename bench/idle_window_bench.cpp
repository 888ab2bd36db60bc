// CPU use of the launcher's window while it sits idle after a successful pass: the launcher runs
// under a private Xvfb against a local nginx, and once ".installed" exists (plus a settling
// second) its user + system CPU time is read from /proc over a fixed span. Four cases: the
// pointer parked on the desktop beside the window or resting over the window's art, each without
// and with a compositing manager (xcompmgr), where the window has per-pixel alpha.
//   cpu_pct     the launcher's CPU time over the span, in percent of one core (goal: under 3)
//   xserver_pct the X server's, which the window's uploads and queries cost it
//   xcompmgr_pct the compositing manager's, when one runs
// LAUNCHER_BENCH_IDLE_SECONDS sets the span (default 10).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tests/nginx_fixture.h"
#include "tests/release_tree.h"
#include "tests/xvfb.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

[[noreturn]] void Die(const std::string& why) {
  std::cerr << "idle_window_bench: " << why << "\n";
  std::exit(1);
}

// User + system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // Fields after the command name, which ends at the last ')': state is field 3, utime 14.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void IdleWindow(benchmark::State& state) {
  const bool overWindow = state.range(0) == 1;
  const bool compositor = state.range(1) == 1;
  const char* span = std::getenv("LAUNCHER_BENCH_IDLE_SECONDS");
  const double seconds = span ? std::atof(span) : 10.0;

  char pattern[] = "/tmp/idle_window_bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) Die("mkdtemp failed");
  const stdfs::path base = pattern, www = base / "www", game = base / "game";
  auto entries =
      testsupport::WriteRelease((www / "release").string(), "1.0.0",
                                {testsupport::Generated("quarrowen-client", 1 << 20, 1, true),
                                 testsupport::Generated("data/pack.bin", 4 << 20, 2)});
  if (!entries) Die(entries.error().Text());
  auto server = testsupport::Nginx::Start({www.string(), ""});
  if (!server) Die(server.error().Text());
  std::string why;
  auto x = testsupport::Xvfb::Start(&why);
  if (!x) Die(why);
  x->SetRoot(40, 90, 60);
  x->MoveTo(3, 3);
  if (compositor && !x->StartCompositor(&why)) Die(why);

  std::vector<std::string> env;
  for (std::string& e : testsupport::CleanEnvironment()) {
    if (!e.starts_with("DISPLAY=")) env.push_back(std::move(e));
  }
  env.push_back("DISPLAY=" + x->Display());
  env.push_back("SSL_CERT_FILE=" + (*server)->CAFile());
  auto started = testsupport::Child::Start({LAUNCHER_BINARY, "-dir", game.string(), "-lang", "en",
                                            "-update-url", (*server)->URL() + "/release/"},
                                           env);
  if (!started) Die(started.error().Text());
  auto launcher = std::make_unique<testsupport::Child>(std::move(*started));
  auto window = x->FindWindow("Temberyl", 10s);
  if (!window) Die("the window did not appear");
  for (int i = 0; i < 600 && !stdfs::exists(game / ".installed"); ++i)
    std::this_thread::sleep_for(50ms);
  if (!stdfs::exists(game / ".installed")) Die("the pass did not finish");
  if (overWindow) x->MoveTo(window->x + 200, window->y + 400);  // on the dragon's body
  std::this_thread::sleep_for(1s);

  const pid_t xserver = x->Pid();
  const pid_t manager = x->CompositorPid();
  for (auto _ : state) {
    const double cpu0 = CpuSeconds(launcher->Pid());
    const double x0 = xserver > 0 ? CpuSeconds(xserver) : 0;
    const double m0 = manager > 0 ? CpuSeconds(manager) : 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(wall);
    state.counters["cpu_pct"] = 100.0 * (CpuSeconds(launcher->Pid()) - cpu0) / wall;
    if (xserver > 0) state.counters["xserver_pct"] = 100.0 * (CpuSeconds(xserver) - x0) / wall;
    if (manager > 0) state.counters["xcompmgr_pct"] = 100.0 * (CpuSeconds(manager) - m0) / wall;
  }
  launcher.reset();
  server->reset();  // nginx stops before its files go
  x.reset();
  stdfs::remove_all(base);
}

BENCHMARK(IdleWindow)
    ->ArgNames({"pointer_over_window", "compositor"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
