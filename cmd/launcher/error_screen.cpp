/*
 * Runs a poll loop that keeps one error on the launcher screen until a close request, the time
 * limit or a failed draw ends it. Each pass polls the window, tests for an end, lets a language
 * flag swap the art, then paints and draws. Passes whose event equals the last one painted skip
 * the painting, since the error itself never changes.
 */
#include "cmd/launcher/error_screen.h"

#include <memory>

#include "cmd/launcher/status.h"
#include "internal/base/scope_exit.h"
#include "internal/screen/art.h"
#include "internal/screen/close_button.h"
#include "internal/screen/controls.h"

namespace launcher {
namespace {

// A status record that holds nothing but the error; made afresh for every paint.
status ErrorOnly(const base::Error& err) {
  status s;
  s.progress = {};
  s.progress.Phase.clear();
  s.busy = false;
  s.ready = false;
  s.err = err;
  return s;
}

bool SameEvent(const launcherui::Event& a, const launcherui::Event& b) {
  return a.X == b.X && a.Y == b.Y && a.Click == b.Click && a.Down == b.Down && a.Close == b.Close;
}

base::Status Draw(launcherui::Window& window, const screen::artSet& art) {
  return window.Draw(
      {art.canvas.Data(), art.canvas.Bytes().size(), art.canvas.Width(), art.canvas.Height()});
}

}  // namespace

void showError(const base::Error& err, const std::string& lang, std::chrono::nanoseconds limit) {
  ShowErrorOn(launcherui::Open(), SystemClock(), err, lang, limit);
}

void ShowErrorOn(launcherui::Window& window, LoopClock& clock, const base::Error& err,
                 const std::string& lang, std::chrono::nanoseconds limit) {
  auto loaded = screen::loadArt(lang);
  if (!loaded) return;
  std::unique_ptr<screen::artSet> art = std::move(*loaded);
  std::string current = lang;
  // Holds art by reference, so the face closed is that of the art set in use at the end, not of
  // the first one loaded.
  base::ScopeExit onExit([&window, &art] {
    window.Close();
    if (art) art->face.Close();
  });

  const LoopClock::time_point start = clock.Now();
  launcherui::Event shown;  // the all-zero event of the first paint
  art->paint(shown, current, ErrorOnly(err));
  (void)Draw(window, *art);  // the screen goes on even if this first frame is lost

  screen::closeGesture gesture;
  for (;; clock.Sleep(kErrorPollPeriod)) {
    const launcherui::Event ev = window.Poll();
    if (gesture.clicked(ev)) return;
    if (limit.count() > 0 && clock.Now() - start > limit) return;
    // The continue still goes through the Sleep in the loop header, so an idle window does not
    // spin.
    if (SameEvent(ev, shown)) continue;
    screen::LanguageChoice choice = selectLanguage(std::move(art), ev, current);
    art = std::move(choice.art);
    current = std::move(choice.lang);
    art->paint(ev, current, ErrorOnly(err));
    if (!Draw(window, *art)) return;
    shown = ev;
  }
}

}  // namespace launcher
