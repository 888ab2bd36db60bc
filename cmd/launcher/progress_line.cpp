#include "cmd/launcher/progress_line.h"

#include <sys/ioctl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "internal/base/io.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

constexpr auto kFastest = 250ms;  // at most four redraws a second
constexpr auto kSlowest = 1s;     // the rate and time left age even when no report comes
constexpr auto kRateWindow = 5s;  // the rate is that of the last few seconds
constexpr int kDefaultColumns = 80;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;
// The columns a file's name keeps before the figures give way: enough for a name, if not for
// all of its folders.
constexpr int kFileRoom = 16;
// Back to the first column, then erase to the end of the line.
constexpr std::string_view kErase = "\r\x1b[K";

// One character as shown: its bytes and the columns it takes.
struct Cell {
  std::string bytes;
  int columns = 1;
};

// A path as terminal cells. Control characters (C0, DEL, C1), invisible format characters (which
// include the ones that reorder text) and bytes that are not UTF-8 become "?", so a manifest
// path can never move the cursor or change the terminal's state.
std::vector<Cell> Cells(std::string_view text) {
  std::vector<Cell> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || u_charType(c) == U_FORMAT_CHAR) {
      out.push_back({"?", 1});
      continue;
    }
    int columns = 1;
    auto width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) columns = 2;
    auto type = u_charType(c);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) columns = 0;
    out.push_back({std::string(text.substr(static_cast<std::size_t>(start),
                                           static_cast<std::size_t>(i - start))),
                   columns});
  }
  return out;
}

// The end of `path` that fits in `room` columns, after "..." when something was left out.
std::string Elide(std::string_view path, int room) {
  std::vector<Cell> cells = Cells(path);
  int all = 0;
  for (const Cell& c : cells) all += c.columns;
  std::string out;
  if (all <= room) {
    for (const Cell& c : cells) out += c.bytes;
    return out;
  }
  room -= 3;
  if (room <= 0) return "";
  std::size_t from = cells.size();
  for (int used = 0; from > 0 && used + cells[from - 1].columns <= room;) {
    used += cells[--from].columns;
  }
  out = "...";
  for (std::size_t i = from; i < cells.size(); ++i) out += cells[i].bytes;
  return out;
}

std::string Duration(double seconds) {
  auto s = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

int TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

}  // namespace

std::string ProgressText(const update::Progress& p, double rate, int columns) {
  const double done = static_cast<double>(std::max<std::int64_t>(p.Done, 0));
  const double total = static_cast<double>(std::max<std::int64_t>(p.Total, 0));
  const int percent =
      total > 0 ? static_cast<int>(std::clamp(std::floor(done * 100 / total), 0.0, 100.0)) : 0;
  // Both figures in the total's unit, so that they read as a fraction.
  const bool inGiB = total >= kGiB;
  const double unit = inGiB ? kGiB : kMiB;
  const char* unitName = inGiB ? "GiB" : "MiB";
  char head[64], sizes[96], speed[32] = "-- MiB/s";
  std::snprintf(head, sizeof head, "%-11.11s %3d%%", p.Phase.c_str(), percent);
  std::snprintf(sizes, sizeof sizes, "  %.1f/%.1f %s", done / unit, total / unit, unitName);
  if (p.Reused > 0) {
    // Part of the sizes: how much of what is done came from the files already there.
    const std::size_t used = std::strlen(sizes);
    std::snprintf(sizes + used, sizeof sizes - used, " (%.1f reused)",
                  static_cast<double>(p.Reused) / unit);
  }
  std::string left = "--:-- left";
  if (rate > 0 && std::isfinite(rate)) {
    if (rate >= kGiB) {
      std::snprintf(speed, sizeof speed, "%.1f GiB/s", rate / kGiB);
    } else {
      std::snprintf(speed, sizeof speed, "%.1f MiB/s", rate / kMiB);
    }
    left = Duration(std::max(total - done, 0.0) / rate) + " left";
  }
  // The figures in the order they give way when the terminal is narrow: the file being worked
  // on says more than the time left or the rate.
  const std::string parts[] = {head, sizes, std::string("  ") + speed, "  " + left};
  const int room = columns - 1;
  int fileColumns = 0;
  for (const Cell& c : Cells(p.File)) fileColumns += c.columns;
  // Two blanks between the figures and the file.
  const int fileNeeds = fileColumns > 0 ? 2 + std::min(fileColumns, kFileRoom) : 0;
  std::size_t shown = std::size(parts);
  std::string line;
  for (;; --shown) {
    line.clear();
    for (std::size_t i = 0; i < shown; ++i) line += parts[i];
    if (shown == 1 || fileColumns == 0 || static_cast<int>(line.size()) + fileNeeds <= room) {
      break;
    }
  }
  if (static_cast<int>(line.size()) >= room) {
    return line.substr(0, static_cast<std::size_t>(std::max(room, 0)));
  }
  std::string file = Elide(p.File, room - static_cast<int>(line.size()) - 2);
  if (!file.empty()) line += "  " + file;
  return line;
}

ProgressLine::ProgressLine(int fd) : fd_(fd), drawer_([this] { Draw(); }) {}

ProgressLine::~ProgressLine() {
  Clear();
  drawer_.join();
}

void ProgressLine::Report(const update::Progress& p) {
  base::MutexLock lock(mu_);
  if (stopped_) return;
  latest_ = p;
  fresh_ = true;
  reported_ = true;
  // The first report, and one that ends a quiet spell, is drawn at once.
  if (idle_) wake_.notify_one();
}

void ProgressLine::Clear() {
  base::MutexLock write(out_);
  {
    base::MutexLock lock(mu_);
    stopped_ = true;
  }
  wake_.notify_one();
  if (shown_) (void)base::WriteAll(fd_, kErase);
  shown_ = false;
}

void ProgressLine::Draw() {
  std::deque<std::pair<Clock::time_point, std::int64_t>> samples;
  std::string phase;
  base::MutexLock lock(mu_);
  for (;;) {
    idle_ = true;
    const auto slowest = Clock::now() + kSlowest;
    while (!stopped_ && !fresh_ && mu_.WaitUntil(wake_, slowest)) {
    }
    idle_ = false;
    if (stopped_) return;
    if (!reported_) continue;
    const update::Progress p = latest_;
    fresh_ = false;
    lock.Unlock();

    const auto now = Clock::now();
    // Each phase has its own pace; checking's matches must not inflate the download rate.
    if (p.Phase != phase) samples.clear();
    phase = p.Phase;
    // The rate is the network's: reused bytes come at the disk's pace, in bursts.
    samples.emplace_back(now, p.Done - p.Reused);
    while (samples.size() > 2 && now - samples[1].first >= kRateWindow) samples.pop_front();
    double rate = 0;
    if (std::chrono::duration<double> span = now - samples.front().first; span.count() > 0.2) {
      rate = static_cast<double>(samples.back().second - samples.front().second) / span.count();
    }
    {
      // Clear takes out_ first, so once stopped_ is seen false here no erase can come before
      // this line is written.
      base::MutexLock write(out_);
      {
        base::MutexLock check(mu_);
        if (stopped_) return;
      }
      // Written over the old line, then the rest of the old one erased, so it never flickers.
      std::string line = "\r" + ProgressText(p, rate, TerminalColumns(fd_)) + "\x1b[K";
      (void)base::WriteAll(fd_, line);
      shown_ = true;
    }

    lock.Lock();
    const auto fastest = Clock::now() + kFastest;
    while (!stopped_ && mu_.WaitUntil(wake_, fastest)) {
    }
  }
}

}  // namespace launcher
