// Hash throughput on one large file beside `openssl dgst -sha256` on the same file, both from the
// page cache: the single-core limit of SHA-256 on this machine. Size: LAUNCHER_BENCH_HASH_GIB
// (default 2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/base/io.h"
#include "internal/fs/hash.h"

namespace {

// The file is written on the first call and its path kept in a static, so every later call gets
// the same file without writing it again.
const std::string& TestFile() {
  static const std::string path = [] {
    const char* gib = std::getenv("LAUNCHER_BENCH_HASH_GIB");
    // The shift turns GiB into bytes: the default 2 becomes 2,147,483,648, which the loop below
    // writes as 2048 blocks of 1 MiB.
    long long bytes = (gib ? std::atoll(gib) : 2) << 30;
    std::string p = "/tmp/launcher_hash_bench.bin";
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(1 << 20);
    unsigned seed = 1;
    for (auto& c : block) c = static_cast<char>(seed = seed * 1103515245 + 12345);
    for (long long done = 0; done < bytes; done += static_cast<long long>(block.size())) {
      block[0] = static_cast<char>(done);  // no two blocks alike
      if (write(fd, block.data(), block.size()) < 0) std::abort();
    }
    close(fd);
    // atexit takes a plain function pointer, so the lambda can't capture p; its literal has to
    // stay equal to the path above.
    std::atexit([] { unlink("/tmp/launcher_hash_bench.bin"); });
    return p;
  }();
  return path;
}

long long FileSize() {
  int fd = open(TestFile().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long long size = lseek(fd, 0, SEEK_END);
  close(fd);
  return size;
}

// Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so only its growth says
// anything about a later step.
double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Hash(benchmark::State& state) {
  long long size = FileSize();
  // Read after FileSize, which may have to write the file first, so that the 1 MiB block used
  // there isn't counted as growth from hashing.
  double before = PeakRssMiB();
  for (auto _ : state) {
    int fd = open(TestFile().c_str(), O_RDONLY | O_CLOEXEC);
    base::FdReader in(fd);
    auto result = fs::Hash(in);
    close(fd);
    if (result.err || result.size != size) state.SkipWithError("hash failed");
    benchmark::DoNotOptimize(result.digest);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["peak_rss_growth_MiB"] = PeakRssMiB() - before;
}

void BM_OpensslDgst(benchmark::State& state) {
  long long size = FileSize();
  std::string command = "openssl dgst -sha256 " + TestFile() + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl failed");
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// Warm the page cache once so neither side pays for the disk.
void BM_Warm(benchmark::State& state) {
  for (auto _ : state) {
    std::string command = "cat " + TestFile() + " > /dev/null";
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
}

// Benchmarks run in the order registered, so warming comes first. Its own time also covers writing
// the file if nothing has asked for it yet.
BENCHMARK(BM_Warm)->Iterations(1)->Unit(benchmark::kMillisecond);
// Wall time is needed here, as openssl works in a child process whose CPU time isn't counted as
// this one's.
BENCHMARK(BM_OpensslDgst)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Hash)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
