#pragma once

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include "internal/base/thread_annotations.h"
#include "internal/update/progress.h"

namespace launcher {

// The progress line of a headless pass whose standard error is a terminal: phase, percentage,
// size done of total (MiB, or GiB from a GiB on) with how much of it was reused when any was,
// rate of the bytes fetched, time left and the current file, redrawn in place.
//
// Reports arrive from any thread, with the installer's progress lock held, and are only stored;
// a thread of the line's own draws them, at most four times a second and at least once a second
// while the pass runs, so a terminal that is slow to take output never holds up the pass.
class ProgressLine {
 public:
  // Draws on `fd`, which must be a terminal and stay open while the line lives.
  explicit ProgressLine(int fd);
  // Clears the line, as Clear does, and ends the drawing thread.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Report(const update::Progress& p);
  // Erases the line when one is shown; nothing is drawn afterwards. When it returns, the
  // terminal's cursor stands at the start of an empty line.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw();

  const int fd_;
  base::Mutex mu_;  // never held while writing
  std::condition_variable wake_;
  update::Progress latest_ GUARDED_BY(mu_);
  bool reported_ GUARDED_BY(mu_) = false;  // a report has arrived
  bool fresh_ GUARDED_BY(mu_) = false;     // latest_ has not been drawn
  bool stopped_ GUARDED_BY(mu_) = false;
  bool idle_ GUARDED_BY(mu_) = false;     // the drawer waits for a report
  base::Mutex out_ ACQUIRED_BEFORE(mu_);  // held while writing to the terminal
  bool shown_ GUARDED_BY(out_) = false;   // a line stands on the terminal
  std::thread drawer_;
};

// The text of one progress line, at most `columns` - 1 columns wide (the last column stays free
// so that the terminal never wraps). `rate` is in bytes per second, 0 when not known yet. Path
// characters that a terminal would act on are shown as "?"; a path too long for the rest of the
// line keeps its end, after "...". On a narrow terminal the time left, then the rate, then the
// sizes give way before the file's name gets fewer than 16 columns; phase and percentage stay.
std::string ProgressText(const update::Progress& p, double rate, int columns);

}  // namespace launcher
