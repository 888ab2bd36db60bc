// Decoding and validating a release manifest of 200,000 entries (about 30 MiB), beside the
// floor: the JSON parser's own SAX pass over the same bytes with a handler that does nothing.
// Goals: decode + validate within 4 times the floor's time, and peak heap within 4 times the
// document's size. The memory counters come from counting every operator new below.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "internal/base/io.h"
#include "internal/distribution/decode.h"
#include "internal/distribution/validate.h"

namespace {

// Allocation counting, switched on only while memory is measured so that it does not weigh on
// the timings. Signed, since blocks allocated before counting began may be freed during it.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

void* Count(void* p) {
  if (!p) throw std::bad_alloc();
  if (!counting.load(std::memory_order_relaxed)) return p;
  auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t now = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  std::int64_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

// The replacement operators below allocate with malloc, so free is the matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void Uncount(void* p) {
  if (p && counting.load(std::memory_order_relaxed)) {
    live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                         std::memory_order_relaxed);
  }
  std::free(p);
}

constexpr int kEntries = 200'000;
constexpr std::int64_t kLimit = 32 << 20;

// A manifest laid out as a publisher writes one: one entry per line, paths three to five
// folders deep, a real-looking digest, a few executables.
const std::string& Document() {
  static const std::string doc = [] {
    std::string s =
        "{\n  \"schema\": 1,\n  \"version\": \"1.4.2\",\n  \"target\": \"darwin-amd64\",\n"
        "  \"files\": [\n";
    char digest[65];
    auto entry = [&](const std::string& path, long size, bool executable) {
      for (int j = 0; j < 64; ++j)
        digest[j] = "0123456789abcdef"[(path.size() * 7 + j * 13 + size) % 16];
      digest[64] = '\0';
      s += "    {\"path\": \"" + path + "\", \"sha256\": \"" + digest +
           "\", \"size\": " + std::to_string(size) + (executable ? ", \"executable\": true" : "") +
           "},\n";
    };
    entry("quarrowen-client", 48'213'004, true);
    char path[128];
    for (int i = 1; i < kEntries; ++i) {
      std::snprintf(path, sizeof path, "visuals/world/region_%03d/props_%02d/item_%06d.png",
                    i % 211, i % 37, i);
      entry(path, 1000 + (i * 7919L) % 200'000, i % 5000 == 0);
    }
    s.resize(s.size() - 2);  // the last comma and line break
    s += "\n  ]\n}\n";
    return s;
  }();
  return doc;
}

struct NullHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NullHandler> {};

void BM_BareSaxParse(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    rapidjson::StringStream in(doc.c_str());
    NullHandler handler;
    rapidjson::Reader reader;
    bool ok = !reader.Parse(in, handler).IsError();
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("floor parse failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
  state.counters["doc_MiB"] = static_cast<double>(doc.size()) / (1 << 20);
}

// Measured with the document already in memory, as the manifest is read whole before decoding.
void BM_DecodeValidate(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    distribution::Manifest manifest;
    base::MemoryReader in(doc);
    auto decoded = distribution::Decode(in, kLimit, manifest);
    auto valid = decoded ? distribution::Validate(manifest) : decoded;
    if (!valid) state.SkipWithError(valid.error().Text().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

// Peak heap of one decode + validate, as a multiple of the document's size: on its own, and
// with the document (which the caller holds in memory throughout) added.
void BM_DecodeValidatePeakMemory(benchmark::State& state) {
  const std::string& doc = Document();
  std::int64_t worst = 0;
  for (auto _ : state) {
    live_bytes = 0;
    peak_bytes = 0;
    counting = true;
    {
      distribution::Manifest manifest;
      base::MemoryReader in(doc);
      auto decoded = distribution::Decode(in, kLimit, manifest);
      auto valid = decoded ? distribution::Validate(manifest) : decoded;
      if (!valid) state.SkipWithError(valid.error().Text().c_str());
    }
    counting = false;
    worst = std::max(worst, peak_bytes.load());
  }
  auto size = static_cast<double>(doc.size());
  state.counters["peak_heap_x_doc"] = static_cast<double>(worst) / size;
  state.counters["peak_with_doc_x_doc"] = (static_cast<double>(worst) + size) / size;
}

void BM_DecodeOnly(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    distribution::Manifest manifest;
    base::MemoryReader in(doc);
    if (!distribution::Decode(in, kLimit, manifest)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

void BM_ValidateOnly(benchmark::State& state) {
  distribution::Manifest manifest;
  base::MemoryReader in(Document());
  if (!distribution::Decode(in, kLimit, manifest)) {
    state.SkipWithError("decode failed");
    return;
  }
  for (auto _ : state) {
    auto valid = distribution::Validate(manifest);
    if (!valid) state.SkipWithError(valid.error().Text().c_str());
  }
}

BENCHMARK(BM_BareSaxParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeValidate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeValidatePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateOnly)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t n) { return Count(std::malloc(n ? n : 1)); }
void* operator new[](std::size_t n) { return Count(std::malloc(n ? n : 1)); }
void operator delete(void* p) noexcept { Uncount(p); }
void operator delete[](void* p) noexcept { Uncount(p); }
void operator delete(void* p, std::size_t) noexcept { Uncount(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncount(p); }

BENCHMARK_MAIN();
