// The launcher's process entry: options, configuration folder, dispatch and exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/launcher/config_dir.h"
#include "cmd/launcher/options.h"
#include "cmd/launcher/run.h"
#include "internal/base/flags.h"
#include "internal/base/log.h"

int main(int argc, char** argv) {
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
    case base::FlagSet::Outcome::kOk: break;
    case base::FlagSet::Outcome::kHelp: return 0;
    case base::FlagSet::Outcome::kError: return 2;
  }
  options.lang = launcher::NormalizeLanguage(options.lang);

  if (options.version) {
    std::printf("%s\n", launcher::kVersion);
    return 0;
  }

  base::Status outcome = launcher::run(options);
  if (!outcome) {
    base::LogLine(outcome.error().Text());
    std::fflush(stdout);
    return 1;
  }
  return 0;
}
