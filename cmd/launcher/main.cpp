// The launcher's process entry: options, configuration folder, dispatch and exit status.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/launcher/config_dir.h"
#include "cmd/launcher/error_screen.h"
#include "cmd/launcher/options.h"
#include "cmd/launcher/run.h"
#include "internal/base/flags.h"
#include "internal/base/log.h"
#include "internal/base/quote.h"
#include "internal/launcherui/window.h"
#include "internal/release/documents.h"
#include "internal/release/envelope.h"

// Set only by the build (the policyKeys setting); the launcher has no other way to learn them.
#ifndef LAUNCHER_POLICY_KEYS
#define LAUNCHER_POLICY_KEYS ""
#endif
// Likewise the policyChannel setting.
#ifdef LAUNCHER_POLICY_CHANNEL
constexpr std::string_view kPolicyChannel = LAUNCHER_POLICY_CHANNEL;
#else
constexpr std::string_view kPolicyChannel = release::kDefaultChannel;
#endif
// And the launcherTarget setting.
#ifdef LAUNCHER_TARGET
constexpr std::string_view kTarget = LAUNCHER_TARGET;
#else
constexpr std::string_view kTarget = release::kLauncherTarget;
#endif

int main(int argc, char** argv) {
  // A key list that does not read is a broken build. Stop before anything else rather than run
  // trusting fewer keys than the studio meant, or none at all and so the unsigned policy.
  auto policyKeys = release::ParsePolicyKeys(LAUNCHER_POLICY_KEYS);
  if (!policyKeys) {
    base::LogLine(base::Error::Wrap("policyKeys build setting", policyKeys.error()).Text());
    return 1;
  }
  // A channel no publisher can sign for would refuse every policy: the same broken build.
  if (!release::ValidChannel(kPolicyChannel)) {
    base::LogLine("policyChannel build setting: invalid channel name " +
                  base::Quote(kPolicyChannel));
    return 1;
  }
  // A target no release can be published for would fail every pass.
  if (!release::ValidTarget(kTarget)) {
    base::LogLine("launcherTarget build setting: invalid target " + base::Quote(kTarget));
    return 1;
  }

  // main() already runs on the process's main thread, which the window library needs; the
  // window loop and headless work both stay on it.
  auto configDir = launcher::UserConfigDir();
  if (!configDir) {
    base::LogLine(configDir.error().Text());
    return 1;
  }

  launcher::Options options;
  base::FlagSet flags(argc > 0 ? argv[0] : "launcher");
  launcher::DefineOptions(flags, options, *configDir);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (flags.Parse(args)) {
    case base::FlagSet::Outcome::kOk:
      break;
    case base::FlagSet::Outcome::kHelp:
      // Which release a build installs is fixed when it is built; the listing says which.
      std::fprintf(stderr, "Installs the release for %.*s (build setting launcherTarget).\n",
                   static_cast<int>(kTarget.size()), kTarget.data());
      return 0;
    case base::FlagSet::Outcome::kError:
      return 2;
  }
  options.lang = launcher::NormalizeLanguage(options.lang);
  options.policyKeys = std::move(*policyKeys);
  options.policyChannel = kPolicyChannel;
  options.target = kTarget;

  if (options.version) {
    // The version is the whole answer; when it cannot be written (a full device, a closed
    // pipe), the caller must not take the silence for it.
    if (std::printf("%s\n", launcher::kVersion) < 0 || std::fflush(stdout) != 0) {
      base::LogLine(
          base::Error::Wrap("write standard output", base::Error::FromErrno(errno)).Text());
      return 1;
    }
    return 0;
  }

  if (options.headless) {
    int interruptedBy = 0;
    base::Status outcome = launcher::run(options, &interruptedBy);
    if (!outcome) {
      base::LogLine(outcome.error().Text());
      std::fflush(stdout);
      return interruptedBy != 0 ? launcher::InterruptedStatus(interruptedBy) : 1;
    }
    return 0;
  }

  // The window loop keeps the main thread; the run goes on the body's thread. A failed run
  // shows its error in the still open window, then ends the process from that thread: exit()
  // would run static destructors under the live loop.
  base::Status windowed = launcherui::Run([&options] {
    base::Status outcome = launcher::run(options);
    if (outcome) return;
    launcher::showError(outcome.error(), options.lang, options.duration);
    base::LogLine(outcome.error().Text());
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(1);
  });
  // A window that could not be opened is a failed run, not a closed one (Run logged why).
  return windowed ? 0 : 1;
}
