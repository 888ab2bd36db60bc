// launcher-publish -verify on a release tree beside `openssl dgst -sha256` over the same blobs
// (one process, one core), both from the page cache: what hashing on several threads gains.
// The tree: LAUNCHER_BENCH_VERIFY_GIB (default 1) in 16 distinct files of equal size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/launcher-publish/verify.h"
#include "tests/files.h"
#include "tests/release_tree.h"

namespace {

// Both benchmarks read this one tree. `bytes` adds up what was really written, the 10-byte client
// script included, so the throughput figures of both have the same base.
struct Bed {
  testsupport::TempDir dir;
  std::vector<release::File> files;
  std::int64_t bytes = 0;

  Bed() {
    const char* gib = std::getenv("LAUNCHER_BENCH_VERIFY_GIB");
    // The shift turns GiB into bytes: 1 becomes 1073741824, which gives each of the 16 packs 64
    // MiB.
    std::int64_t total = (gib ? std::atoll(gib) : 1) << 30;
    std::vector<testsupport::ReleaseFile> release{
        testsupport::Literal("quarrowen-client", "#!/bin/sh\n")};
    for (int i = 0; i < 16; ++i) {
      // Each pack gets its own seed, 1 to 16. Equal contents would have equal digests and share
      // one blob.
      release.push_back(testsupport::Generated("data/pack" + std::to_string(i), total / 16,
                                               static_cast<std::uint64_t>(i + 1)));
    }
    auto written = testsupport::WriteRelease(dir.Path(), "1.0", release);
    if (!written) std::abort();
    files = *written;
    for (const auto& f : files) bytes += f.Size;
  }
};

// Built on the first call and kept until the process ends.
Bed& TheBed() {
  static Bed bed;
  return bed;
}

void BM_Verify(benchmark::State& state) {
  publisher::VerifyOptions options;
  options.jobs = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    publisher::LineCollector out;
    auto faults = publisher::VerifyTree(TheBed().dir.Path(), options, out);
    if (!faults || *faults != 0) state.SkipWithError("verify failed");
  }
  state.SetBytesProcessed(state.iterations() * TheBed().bytes);
}

void BM_OpensslDgst(benchmark::State& state) {
  std::string command = "openssl dgst -sha256";
  for (const auto& f : TheBed().files) command += " " + TheBed().dir.Path() + "/blobs/" + f.SHA256;
  command += " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl failed");
  }
  state.SetBytesProcessed(state.iterations() * TheBed().bytes);
}

}  // namespace

// Registered first, so the tree is built while the openssl command is put together, ahead of the
// timed loop. Real time is used because openssl's work happens in a child process.
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Verify)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK_MAIN();
