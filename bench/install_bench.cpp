// Whole-program installation against a local nginx over HTTPS, beside the tools a person would
// reach for instead, in one run:
//   ColdInstall/launcher      `launcher -headless` on an empty directory
//   ColdInstall/aria2c+dgst   `aria2c -j4` of the same blobs, `sync` of each file (the launcher
//                             flushes every file it puts in place), then `openssl dgst -sha256`
//   Recheck/launcher          `launcher -headless` on the installed tree: nothing to download,
//                             every file read and hashed
//   Recheck/openssl-dgst      `openssl dgst -sha256` of the same files
// peak_MiB is the launcher's (or aria2c's) peak resident memory. The release is generated at
// start in a temporary directory: LAUNCHER_BENCH_INSTALL_MIB (default 1024) spread over about
// 300 files, two of them large, some sharing content.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "tests/nginx_fixture.h"
#include "tests/release_tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Child;

struct Bed {
  fs::path base, docroot, game, peer;
  std::unique_ptr<testsupport::Nginx> server;
  std::vector<distribution::File> entries;
  std::vector<std::string> blobs;  // distinct digests
  std::int64_t total = 0;

  // Gigabytes of generated files must not outlive the run.
  ~Bed() {
    server.reset();
    if (!base.empty()) fs::remove_all(base);
  }
};

// Exits through the static destructors, so the temporary tree goes too.
[[noreturn]] void Die(const std::string& why) {
  std::cerr << "install_bench: " << why << "\n";
  std::exit(1);
}

std::vector<testsupport::ReleaseFile> ReleaseFiles() {
  const char* mib = std::getenv("LAUNCHER_BENCH_INSTALL_MIB");
  const std::int64_t budget = (mib ? std::atoll(mib) : 1024) << 20;
  std::vector<testsupport::ReleaseFile> files;
  files.push_back(testsupport::Generated("quarrowen-client", 24 << 20, 1, true));
  files.push_back(testsupport::Generated("visuals/atlas.png", budget / 16, 2));
  const std::int64_t rest = budget - (24 << 20) - budget / 16;
  const int count = 298;
  for (int i = 0; i < count; ++i) {
    // Sizes spread from a quarter to one and three quarters of the mean; every fifteenth file
    // repeats the content of the one before it.
    std::int64_t size = rest / count / 4 + (rest / count * 3 / 2) * ((i * 7919) % count) / count;
    std::uint64_t seed = static_cast<std::uint64_t>(i % 15 == 14 ? 100 + i - 1 : 100 + i);
    if (i % 15 == 14) size = files.back().size;
    files.push_back(testsupport::Generated(
        "visuals/set" + std::to_string(i % 7) + "/item" + std::to_string(i) + ".png", size, seed));
  }
  return files;
}

// Built on first use, in place: the bed owns a temporary tree that only its destructor removes.
Bed& TheBed() {
  static Bed b;
  static const bool ready = [] {
    char pattern[] = "/tmp/install_bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) Die("no temporary directory");
    b.base = pattern;
    b.docroot = b.base / "www";
    b.game = b.base / "game";
    b.peer = b.base / "peer";
    auto entries =
        testsupport::WriteRelease((b.docroot / "release").string(), "1.0.0", ReleaseFiles());
    if (!entries) Die(entries.error().Text());
    b.entries = *entries;
    std::set<std::string> distinct;
    for (const auto& e : b.entries) {
      b.total += e.Size;
      if (distinct.insert(e.SHA256).second) b.blobs.push_back(e.SHA256);
    }
    auto server = testsupport::Nginx::Start({b.docroot.string(), ""});
    if (!server) Die(server.error().Text());
    b.server = std::move(*server);
    return true;
  }();
  (void)ready;
  return b;
}

struct Timed {
  double seconds = 0;
  long peakKiB = 0;
  int status = 0;
};

Timed RunTimed(const std::vector<std::string>& argv) {
  Bed& b = TheBed();
  auto started = std::chrono::steady_clock::now();
  auto child =
      Child::Start(argv, testsupport::CleanEnvironment({"SSL_CERT_FILE=" + b.server->CAFile()}), "",
                   (b.base / "stderr.txt").string());
  if (!child) Die(child.error().Text());
  int status = child->Wait();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  return Timed{took.count(), child->PeakKiB(), status};
}

Timed Launcher() {
  Bed& b = TheBed();
  return RunTimed({LAUNCHER_BINARY, "-headless", "-dir", b.game.string(), "-update-url",
                   b.server->URL() + "/release"});
}

std::vector<std::string> WithFiles(std::vector<std::string> argv, const fs::path& dir,
                                   const std::vector<std::string>& names) {
  for (const auto& n : names) argv.push_back((dir / n).string());
  return argv;
}

void Report(benchmark::State& state, const Timed& t, double& peakMiB) {
  if (t.status != 0) {
    state.SkipWithError("a run failed; see its stderr.txt");
    return;
  }
  state.SetIterationTime(t.seconds);
  peakMiB = std::max(peakMiB, static_cast<double>(t.peakKiB) / 1024.0);
}

void Finish(benchmark::State& state, double peakMiB) {
  state.SetBytesProcessed(TheBed().total * state.iterations());
  if (peakMiB > 0) state.counters["peak_MiB"] = peakMiB;
}

void BM_ColdInstall_Launcher(benchmark::State& state) {
  Bed& b = TheBed();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(b.game);
    state.ResumeTiming();
    Report(state, Launcher(), peak);
  }
  Finish(state, peak);
}

void BM_ColdInstall_Aria2cThenDgst(benchmark::State& state) {
  Bed& b = TheBed();
  const fs::path list = b.base / "aria2c.txt";
  {
    std::ofstream out(list);
    for (const auto& d : b.blobs) out << b.server->URL() << "/release/blobs/" << d << "\n";
  }
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(b.peer);
    fs::create_directories(b.peer);
    state.ResumeTiming();
    Timed fetch = RunTimed({"aria2c", "--no-conf", "-q", "-j4", "-x1", "-i", list.string(), "-d",
                            b.peer.string(), "--ca-certificate=" + b.server->CAFile(),
                            "--file-allocation=none", "--allow-overwrite=true",
                            "--auto-file-renaming=false", "--summary-interval=0"});
    Timed sync = RunTimed(WithFiles({"sync"}, b.peer, b.blobs));
    Timed hash = RunTimed(WithFiles({"openssl", "dgst", "-sha256"}, b.peer, b.blobs));
    Timed all{fetch.seconds + sync.seconds + hash.seconds, fetch.peakKiB,
              fetch.status | sync.status | hash.status};
    Report(state, all, peak);
  }
  Finish(state, peak);
}

void BM_Recheck_Launcher(benchmark::State& state) {
  if (Launcher().status != 0) state.SkipWithError("the installation to check did not succeed");
  double peak = 0;
  for (auto _ : state) Report(state, Launcher(), peak);
  Finish(state, peak);
}

void BM_Recheck_OpensslDgst(benchmark::State& state) {
  Bed& b = TheBed();
  std::vector<std::string> paths;
  for (const auto& e : b.entries) paths.push_back(e.Path);
  double peak = 0;
  for (auto _ : state) {
    Report(state, RunTimed(WithFiles({"openssl", "dgst", "-sha256"}, b.game, paths)), peak);
  }
  Finish(state, 0);
}

BENCHMARK(BM_ColdInstall_Launcher)
    ->Name("ColdInstall/launcher")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ColdInstall_Aria2cThenDgst)
    ->Name("ColdInstall/aria2c+dgst")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Recheck_Launcher)
    ->Name("Recheck/launcher")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_Recheck_OpensslDgst)
    ->Name("Recheck/openssl-dgst")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
