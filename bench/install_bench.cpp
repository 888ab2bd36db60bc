// Whole-program passes against a local nginx over HTTPS, each beside the tools a person would
// reach for instead, in one run:
//   ColdInstall/launcher      `launcher -headless` on an empty directory
//   ColdInstall/aria2c+dgst   `aria2c -j4` of the same blobs, `sync` of each file (the launcher
//                             flushes every file it puts in place), then `openssl dgst -sha256`
//   ColdInstall/curl          one `curl` fetching the same blobs one after another, with neither
//                             hashing nor flushing: the floor of moving the bytes at all
//   ColdInstall/curl+sync     the same `curl`, then `sync` of the files it wrote: the floor of
//                             having the bytes durable
//   Recheck/launcher          `launcher -headless` on the installed tree: nothing to download,
//                             every file read and hashed
//   Recheck/openssl-dgst      `openssl dgst -sha256` of the same files, one process on one core
//   Recheck/xargs-dgst        the same files hashed on every core this program may use:
//                             `xargs -P <cores>` starting one `openssl dgst -sha256` per core,
//                             each over every <cores>-th file (one process per file would
//                             measure mostly the starting of 300 processes)
//   Recheck/largest-alone     `openssl dgst -sha256` of the release's largest file alone: no
//                             number of cores hashes one file faster
//   Check/launcher            `launcher -headless -check` of a 200,000-entry manifest: policy,
//                             manifest, digest, decoding and validation
//   Check/python              the same steps in Python (check_release.py beside this file)
//   Ratios                    the launcher's median time over its yardstick's, per step, with the
//                             goals: re-check <= 0.4 x dgst and <= 1.25 x its limit (the larger
//                             of xargs-dgst and largest-alone), cold install <= 0.5 x
//                             aria2c+dgst and <= 0.8 x curl at 512 MiB (<= 1.0 x at 4 GiB in
//                             2,000 files, <= 1.15 x curl+sync with one 4 GiB pack), check
//                             <= 0.15 x Python within 64 MiB, and a cold install or re-check
//                             within 24 MiB
// peak_MiB is the peak resident memory of the launcher (or of the peer's first process). The
// release is generated at start in a temporary directory: LAUNCHER_BENCH_INSTALL_MIB (default
// 512) spread over LAUNCHER_BENCH_INSTALL_FILES files (default 300), two of them large, some
// sharing content; LAUNCHER_BENCH_INSTALL_PACKS=N makes the first N of those files packs of
// LAUNCHER_BENCH_INSTALL_PACK_MIB each (default 50), as games ship their content. Run it also under
// `taskset -c 0,1` for a two-core machine: every process it starts inherits the mask.
//
// Linux counts in a program's peak RSS the high-water mark of the address space its exec
// replaced, and a spawned child starts from its parent's; this program holds the 200,000-entry
// listing for a while, so each measured program is started by a fresh, small copy of this one
// ("--peak-of"), which forks, runs it, and writes its peak and its time.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "tests/nginx_fixture.h"
#include "tests/peak_of.h"
#include "tests/release_tree.h"

namespace {

namespace stdfs = std::filesystem;
using testsupport::Child;

constexpr int kCheckEntries = 200'000;

struct Bed {
  stdfs::path base, docroot, game, peer, checked;
  std::unique_ptr<testsupport::Nginx> server;
  std::vector<release::File> entries;
  std::vector<std::string> blobs;  // distinct digests
  std::int64_t total = 0;
  std::int64_t listingBytes = 0;  // the 200,000-entry manifest

  // Gigabytes of generated files must not outlive the run.
  ~Bed() {
    server.reset();
    if (!base.empty()) stdfs::remove_all(base);
  }
};

// Exits through the static destructors, so the temporary tree goes too.
[[noreturn]] void Die(const std::string& why) {
  std::cerr << "install_bench: " << why << "\n";
  std::exit(1);
}

std::vector<testsupport::ReleaseFile> ReleaseFiles() {
  const char* mib = std::getenv("LAUNCHER_BENCH_INSTALL_MIB");
  const std::int64_t budget = (mib ? std::atoll(mib) : 512) << 20;
  const char* packsText = std::getenv("LAUNCHER_BENCH_INSTALL_PACKS");
  const int packs = packsText ? std::atoi(packsText) : 0;
  const char* packText = std::getenv("LAUNCHER_BENCH_INSTALL_PACK_MIB");
  const std::int64_t kPack = (packText ? std::atoll(packText) : 50) << 20;
  const char* filesText = std::getenv("LAUNCHER_BENCH_INSTALL_FILES");
  const int fileCount = filesText ? std::atoi(filesText) : 300;
  std::vector<testsupport::ReleaseFile> files;
  for (int i = 0; i < packs; ++i) {
    files.push_back(testsupport::Generated("data/pack" + std::to_string(i) + ".pak", kPack,
                                           static_cast<std::uint64_t>(10 + i)));
  }
  files.push_back(testsupport::Generated("quarrowen-client", 24 << 20, 1, true));
  files.push_back(testsupport::Generated("visuals/atlas.png", budget / 16, 2));
  const std::int64_t rest = budget - packs * kPack - (24 << 20) - budget / 16;
  if (rest <= 0) Die("LAUNCHER_BENCH_INSTALL_PACKS leaves no room in LAUNCHER_BENCH_INSTALL_MIB");
  const int count = fileCount - 2 - packs;
  if (count <= 0) Die("LAUNCHER_BENCH_INSTALL_FILES leaves no room for the packs");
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

// A large game's listing: the client and 199,999 assets in a few hundred folders, each with
// its own digest. No content is written; a check-only run needs none.
std::vector<release::File> ListingEntries() {
  std::vector<release::File> out;
  out.reserve(kCheckEntries);
  char digest[65];
  char path[64];
  std::uint64_t state = 88172645463325252ULL;
  for (int i = 0; i < kCheckEntries; ++i) {
    for (int j = 0; j < 64; j += 16) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::snprintf(digest + j, 17, "%016llx", static_cast<unsigned long long>(state));
    }
    std::snprintf(path, sizeof path, "visuals/%03d/%06d.png", i % 500, i);
    out.push_back(release::File{i == 0 ? "quarrowen-client" : path, digest,
                                1000 + (i * 7919LL) % 200'000, i == 0});
  }
  return out;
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
    b.checked = b.base / "checked";
    auto entries =
        testsupport::WriteRelease((b.docroot / "release").string(), "1.0.0", ReleaseFiles());
    if (!entries) Die(entries.error().Text());
    b.entries = *entries;
    std::set<std::string> distinct;
    for (const auto& e : b.entries) {
      b.total += e.Size;
      if (distinct.insert(e.SHA256.str()).second) b.blobs.push_back(e.SHA256.str());
    }
    auto listing =
        testsupport::WriteListing((b.docroot / "check").string(), "2.0.0", ListingEntries());
    if (!listing) Die(listing.error().Text());
    b.listingBytes = *listing;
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
  double cpuSeconds = 0;  // user and system time of the measured process's threads
};

std::string self;  // this program, for "--peak-of"

Timed RunTimed(std::vector<std::string> argv) {
  Bed& b = TheBed();
  const std::string measured = (b.base / "measured.txt").string();
  argv.insert(argv.begin(), {self, "--peak-of", measured});
  auto child =
      Child::Start(argv, testsupport::CleanEnvironment({"SSL_CERT_FILE=" + b.server->CAFile()}), "",
                   (b.base / "stderr.txt").string());
  if (!child) Die(child.error().Text());
  Timed t;
  t.status = child->Wait();
  std::ifstream(measured) >> t.peakKiB >> t.seconds >> t.cpuSeconds;
  return t;
}

Timed Launcher(std::vector<std::string> extra = {}) {
  Bed& b = TheBed();
  std::vector<std::string> argv{LAUNCHER_BINARY, "-headless",   "-dir",
                                b.game.string(), "-update-url", b.server->URL() + "/release"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return RunTimed(argv);
}

std::vector<std::string> WithFiles(std::vector<std::string> argv, const stdfs::path& dir,
                                   const std::vector<std::string>& names) {
  for (const auto& n : names) argv.push_back((dir / n).string());
  return argv;
}

// Every iteration's time and the largest peak, by benchmark, for the ratios at the end.
std::map<std::string, std::vector<double>> times;
std::map<std::string, double> peaks;

void Report(benchmark::State& state, const std::string& name, const Timed& t, double& peakMiB) {
  if (t.status != 0) {
    state.SkipWithError("a run failed; see its stderr.txt");
    return;
  }
  state.SetIterationTime(t.seconds);
  // The CPU a run takes: on two cores, a launcher that spends more than twice its time there
  // cannot go faster by overlapping anything.
  const double before = state.counters["cpu_s"].value;
  state.counters["cpu_s"] =
      benchmark::Counter(before + t.cpuSeconds, benchmark::Counter::kAvgIterations);
  times[name].push_back(t.seconds);
  peakMiB = std::max(peakMiB, static_cast<double>(t.peakKiB) / 1024.0);
  peaks[name] = peakMiB;
}

void Finish(benchmark::State& state, double peakMiB, std::int64_t bytes) {
  state.SetBytesProcessed(bytes * state.iterations());
  if (peakMiB > 0) state.counters["peak_MiB"] = peakMiB;
}

void BM_ColdInstall_Launcher(benchmark::State& state, const std::string& name) {
  Bed& b = TheBed();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    stdfs::remove_all(b.game);
    state.ResumeTiming();
    Report(state, name, Launcher(), peak);
  }
  Finish(state, peak, b.total);
}

stdfs::path BlobList(const std::string& name, const std::string& line) {
  Bed& b = TheBed();
  const stdfs::path list = b.base / name;
  std::ofstream out(list);
  for (const auto& d : b.blobs) {
    std::string url = b.server->URL() + "/release/blobs/" + d;
    std::string text = line;
    for (std::size_t at; (at = text.find("URL")) != std::string::npos;) text.replace(at, 3, url);
    for (std::size_t at; (at = text.find("FILE")) != std::string::npos;) {
      text.replace(at, 4, (b.peer / d).string());
    }
    out << text << "\n";
  }
  return list;
}

// The peer tools' download folder, emptied before each of their runs.
void EmptyPeer() {
  stdfs::remove_all(TheBed().peer);
  stdfs::create_directories(TheBed().peer);
}

void BM_ColdInstall_Aria2cThenDgst(benchmark::State& state, const std::string& name) {
  Bed& b = TheBed();
  const stdfs::path list = BlobList("aria2c.txt", "URL");
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EmptyPeer();
    state.ResumeTiming();
    Timed fetch = RunTimed({"aria2c", "--no-conf", "-q", "-j4", "-x1", "-i", list.string(), "-d",
                            b.peer.string(), "--ca-certificate=" + b.server->CAFile(),
                            "--file-allocation=none", "--allow-overwrite=true",
                            "--auto-file-renaming=false", "--summary-interval=0"});
    Timed sync = RunTimed(WithFiles({"sync"}, b.peer, b.blobs));
    Timed hash = RunTimed(WithFiles({"openssl", "dgst", "-sha256"}, b.peer, b.blobs));
    Timed all{fetch.seconds + sync.seconds + hash.seconds, fetch.peakKiB,
              fetch.status | sync.status | hash.status,
              fetch.cpuSeconds + sync.cpuSeconds + hash.cpuSeconds};
    Report(state, name, all, peak);
  }
  Finish(state, peak, b.total);
}

// One process and one connection, as `curl URL -o FILE URL -o FILE ...` does.
void BM_ColdInstall_Curl(benchmark::State& state, const std::string& name) {
  Bed& b = TheBed();
  const stdfs::path config = BlobList("curl.txt", "url = \"URL\"\noutput = \"FILE\"");
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EmptyPeer();
    state.ResumeTiming();
    Report(state, name,
           RunTimed({"curl", "-s", "-f", "--cacert", b.server->CAFile(), "-K", config.string()}),
           peak);
  }
  Finish(state, peak, b.total);
}

// What it takes a person to have the same bytes durable: the same one `curl`, then `sync` of
// the files it wrote.
void BM_ColdInstall_CurlThenSync(benchmark::State& state, const std::string& name) {
  Bed& b = TheBed();
  const stdfs::path config = BlobList("curl.txt", "url = \"URL\"\noutput = \"FILE\"");
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EmptyPeer();
    state.ResumeTiming();
    Timed fetch =
        RunTimed({"curl", "-s", "-f", "--cacert", b.server->CAFile(), "-K", config.string()});
    Timed sync = RunTimed(WithFiles({"sync"}, b.peer, b.blobs));
    Report(state, name,
           Timed{fetch.seconds + sync.seconds, fetch.peakKiB, fetch.status | sync.status,
                 fetch.cpuSeconds + sync.cpuSeconds},
           peak);
  }
  Finish(state, peak, b.total);
}

void BM_Recheck_Launcher(benchmark::State& state, const std::string& name) {
  if (Launcher().status != 0) state.SkipWithError("the installation to check did not succeed");
  double peak = 0;
  for (auto _ : state) Report(state, name, Launcher(), peak);
  Finish(state, peak, TheBed().total);
}

void BM_Recheck_OpensslDgst(benchmark::State& state, const std::string& name) {
  Bed& b = TheBed();
  std::vector<std::string> paths;
  for (const auto& e : b.entries) paths.push_back(e.Path.str());
  double peak = 0;
  for (auto _ : state) {
    Report(state, name, RunTimed(WithFiles({"openssl", "dgst", "-sha256"}, b.game, paths)), peak);
  }
  Finish(state, 0, b.total);
}

// The cores this program may run on: taskset's mask, which every process it starts inherits.
int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

void BM_Recheck_XargsDgst(benchmark::State& state, const std::string& name) {
  Bed& b = TheBed();
  const stdfs::path list = b.base / "recheck-files.txt";
  const std::size_t cores = static_cast<std::size_t>(Cores());
  const std::size_t perCore = (b.entries.size() + cores - 1) / cores;
  {
    // Core c's run of the list holds files c, c + cores, c + 2 cores ...
    std::ofstream out(list);
    for (std::size_t c = 0; c < cores; ++c) {
      for (std::size_t i = c; i < b.entries.size(); i += cores) {
        out << (b.game / b.entries[i].Path.view()).string() << "\n";
      }
    }
  }
  double peak = 0;
  for (auto _ : state) {
    Report(state, name,
           RunTimed({"xargs", "-a", list.string(), "-d", "\n", "-P", std::to_string(cores), "-n",
                     std::to_string(perCore), "openssl", "dgst", "-sha256"}),
           peak);
  }
  Finish(state, 0, b.total);
}

void BM_Recheck_LargestAlone(benchmark::State& state, const std::string& name) {
  Bed& b = TheBed();
  const auto largest =
      std::ranges::max_element(b.entries, {}, [](const release::File& e) { return e.Size; });
  double peak = 0;
  for (auto _ : state) {
    Report(state, name,
           RunTimed({"openssl", "dgst", "-sha256", (b.game / largest->Path.view()).string()}),
           peak);
  }
  Finish(state, 0, largest->Size);
}

void BM_Check_Launcher(benchmark::State& state, const std::string& name) {
  Bed& b = TheBed();
  double peak = 0;
  for (auto _ : state) {
    Report(state, name,
           RunTimed({LAUNCHER_BINARY, "-headless", "-check", "-dir", b.checked.string(),
                     "-update-url", b.server->URL() + "/check"}),
           peak);
  }
  Finish(state, peak, b.listingBytes);
}

void BM_Check_Python(benchmark::State& state, const std::string& name) {
  Bed& b = TheBed();
  // The interpreter itself, not a launcher script in front of it that would add its own start.
  const std::string python = stdfs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  double peak = 0;
  for (auto _ : state) {
    Report(state, name, RunTimed({python, CHECK_RELEASE_SCRIPT, b.server->URL() + "/check"}), peak);
  }
  Finish(state, peak, b.listingBytes);
}

double Median(const std::string& name) {
  auto it = times.find(name);
  if (it == times.end() || it->second.empty()) return 0;
  std::vector<double> v = it->second;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The launcher's median over its yardstick's, per step; 0 when either did not run.
void BM_Ratios(benchmark::State& state, const std::string&) {
  for (auto _ : state) state.SetIterationTime(0);
  auto ratio = [&](const char* counter, const std::string& ours, const std::string& theirs) {
    double a = Median(ours), b = Median(theirs);
    state.counters[counter] = a > 0 && b > 0 ? a / b : 0;
  };
  ratio("recheck_x_dgst", "Recheck/launcher", "Recheck/openssl-dgst");
  // The re-check's limit: the release hashed on every core, or its largest file alone.
  const double limit = std::max(Median("Recheck/xargs-dgst"), Median("Recheck/largest-alone"));
  const double recheck = Median("Recheck/launcher");
  state.counters["recheck_x_limit"] = limit > 0 && recheck > 0 ? recheck / limit : 0;
  state.counters["cores"] = Cores();
  ratio("cold_x_aria2c", "ColdInstall/launcher", "ColdInstall/aria2c+dgst");
  ratio("cold_x_curl", "ColdInstall/launcher", "ColdInstall/curl");
  ratio("cold_x_curl_sync", "ColdInstall/launcher", "ColdInstall/curl+sync");
  ratio("check_x_python", "Check/launcher", "Check/python");
  state.counters["cold_peak_MiB"] = peaks["ColdInstall/launcher"];
  state.counters["recheck_peak_MiB"] = peaks["Recheck/launcher"];
  state.counters["check_peak_MiB"] = peaks["Check/launcher"];
}

// Names are set explicitly so the ratios can find each step's times.
void Register(const std::string& name, void (*fn)(benchmark::State&, const std::string&),
              int iterations) {
  benchmark::RegisterBenchmark(name.c_str(), [name, fn](benchmark::State& s) { fn(s, name); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--peak-of") return testsupport::PeakOf(argv + 2);
  self = stdfs::canonical("/proc/self/exe").string();
  Register("ColdInstall/launcher", BM_ColdInstall_Launcher, 3);
  Register("ColdInstall/aria2c+dgst", BM_ColdInstall_Aria2cThenDgst, 3);
  Register("ColdInstall/curl", BM_ColdInstall_Curl, 3);
  Register("ColdInstall/curl+sync", BM_ColdInstall_CurlThenSync, 3);
  Register("Recheck/launcher", BM_Recheck_Launcher, 5);
  Register("Recheck/openssl-dgst", BM_Recheck_OpensslDgst, 5);
  Register("Recheck/xargs-dgst", BM_Recheck_XargsDgst, 5);
  Register("Recheck/largest-alone", BM_Recheck_LargestAlone, 5);
  Register("Check/launcher", BM_Check_Launcher, 5);
  Register("Check/python", BM_Check_Python, 5);
  Register("Ratios", BM_Ratios, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
