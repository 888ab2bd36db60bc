#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "cmd/launcher/status.h"
#include "cmd/launcher/ticker.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/launcherui/event.h"
#include "internal/launcherui/window.h"
#include "internal/release/documents.h"

namespace launcher {

// The loop's period, and the longest a still screen goes without a repaint.
inline constexpr auto kTickPeriod = std::chrono::milliseconds(50);
inline constexpr auto kRepaintEvery = std::chrono::seconds(1);

// What a press on the play button does, given the tick's copy of the status record.
enum class PlayAction { kNone, kHandOff, kNewPass };
PlayAction PlayActionFor(const launcherui::Event& ev, const status& copy, bool checkOnly);

// Everything visible that the loop compares between paints.
struct PaintedState {
  update::Progress progress;
  bool busy = false;
  bool ready = false;
  std::optional<std::string> err;  // the error's text; no error differs from every text
  std::string lang;
  int x = 0, y = 0;
  bool down = false;
  bool operator==(const PaintedState&) const;
};
PaintedState VisibleState(const status& copy, const std::string& lang, const launcherui::Event& ev);

// The last paint: what it showed and when.
struct LastPaint {
  PaintedState shown;
  LoopClock::time_point at;
};
// True when nothing was painted yet, something visible changed, or more than kRepaintEvery
// passed since the last paint.
bool NeedsRepaint(const std::optional<LastPaint>& last, const PaintedState& now,
                  LoopClock::time_point t);

// The window run's inputs and collaborators; run() wires the real ones, tests their own.
struct WindowRun {
  std::string lang;  // "es", "en" or "br"
  bool checkOnly = false;
  std::chrono::nanoseconds limit{0};  // zero or less: no limit
  SharedStatus* st = nullptr;
  base::Context ctx = base::Context::Background();  // the run's; cancelled on the way out
  launcherui::Window* window = nullptr;             // as Open gives it
  LoopClock* clock = nullptr;
  std::function<void()> pass;  // one whole update pass; started on its own thread
  std::function<base::Status()> writeLocation;
  std::function<base::Status()> handOff;  // releases the lock and starts the client
};

// The window branch of the launcher run: loads the art, writes the location file, starts the
// first pass and ticks every kTickPeriod until the close gesture, the duration limit or a
// hand-off ends it. On every way out after the first pass started, the context is cancelled
// and every pass it started has ended before this returns. Returns the art, location-file,
// Draw or hand-off error, else none.
base::Status RunWindow(const WindowRun& r);

}  // namespace launcher
