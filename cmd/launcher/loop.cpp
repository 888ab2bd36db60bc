/*
 * Drives the launcher window: a ticking loop polls, paints and draws while workers run passes and
 * report through a shared status record. Each tick copies that record, acts on a click on the play
 * control, applies a language switch and repaints only if something visible changed or the last
 * paint has aged. Scope guards set the order at the end: workers are cancelled and awaited, then
 * the window closes, then the art's face.
 */
#include "cmd/launcher/loop.h"

#include <memory>

#include "cmd/launcher/wait_group.h"
#include "internal/base/error.h"
#include "internal/base/scope_exit.h"
#include "internal/screen/art.h"
#include "internal/screen/close_button.h"
#include "internal/screen/controls.h"

namespace launcher {
namespace {

launcherui::ImageView View(const screen::Image& canvas) {
  return {canvas.Data(), canvas.Bytes().size(), canvas.Width(), canvas.Height()};
}

}  // namespace

PlayAction PlayActionFor(const launcherui::Event& ev, const status& copy, bool checkOnly) {
  // A click during a running pass is dropped, not queued.
  if (!ev.Click || !screen::overPlay(ev.X, ev.Y) || copy.busy) return PlayAction::kNone;
  if (copy.ready && !checkOnly) return PlayAction::kHandOff;
  return PlayAction::kNewPass;  // a retry after a failure, or a new check in check-only mode
}

bool PaintedState::operator==(const PaintedState& o) const {
  return progress.Phase == o.progress.Phase && progress.File == o.progress.File &&
         progress.Done == o.progress.Done && progress.Total == o.progress.Total && busy == o.busy &&
         ready == o.ready && err == o.err && lang == o.lang && x == o.x && y == o.y &&
         down == o.down;
}

PaintedState VisibleState(const status& copy, const std::string& lang,
                          const launcherui::Event& ev) {
  PaintedState s;
  s.progress = copy.progress;
  s.busy = copy.busy;
  s.ready = copy.ready;
  // The error is kept as text, so two errors that read alike do not cause a repaint.
  if (copy.err) s.err = copy.err->Text();
  s.lang = lang;
  s.x = ev.X;
  s.y = ev.Y;
  s.down = ev.Down;
  return s;
}

bool NeedsRepaint(const std::optional<LastPaint>& last, const PaintedState& now,
                  LoopClock::time_point t) {
  return !last || !(last->shown == now) || t - last->at > kRepaintEvery;
}

base::Status RunWindow(const WindowRun& r) {
  auto loaded = screen::loadArt(r.lang);
  if (!loaded) return std::unexpected(loaded.error());
  std::unique_ptr<screen::artSet> art = std::move(*loaded);
  std::string lang = r.lang;
  // Destroyed in reverse: the window is closed before the current art set's face.
  base::ScopeExit closeFace([&art] {
    if (art) art->face.Close();
  });
  launcherui::Window& window = *r.window;
  base::ScopeExit closeWindow([&window] { window.Close(); });

  // Comes before the first pass: on failure the guards above close the window and the face, and no
  // worker has started.
  RETURN_IF_ERROR(r.writeLocation());

  WaitGroup workers;
  auto startPass = [&] { workers.Go(r.pass); };
  startPass();
  base::ScopeExit stopWorkers([&] {
    r.ctx.Cancel();
    workers.Wait();
  });

  Ticker tick(*r.clock, kTickPeriod);
  const LoopClock::time_point start = r.clock->Now();
  screen::closeGesture gesture;
  std::optional<LastPaint> last;
  for (;; tick.Wait()) {
    const launcherui::Event ev = window.Poll();
    if (gesture.clicked(ev)) return {};
    if (r.limit.count() > 0 && r.clock->Now() - start > r.limit) return {};

    status copy = r.st->Copy();
    switch (PlayActionFor(ev, copy, r.checkOnly)) {
      case PlayAction::kNone:
        break;
      case PlayAction::kHandOff:
        // handOff runs before the scope guards do, so the window is still open during the call.
        return r.handOff();
      case PlayAction::kNewPass:
        // Marked busy before the worker exists, so no later tick can start a second pass.
        r.st->Update([](status& s) {
          s.busy = true;
          s.ready = false;
          s.err.reset();
        });
        startPass();
        break;
    }

    screen::LanguageChoice choice = selectLanguage(std::move(art), ev, lang);
    art = std::move(choice.art);
    lang = std::move(choice.lang);

    // The copy was taken before a click's update above, so a newly started pass shows from the
    // next tick on.
    PaintedState now = VisibleState(copy, lang, ev);
    if (!NeedsRepaint(last, now, r.clock->Now())) continue;
    art->paint(ev, lang, copy);
    RETURN_IF_ERROR(window.Draw(View(art->canvas)));
    last = LastPaint{std::move(now), r.clock->Now()};
  }
}

}  // namespace launcher
