// Decoding and validating a release manifest of 200,000 entries (about 30 MiB), beside the
// floor: the JSON parser's own SAX pass over the same bytes with a handler that does nothing.
// Goals: decode + validate within 4 times the floor's time, and peak memory within 4 times the
// document's size. Memory is the growth of the process's resident set at its peak, so that the
// tables kept in large pages, which bypass the heap, count as much as heap blocks.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "internal/base/io.h"
#include "internal/release/decode.h"
#include "internal/release/validate.h"

namespace {

// A field of /proc/self/status, in bytes, or -1.
std::int64_t StatusBytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::atoll(line.c_str() + field.size() + 1) * 1024;
    }
  }
  return -1;
}

constexpr int kEntries = static_cast<int>(release::kMaxFiles);
constexpr std::int64_t kLimit = release::kManifestLimit;

// A manifest laid out as a publisher writes one: one entry per line, paths three to five
// folders deep, a real-looking digest, a few executables.
const std::string& Document() {
  static const std::string doc = [] {
    std::string s =
        "{\n  \"schema\": 1,\n  \"version\": \"1.4.2\",\n  \"target\": \"darwin-amd64\",\n"
        "  \"files\": [\n";
    char digest[65];
    auto entry = [&](const std::string& path, long size, bool executable) {
      for (std::size_t j = 0; j < 64; ++j)
        digest[j] =
            "0123456789abcdef"[(path.size() * 7 + j * 13 + static_cast<std::size_t>(size)) % 16];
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

// The document for one run to decode in place, which overwrites it: copied afresh each time,
// outside the timing.
std::string& FreshCopy(benchmark::State& state, const std::string& doc, std::string& copy) {
  state.PauseTiming();
  copy = doc;
  state.ResumeTiming();
  return copy;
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

// Decoded in place, as the launcher decodes a manifest it has read whole: each run gets a fresh
// copy of the document (not timed), which decoding overwrites.
void BM_DecodeValidate(benchmark::State& state) {
  const std::string& doc = Document();
  std::string copy;
  for (auto _ : state) {
    release::Manifest manifest;
    auto decoded = release::DecodeInPlace(FreshCopy(state, doc, copy), manifest);
    auto valid = decoded ? release::Validate(manifest) : decoded;
    if (!valid) state.SkipWithError(valid.error().Text().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

// The same through a reader, as the publisher and the policies are decoded.
void BM_DecodeValidateStreaming(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    release::Manifest manifest;
    base::MemoryReader in(doc);
    auto decoded = release::Decode(in, kLimit, manifest);
    auto valid = decoded ? release::Validate(manifest) : decoded;
    if (!valid) state.SkipWithError(valid.error().Text().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

// Peak memory of one decode + validate, as a multiple of the document's size: on its own, and
// with the document (which the caller holds in memory throughout) added. Freed heap blocks are
// given back first, so that reusing them cannot hide what a pass needs.
void BM_DecodeValidatePeakMemory(benchmark::State& state) {
  const std::string& doc = Document();
  std::int64_t worst = 0;
  std::string copy;
  for (auto _ : state) {
    copy = doc;  // the document decoding overwrites, resident before the peak is reset
    ::malloc_trim(0);
    // Writing 5 resets the peak to the current resident size.
    if (!(std::ofstream("/proc/self/clear_refs") << "5" << std::flush)) {
      state.SkipWithError("cannot reset the peak resident size");
      return;
    }
    const std::int64_t before = StatusBytes("VmRSS");
    {
      release::Manifest manifest;
      auto decoded = release::DecodeInPlace(copy, manifest);
      auto valid = decoded ? release::Validate(manifest) : decoded;
      if (!valid) state.SkipWithError(valid.error().Text().c_str());
    }
    const std::int64_t peak = StatusBytes("VmHWM");
    if (before < 0 || peak < 0) {
      state.SkipWithError("no resident size in /proc/self/status");
      return;
    }
    worst = std::max(worst, peak - before);
  }
  auto size = static_cast<double>(doc.size());
  state.counters["peak_x_doc"] = static_cast<double>(worst) / size;
  state.counters["peak_with_doc_x_doc"] = (static_cast<double>(worst) + size) / size;
}

void BM_DecodeOnly(benchmark::State& state) {
  const std::string& doc = Document();
  std::string copy;
  for (auto _ : state) {
    release::Manifest manifest;
    if (!release::DecodeInPlace(FreshCopy(state, doc, copy), manifest))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

void BM_ValidateOnly(benchmark::State& state) {
  release::Manifest manifest;
  base::MemoryReader in(Document());
  if (!release::Decode(in, kLimit, manifest)) {
    state.SkipWithError("decode failed");
    return;
  }
  for (auto _ : state) {
    auto valid = release::Validate(manifest);
    if (!valid) state.SkipWithError(valid.error().Text().c_str());
  }
}

// One entry whose path, unknown key or digest fills the document: a single text the parser
// must copy whole, where the realistic document gives it 600,000 short ones.
const std::string& OneLongText(int which) {
  static std::string docs[3];
  std::string& doc = docs[which];
  if (!doc.empty()) return doc;
  const std::string digest(64, 'a');
  const std::string before[] = {"{\"path\": \"",
                                "{\"path\": \"a\", \"sha256\": \"" + digest + "\", \"",
                                "{\"path\": \"a\", \"sha256\": \""};
  const std::string after[] = {"\", \"sha256\": \"" + digest + "\", \"size\": 1}", "\": 1}",
                               "\", \"size\": 1}"};
  const std::string head =
      R"({"schema": 1, "version": "1.4.2", "target": "darwin-amd64", "files": [)";
  const std::string tail = "]}";
  const std::size_t room = static_cast<std::size_t>(kLimit) - head.size() - tail.size() -
                           before[which].size() - after[which].size();
  doc = head + before[which] + std::string(room, 'x') + after[which] + tail;
  return doc;
}

// Decoding and validating must refuse each of them; the time is that of finding out.
void BM_DecodeValidateOneLongText(benchmark::State& state) {
  const std::string& doc = OneLongText(static_cast<int>(state.range(0)));
  std::string copy;
  for (auto _ : state) {
    release::Manifest manifest;
    auto decoded = release::DecodeInPlace(FreshCopy(state, doc, copy), manifest);
    if (decoded && release::Validate(manifest)) state.SkipWithError("a long text was accepted");
    benchmark::DoNotOptimize(manifest);
  }
  state.SetLabel(std::array{"path", "key", "digest"}[static_cast<std::size_t>(state.range(0))]);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

BENCHMARK(BM_BareSaxParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeValidate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeValidateStreaming)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeValidatePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeValidateOneLongText)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
