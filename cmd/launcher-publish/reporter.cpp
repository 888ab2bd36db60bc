/*
 * Prints an operation's lines to one stream, keeps a single redrawn progress line on another, and
 * formats the sizes and counts shown to the user. Begin resets a phase, Advance adds bytes and
 * redraws once enough time has passed, and End or the next Line wipes what Draw left. One mutex
 * covers both the counters and the drawing, so a line and a redraw from different threads cannot
 * mix.
 */
#include "cmd/launcher-publish/reporter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace publisher {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);

// The terminal's width, so the redrawn line never wraps (a wrapped line cannot be redrawn).
std::size_t Columns(std::FILE* f) {
  winsize ws{};
  // A reported width of zero counts as unknown. Draw subtracts one from the result, which would
  // wrap round on an unsigned zero.
  if (::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

std::string FormatBytes(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // 12582912 bytes start as 12288 KiB and, divided once more, print as "12.0 MiB". The bound on
  // unit stops at the last name, so larger values simply grow in TiB.
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text,
                value >= 100  ? "%.0f %s"
                : value >= 10 ? "%.1f %s"
                              : "%.2f %s",
                value, kUnits[unit]);
  return text;
}

// The plural is a bare "s", so the noun must form it that way; zero takes it too ("0 blobs").
std::string Count(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

ConsoleReporter::ConsoleReporter(std::FILE* out, std::FILE* progress, bool quiet)
    : out_(out),
      progress_(progress != nullptr && ::isatty(::fileno(progress)) ? progress : nullptr),
      quiet_(quiet) {}

void ConsoleReporter::Line(std::string_view text) {
  if (quiet_) return;
  base::MutexLock lock(mu_);
  Clear();
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void ConsoleReporter::Begin(std::string_view phase, std::int64_t total) {
  base::MutexLock lock(mu_);
  phase_ = phase;
  file_.clear();
  done_ = 0;
  total_ = total;
  started_ = std::chrono::steady_clock::now();
  // Back to the clock's epoch, so that the first Advance of a phase draws without waiting out the
  // interval.
  drawn_ = {};
}

void ConsoleReporter::Advance(std::int64_t bytes, std::string_view file) {
  if (quiet_ || progress_ == nullptr) return;
  base::MutexLock lock(mu_);
  done_ += bytes;
  if (file_ != file) file_ = file;
  // Bytes are added above even when no redraw is due, so the next one shows the full sum.
  if (std::chrono::steady_clock::now() - drawn_ >= kRedraw) Draw();
}

void ConsoleReporter::End() {
  base::MutexLock lock(mu_);
  Clear();
}

void ConsoleReporter::Draw() {
  auto now = std::chrono::steady_clock::now();
  drawn_ = now;
  double seconds = std::chrono::duration<double>(now - started_).count();
  auto rate = seconds > 0 ? static_cast<std::int64_t>(static_cast<double>(done_) / seconds) : 0;
  std::string line = phase_ + "  " + FormatBytes(done_) + " of " + FormatBytes(total_) + "  " +
                     FormatBytes(rate) + "/s  " + file_;
  // Cut by bytes at a character boundary; a name with multi-byte letters ends a little early.
  std::size_t width = Columns(progress_) - 1;
  // With width 79 and a two-byte letter at bytes 78 and 79, line[79] is a continuation byte, so
  // width drops to 78 and the whole letter goes.
  if (line.size() > width) {
    while (width > 0 && (static_cast<unsigned char>(line[width]) & 0xC0) == 0x80) --width;
    line.resize(width);
  }
  // Return to column one and erase to the end of the line, so a shorter text leaves no tail of the
  // longer one before it.
  std::fprintf(progress_, "\r\x1b[K%s", line.c_str());
  std::fflush(progress_);
  shown_ = true;
}

void ConsoleReporter::Clear() {
  // Only Draw sets shown_, and Advance calls it only with a terminal, so progress_ is not null
  // past this check.
  if (!shown_) return;
  std::fputs("\r\x1b[K", progress_);
  std::fflush(progress_);
  shown_ = false;
}

}  // namespace publisher
