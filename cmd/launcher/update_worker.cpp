/*
 * Runs one update pass and records its outcome in the shared status. Pass marks the record busy,
 * routes progress reports to it, the terminal line and standard output, then calls RunPass, whose
 * first failing step ends the pass.
 */
#include "cmd/launcher/update_worker.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "internal/base/error.h"
#include "internal/update/updater.h"

namespace launcher {
namespace {

base::Status RunPass(const UpdateWorker& w, const update::Updater& updater, std::string& version) {
  auto policy = updater.Policy(w.ctx);
  if (!policy) return std::unexpected(policy.error());
  // Stored before the manifest is fetched, so the messages are there even if a later step fails.
  w.st->Update([&](status& s) { s.messages = policy->Messages; });

  auto manifest = updater.Manifest(w.ctx, w.target, *policy);
  if (!manifest) return std::unexpected(manifest.error());
  // This comes before the check-only branch, so a disabled version fails a mere check too.
  if (!policy->Allows(w.target, (*manifest)->BinaryVersion())) {
    return base::Fail("the published version is currently disabled by the server");
  }
  if (!w.checkOnly) {
    RETURN_IF_ERROR(updater.Install(w.ctx, w.dir, *manifest));
  }
  version = (*manifest)->BinaryVersion();
  return {};
}

}  // namespace

void UpdateWorker::Pass() const {
  st->Update([](status& s) {
    s.busy = true;
    s.err.reset();
    s.ready = false;
  });

  update::Updater updater;
  updater.BaseURL = updateURL;
  updater.AllowInsecure = allowInsecure;
  updater.PolicyKeys = policyKeys;
  updater.PolicyChannel = policyChannel;
  updater.Dir = dir;
  // "Ready" is the headless run's answer: when it cannot be written (a full device, a closed
  // pipe), the pass has not done its job and says why.
  std::optional<base::Error> unreported;
  updater.Progress = [this, &unreported](const update::Progress& p) {
    st->Update([&](status& s) { s.progress = p; });
    if (line) {
      if (p.Phase == "ready") {
        line->Clear();
      } else {
        line->Report(p);
      }
    }
    if (headless && p.Phase == "ready") {
      // fputs may only fill the buffer; the flush brings a write error out here, while errno still
      // holds its cause.
      if (std::fputs("Ready\n", stdout) == EOF || std::fflush(stdout) != 0) {
        unreported = base::Error::Wrap("write standard output", base::Error::FromErrno(errno));
      }
    }
  };

  std::string version;
  base::Status outcome = RunPass(*this, updater, version);
  // An error from RunPass takes precedence over a failed write.
  if (outcome && unreported) outcome = std::unexpected(*unreported);
  // A single Update, so no Copy sees busy cleared without the outcome; a failed pass keeps the
  // earlier version.
  st->Update([&](status& s) {
    if (outcome) s.version = version;
    s.err = outcome ? std::nullopt : std::optional(outcome.error());
    s.ready = outcome.has_value();
    s.busy = false;
  });
}

}  // namespace launcher
