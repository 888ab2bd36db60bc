// Chunking throughput (content-defined cuts plus each chunk's SHA-256, as the launcher cuts a
// file it reads anyway) beside plain SHA-256 of the same bytes, the yardstick: chunking on one
// thread costs the hash plus the cutting, and the cutting's share is the difference of the two.
// Beside them the cutting alone (ChunkCutter), and ParallelChunker, which cuts on the caller's
// thread and hashes the chunks on 1 to 4 others: its goal is the cutting's rate, the hash off
// the critical path. 256 MiB of pseudo-random bytes in memory, fed in 256 KiB pieces as a read
// loop would (the parallel chunker copies them into its own blocks, as a read does).
// Size: LAUNCHER_BENCH_CHUNK_MIB (default 256).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/release/chunking.h"
#include "internal/release/parallel_chunker.h"

namespace {

constexpr std::size_t kPiece = 256 << 10;

const std::string& Data() {
  static const std::string data = [] {
    const char* mib = std::getenv("LAUNCHER_BENCH_CHUNK_MIB");
    std::size_t size = static_cast<std::size_t>(mib ? std::atoll(mib) : 256) << 20;
    std::string out(size, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (int j = 0; j < 8; ++j)
        out[i + static_cast<std::size_t>(j)] = static_cast<char>(x >> (8 * j));
    }
    return out;
  }();
  return data;
}

// Fastest time of each entry, for the summary.
std::map<std::string, double>& Best() {
  static std::map<std::string, double> best;
  return best;
}

template <class F>
void Run(benchmark::State& state, const std::string& name, F body) {
  const std::string& data = Data();
  double best = 1e30;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    body(std::span<const char>(data));
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Best()[name] = best;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

void BM_Sha256(benchmark::State& state) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Run(state, "sha256", [&](std::span<const char> data) {
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      std::size_t n = std::min(kPiece, data.size() - at);
      EVP_DigestUpdate(ctx.get(), data.data() + at, n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    EVP_DigestFinal_ex(ctx.get(), digest, nullptr);
    benchmark::DoNotOptimize(digest);
  });
}

void BM_Chunker(benchmark::State& state) {
  std::size_t chunks = 0;
  Run(state, "chunker", [&](std::span<const char> data) {
    release::Chunker chunker;
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      chunker.Update(data.subspan(at, std::min(kPiece, data.size() - at)));
    }
    chunker.Finish();
    chunks = chunker.Chunks().size();
    benchmark::DoNotOptimize(chunker.Chunks().data());
  });
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["mean_KiB"] = static_cast<double>(Data().size()) / 1024.0 / chunks;
}

// With a forced cut every MiB, as a pack with its asset starts known would have.
void BM_ChunkerForced(benchmark::State& state) {
  std::vector<std::uint64_t> forced;
  for (std::uint64_t at = 1 << 20; at < Data().size(); at += 1 << 20) forced.push_back(at + 12345);
  Run(state, "chunker_forced", [&](std::span<const char> data) {
    release::Chunker chunker(forced);
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      chunker.Update(data.subspan(at, std::min(kPiece, data.size() - at)));
    }
    chunker.Finish();
    benchmark::DoNotOptimize(chunker.Chunks().data());
  });
}

// The cut rule alone, no hash: what the parallel chunker's caller does.
void BM_CutOnly(benchmark::State& state) {
  std::vector<release::Chunk> chunks;
  Run(state, "cut_only", [&](std::span<const char> data) {
    chunks.clear();
    release::ChunkCutter cutter;
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      cutter.Update(data.subspan(at, std::min(kPiece, data.size() - at)), chunks);
    }
    cutter.Finish(chunks);
    benchmark::DoNotOptimize(chunks.data());
  });
}

// Cut on this thread, hashed on state.range(0) others.
void BM_ParallelChunker(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::size_t chunks = 0;
  Run(state, "parallel_" + std::to_string(threads), [&](std::span<const char> data) {
    release::ParallelChunker chunker({}, threads);
    for (std::size_t at = 0; at < data.size();) {
      std::span<char> buffer = chunker.Next();
      const std::size_t n = std::min({kPiece, buffer.size(), data.size() - at});
      std::memcpy(buffer.data(), data.data() + at, n);
      chunker.Push(n);
      at += n;
    }
    auto cut = chunker.Finish();
    chunks = cut.size();
    benchmark::DoNotOptimize(cut.data());
  });
  state.counters["chunks"] = static_cast<double>(chunks);
}

// Fastest runs compared: the chunker's time over the hash's, and the rate of the cutting alone.
void BM_Summary(benchmark::State& state) {
  for (auto _ : state) {
  }
  double sha = Best()["sha256"];
  double chunker = Best()["chunker"];
  double bytes = static_cast<double>(Data().size());
  state.counters["sha256_GBps"] = bytes / sha / 1e9;
  state.counters["chunker_GBps"] = bytes / chunker / 1e9;
  state.counters["chunker_x_sha256"] = chunker / sha;
  state.counters["cutting_GBps"] = chunker > sha ? bytes / (chunker - sha) / 1e9 : 0;
  state.counters["cut_only_GBps"] = bytes / Best()["cut_only"] / 1e9;
  for (int threads = 1; threads <= 4; ++threads) {
    const std::string name = "parallel_" + std::to_string(threads);
    state.counters[name + "_GBps"] = bytes / Best()[name] / 1e9;
    state.counters[name + "_x_chunker"] = chunker / Best()[name];
  }
}

BENCHMARK(BM_Sha256)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chunker)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkerForced)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CutOnly)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelChunker)
    ->DenseRange(1, 4)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Summary)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
