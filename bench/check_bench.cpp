// What a release service can make a launcher spend on its documents: `launcher -headless -check`
// against a loopback HTTP server, each manifest pinned by the policy's digest and under the
// 32 MiB limit, so that fetching, hashing, decoding and validating all run in full.
//   realistic          200,000 files in three levels of folders (valid): the yardstick
//   deep-own-folders   55,000 paths of 512 bytes, each in its own top folder, then 250 nested
//                      folders "a", then a name (valid)
//   deep-one-folder    55,000 paths of 512 bytes sharing one chain of 250 folders (valid)
//   deep-all-lengths   as deep-own-folders, beside top-level names of every length that a
//                      folder on those paths has, so that no folder is ruled out by its length
//                      alone (valid)
//   folded-names       200,000 paths of capitals and non-ASCII letters, so that every key is
//                      lower-cased (valid)
//   one-letter-folders 55,000 paths of 250 one-letter segments, a different letter order each
//                      (valid)
//   empty-entries      "files" holding 11 million {} (invalid)
//   null-entries       "files" holding 6.7 million null (invalid)
//   long-path          one entry whose path is nearly the whole document (invalid)
//   long-key           one entry with an unknown key of nearly the whole document (invalid)
//   long-digest        one entry whose sha256 is nearly the whole document (invalid)
// Each shape runs twice: "Check/" on every core this program may use, "Check2/" on the first two
// of them (through taskset), as many players' machines and CI have no more.
// Budget: every shape at most 2x the yardstick's time and at most 160 MiB peak RSS. Each row
// reports peak_MiB, median_ms and x_realistic, its median time over the yardstick's in the same
// run (the median, as other work on a shared machine lengthens single runs). The expected
// verdict is checked on every run; a run that ends otherwise is an error.
//
// LAUNCHER_BENCH_BINARY names another launcher build to measure instead of this tree's;
// LAUNCHER_BENCH_BASELINE one to run beside the yardstick (x_baseline: this build's median time
// over that build's), such as the build before a change.
//
// Linux counts the high-water mark of the address space that an exec replaces in the new
// program's peak RSS, and a spawned child starts from its parent's: measured straight from this
// process, which holds the documents, every launcher would seem as large as the benchmark. So
// the launcher is started by a fresh, small copy of this program ("--peak-of"), which forks,
// runs it and writes its peak.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "internal/fs/hash.h"
#include "internal/release/limits.h"
#include "tests/fault_server.h"
#include "tests/nginx_fixture.h"
#include "tests/peak_of.h"

namespace {

namespace stdfs = std::filesystem;
using testsupport::FaultReply;
using testsupport::FaultRequest;
using testsupport::FaultServer;

constexpr auto kLimit = static_cast<std::size_t>(release::kManifestLimit);

// A fixed-looking digest that differs by entry; its value plays no part in checking.
std::string Digest(std::size_t i) {
  std::string d(64, '0');
  for (std::size_t j = 0; j < 64; ++j)
    d[j] = "0123456789abcdef"[(i * 2654435761u >> (j % 28)) % 16];
  return d;
}

std::string Entry(const std::string& path, std::size_t i, bool executable = false) {
  return "    {\"path\": \"" + path + "\", \"sha256\": \"" + Digest(i) +
         "\", \"size\": " + std::to_string(1000 + (i * 7919) % 200'000) +
         (executable ? ", \"executable\": true" : "") + "},\n";
}

// A manifest around entries; `body` ends with ",\n" after the last entry, or is raw text.
std::string Manifest(std::string body, bool entries = true) {
  if (entries) body.resize(body.size() - 2);
  return "{\n  \"schema\": 1,\n  \"version\": \"1.4.2\",\n  \"target\": \"darwin-amd64\",\n"
         "  \"files\": [\n" +
         body + "\n  ]\n}\n";
}

std::string Realistic() {
  std::string body = Entry("quarrowen-client", 0, true);
  char path[96];
  for (std::size_t i = 1; i < 200'000; ++i) {
    std::snprintf(path, sizeof path, "assets/set_%03zu/group_%02zu/item_%06zu.png", i % 211, i % 37,
                  i);
    body += Entry(path, i);
  }
  return Manifest(std::move(body));
}

// 512-byte paths: a 7-byte folder, 250 folders "a", a 5-byte name. Written without blanks, as
// 55,000 of them only just fit the limit.
std::string Deep(bool ownFolder, bool allLengths = false) {
  std::string chain;
  for (int i = 0; i < 250; ++i) chain += "a/";
  std::string body = Entry("quarrowen-client", 0, true);
  std::size_t count = 55'000;
  if (allLengths) {
    // The folders end at every even length from 6 to 510.
    for (std::size_t length = 6; length <= 510; length += 2) {
      body += "{\"path\":\"" + std::string(length, 'z') + "\",\"sha256\":\"" + Digest(length) +
              "\",\"size\":1},\n";
    }
    count = 54'800;
  }
  char head[16], name[16];
  for (std::size_t i = 1; i < count; ++i) {
    std::snprintf(head, sizeof head, "t%05zu/", ownFolder ? i : 0);
    std::snprintf(name, sizeof name, "%05zu", i);
    body += "{\"path\":\"" + (head + chain + name) + "\",\"sha256\":\"" + Digest(i) +
            "\",\"size\":1},\n";
  }
  return Manifest(std::move(body));
}

// Lower-casing changes every path: capitals and two-byte letters ("É", "Ω") in every segment.
std::string Folded() {
  std::string body = Entry("quarrowen-client", 0, true);
  char path[128];
  for (std::size_t i = 1; i < 200'000; ++i) {
    std::snprintf(path, sizeof path, "ÉTÉ_%03zu/ΩMEGA_%02zu/ITEM_ÉΩ_%06zu.PNG", i % 211, i % 37, i);
    body += Entry(path, i);
  }
  return Manifest(std::move(body));
}

// Paths of 250 one-letter folders and a name: each path orders its letters differently, so
// that no two share more than a few folders.
std::string OneLetterFolders() {
  std::string body = Entry("quarrowen-client", 0, true);
  char name[16];
  for (std::size_t i = 1; i < 55'000; ++i) {
    std::string path;
    for (std::size_t j = 0; j < 250; ++j) {
      path += static_cast<char>('a' + (i * 7 + j * (i % 23 + 1)) % 26);
      path += '/';
    }
    std::snprintf(name, sizeof name, "%05zu", i);
    body += "{\"path\":\"" + path + name + "\",\"sha256\":\"" + Digest(i) + "\",\"size\":1},\n";
  }
  return Manifest(std::move(body));
}

// One entry in which one text fills the document but for a kilobyte.
std::string OneLongText(const std::string& before, const std::string& after) {
  const std::string text(kLimit - 1024, 'x');
  return Manifest("    {" + before + text + after + "},\n");
}

std::string Repeated(std::string_view element, std::size_t count) {
  std::string body;
  body.reserve(count * (element.size() + 1));
  for (std::size_t i = 0; i < count; ++i) {
    body += element;
    body += ',';
  }
  body.pop_back();
  return Manifest(std::move(body), false);
}

struct Shape {
  std::string name;
  std::string (*make)();
  bool valid;
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"realistic", Realistic, true},
      {"deep-own-folders", [] { return Deep(true); }, true},
      {"deep-one-folder", [] { return Deep(false); }, true},
      {"deep-all-lengths", [] { return Deep(true, true); }, true},
      {"folded-names", Folded, true},
      {"empty-entries", [] { return Repeated("{}", 11'000'000); }, false},
      {"null-entries", [] { return Repeated("null", 6'700'000); }, false},
      {"one-letter-folders", OneLetterFolders, true},
      {"long-path",
       [] {
         return OneLongText("\"path\": \"", "\", \"sha256\": \"" + Digest(1) + "\", \"size\": 1");
       },
       false},
      {"long-key",
       [] {
         return OneLongText("\"path\": \"a\", \"sha256\": \"" + Digest(1) + "\", \"size\": 1, \"",
                            "\": 1");
       },
       false},
      {"long-digest",
       [] { return OneLongText("\"path\": \"a\", \"sha256\": \"", "\", \"size\": 1"); }, false},
  };
  return shapes;
}

// The release service: one policy and one manifest, replaced between shapes.
struct Bed {
  stdfs::path base;
  // Shared with the server's replies, so that serving it costs no copy.
  std::shared_ptr<const std::string> manifest;
  std::string digest, policy;
  std::unique_ptr<FaultServer> server;

  ~Bed() {
    server.reset();
    if (!base.empty()) stdfs::remove_all(base);
  }

  void Serve(const std::string& doc) {
    if (doc.size() > kLimit) {
      std::cerr << "check_bench: a manifest is over the limit\n";
      std::exit(1);
    }
    manifest = std::make_shared<const std::string>(doc);
    digest = fs::HashBytes(doc);
    policy =
        R"({"schema": 1, "releases": {"darwin-amd64": {"version": "1.4.2", "manifest": "manifests/)" +
        digest + R"(.json", "sha256": ")" + digest +
        R"("}}, "supported": {"darwin-amd64": ["1.4.2"]}})";
  }
};

Bed& TheBed() {
  static Bed b;
  static const bool ready = [] {
    char pattern[] = "/tmp/check_bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::exit(1);
    b.base = pattern;
    b.server = std::make_unique<FaultServer>([](const FaultRequest& r) {
      // Shapes are switched only between runs, while no request is in flight.
      FaultReply reply;
      if (r.path == "/policy.json") {
        reply.body = b.policy;
      } else if (r.path == "/manifests/" + b.digest + ".json") {
        reply.sharedBody = b.manifest;
      } else {
        reply.status = 404;
      }
      return reply;
    });
    return true;
  }();
  (void)ready;
  return b;
}

// Medians of the yardstick, measured first in each family: on every core, and on two.
double realisticSeconds[2] = {0, 0};
std::string self;  // this program, for "--peak-of"
std::string launcher = LAUNCHER_BINARY;

struct Run {
  double seconds = 0;
  double peakMiB = 0;
  int status = -1;
};

// The first two cores this program may run on, as taskset's list, or empty with fewer.
std::string TwoCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return "";
  std::string list;
  int found = 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    list += (found++ ? "," : "") + std::to_string(cpu);
  }
  return found == 2 ? list : "";
}

// One `-check` of the shape being served, by the given launcher build; on two cores when asked.
// taskset replaces itself with the launcher, so the peak measured is the launcher's.
base::Result<Run> CheckOnce(const std::string& binary, bool twoCores) {
  Bed& b = TheBed();
  const std::string peakFile = (b.base / "peak.txt").string();
  std::vector<std::string> argv{self, "--peak-of", peakFile};
  if (twoCores) argv.insert(argv.end(), {"taskset", "-c", TwoCores()});
  argv.insert(argv.end(), {binary, "-headless", "-check", "-dir", (b.base / "game").string(),
                           "-update-url", b.server->URL()});
  auto started = std::chrono::steady_clock::now();
  auto child = testsupport::Child::Start(argv, testsupport::CleanEnvironment(), "",
                                         (b.base / "stderr.txt").string());
  if (!child) return std::unexpected(child.error());
  Run run;
  run.status = child->Wait();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  long peakKiB = 0;
  std::ifstream(peakFile) >> peakKiB;
  run.peakMiB = static_cast<double>(peakKiB) / 1024.0;
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// With LAUNCHER_BENCH_BASELINE naming an earlier build, the yardstick also runs that build,
// alternating with this one so that both see the same machine, and reports x_baseline.
void BM_Check(benchmark::State& state, const Shape& shape, bool twoCores) {
  Bed& b = TheBed();
  if (twoCores && TwoCores().empty()) {
    state.SkipWithError("fewer than two cores to run on");
    return;
  }
  b.Serve(shape.make());
  const char* baseline =
      shape.name == "realistic" ? std::getenv("LAUNCHER_BENCH_BASELINE") : nullptr;
  std::vector<double> times, baseTimes;
  double peakMiB = 0;
  for (auto _ : state) {
    auto run = CheckOnce(launcher, twoCores);
    if (!run || run->status != (shape.valid ? 0 : 1)) {
      state.SkipWithError("the check did not end as expected; see stderr.txt");
      return;
    }
    state.SetIterationTime(run->seconds);
    times.push_back(run->seconds);
    peakMiB = std::max(peakMiB, run->peakMiB);
    if (baseline) {
      state.PauseTiming();
      auto base = CheckOnce(baseline, twoCores);
      state.ResumeTiming();
      if (!base || base->status != 0) {
        state.SkipWithError("the baseline's check failed; see stderr.txt");
        return;
      }
      baseTimes.push_back(base->seconds);
    }
  }
  const double median = Median(times);
  double& realistic = realisticSeconds[twoCores ? 1 : 0];
  if (shape.name == "realistic") realistic = median;
  state.counters["median_ms"] = median * 1000;
  state.counters["peak_MiB"] = peakMiB;
  state.counters["doc_MiB"] = static_cast<double>(b.manifest->size()) / (1 << 20);
  if (realistic > 0) state.counters["x_realistic"] = median / realistic;
  if (baseline) state.counters["x_baseline"] = median / Median(baseTimes);
}

const bool registered = [] {
  for (bool twoCores : {false, true}) {
    for (const Shape& shape : Shapes()) {
      benchmark::RegisterBenchmark(((twoCores ? "Check2/" : "Check/") + shape.name).c_str(),
                                   BM_Check, shape, twoCores)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(9);
    }
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::strcmp(argv[1], "--peak-of") == 0) return testsupport::PeakOf(argv + 2);
  self = stdfs::canonical("/proc/self/exe").string();
  if (const char* other = std::getenv("LAUNCHER_BENCH_BINARY")) launcher = other;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
