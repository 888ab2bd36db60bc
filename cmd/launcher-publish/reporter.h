#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/io.h"
#include "internal/base/thread_annotations.h"

namespace publisher {

// Where the publisher's operations send what they have to say: whole lines (notes, removals,
// faults, summaries) and the byte progress of a hashing or copying phase. Progress calls may
// come from several threads at once; lines come from the thread that runs the operation.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void Line(std::string_view text) = 0;
  // A phase of `total` bytes begins; Advance adds bytes done on `file`; End closes the phase.
  virtual void Begin(std::string_view phase, std::int64_t total) { (void)phase, (void)total; }
  virtual void Advance(std::int64_t bytes, std::string_view file) { (void)bytes, (void)file; }
  virtual void End() {}
};

// Keeps the lines and drops progress: for tests, and for callers that print lines themselves.
class LineCollector final : public Reporter {
 public:
  void Line(std::string_view text) override { lines_.emplace_back(text); }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// The command's own reporter. Lines go to `out`; with a terminal behind `progress`, one progress
// line (phase, bytes done of total, rate, current file) is redrawn there at most ten times a
// second and wiped before every line and at the end of a phase. `quiet` drops both.
class ConsoleReporter final : public Reporter {
 public:
  ConsoleReporter(std::FILE* out, std::FILE* progress, bool quiet);
  void Line(std::string_view text) override;
  void Begin(std::string_view phase, std::int64_t total) override;
  void Advance(std::int64_t bytes, std::string_view file) override;
  void End() override;

 private:
  void Draw() REQUIRES(mu_);
  void Clear() REQUIRES(mu_);

  std::FILE* out_;
  std::FILE* progress_;  // null without a terminal
  bool quiet_;
  base::Mutex mu_;
  std::string phase_ GUARDED_BY(mu_), file_ GUARDED_BY(mu_);
  std::int64_t done_ GUARDED_BY(mu_) = 0, total_ GUARDED_BY(mu_) = 0;
  std::chrono::steady_clock::time_point started_ GUARDED_BY(mu_), drawn_ GUARDED_BY(mu_);
  bool shown_ GUARDED_BY(mu_) = false;
};

// Counts the bytes read through it into a reporter's progress, naming `file`.
class MeteredReader final : public base::Reader {
 public:
  MeteredReader(base::Reader& in, Reporter& out, std::string_view file)
      : in_(in), out_(out), file_(file) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    auto n = in_.Read(buffer);
    if (n && *n > 0) out_.Advance(static_cast<std::int64_t>(*n), file_);
    return n;
  }

 private:
  base::Reader& in_;
  Reporter& out_;
  std::string_view file_;
};

// "0 B", "999 B", "1.5 KiB", "12.0 MiB", "8.00 GiB": binary units, three significant figures.
std::string FormatBytes(std::int64_t bytes);

// "1 blob", "3 blobs".
std::string Count(std::size_t n, std::string_view noun);

}  // namespace publisher
