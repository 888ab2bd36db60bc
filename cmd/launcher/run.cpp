#include "cmd/launcher/run.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "cmd/launcher/handoff.h"
#include "cmd/launcher/loop.h"
#include "cmd/launcher/progress_line.h"
#include "cmd/launcher/signal_cancel.h"
#include "cmd/launcher/update_worker.h"
#include "internal/fs/file_lock.h"
#include "internal/launcherui/window.h"

namespace launcher {

base::Result<std::string> AbsoluteDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(dir.empty() ? "." : dir, ec);
  if (ec) return base::Fail(ec.message(), ec.value());
  std::string clean = absolute.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

base::Status run(const Options& o, int* interruptedBy) {
  if (interruptedBy) *interruptedBy = 0;
  auto dir = AbsoluteDir(o.dir);
  if (!dir) return std::unexpected(dir.error());
  auto lock = fs::Lock(*dir);
  if (!lock) return std::unexpected(lock.error());
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  SharedStatus st;
  UpdateWorker worker{
      .st = &st,
      .updateURL = o.updateURL,
      .allowInsecure = o.allowInsecure,
      .headless = o.headless,
      .ctx = ctx,
      .target = o.target,
      .checkOnly = o.check,
      .dir = *dir,
      .policyKeys = o.policyKeys,
      .policyChannel = o.policyChannel,
  };

  base::Status result;
  if (o.headless) {
    // A terminal gets a progress line; a pipe or a file gets nothing beyond the usual output.
    std::optional<ProgressLine> line;
    if (::isatty(STDERR_FILENO)) worker.line = &line.emplace(STDERR_FILENO);
    int signal = 0;
    {
      SignalCancel interrupt(ctx);
      worker.Pass();
      signal = interrupt.Received();
    }
    // Gone before the run's error is logged.
    line.reset();
    if (auto err = st.Copy().err) {
      // The cancellation surfaces at whichever file was in hand; what ended the pass was the
      // signal. An error of its own that came first (a server the same Ctrl-C stopped) is kept
      // as the message. A pass that finished in spite of the signal succeeded.
      result = signal != 0 && err->Is(ECANCELED) ? base::Fail("interrupted", ECANCELED)
                                                 : std::unexpected(*err);
      if (interruptedBy) *interruptedBy = signal;
    }
  } else {
    result = RunWindow({
        .lang = o.lang,
        .checkOnly = o.check,
        .limit = o.duration,
        .st = &st,
        .ctx = ctx,
        .window = &launcherui::Open(),
        .clock = &SystemClock(),
        .pass = [&worker] { worker.Pass(); },
        .writeLocation = [&dir] { return WriteLocationFile(*dir); },
        .handOff = [&] { return HandOff(*dir, o.authURL, *lock, o.target); },
    });
  }
  ctx.Cancel();
  (void)lock->Close();
  return result;
}

}  // namespace launcher
