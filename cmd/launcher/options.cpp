/*
 * Ties the command-line options to the fields of Options, with defaults from the build settings
 * and the configuration folder, and reduces a language to a supported code. The flags keep
 * pointers into the Options object, so it must stay alive and in place until parsing is done.
 */
#include "cmd/launcher/options.h"

#include <filesystem>

#include "internal/base/flags.h"

#ifndef LAUNCHER_DEFAULT_UPDATE_URL
#error "build settings come from CMake"
#endif

namespace launcher {

std::string NormalizeLanguage(const std::string& lang) {
  return lang == "en" || lang == "br" ? lang : "es";
}

void DefineOptions(base::FlagSet& flags, Options& o, const std::string& configDir) {
  // A build setting that does not read as a boolean means false.
  bool insecureDefault = base::ParseBool(LAUNCHER_DEFAULT_ALLOW_INSECURE).value_or(false);
  // Normalised as text only, without looking at the disk: "/home/p/./.config" gives
  // "/home/p/.config/Temberyl".
  flags.String("dir", &o.dir, (std::filesystem::path(configDir) / "Temberyl").lexically_normal(),
               "game installation directory");
  flags.String("update-url", &o.updateURL, LAUNCHER_DEFAULT_UPDATE_URL, "release service URL");
  flags.String("auth-url", &o.authURL, LAUNCHER_DEFAULT_AUTH_URL, "game authentication URL");
  // Parsing stores whatever was typed; main() passes it through NormalizeLanguage afterwards.
  flags.String("lang", &o.lang, "es", "es, en, br");
  flags.Bool("allow-insecure", &o.allowInsecure, insecureDefault,
             "development: allow HTTP updates/authentication");
  flags.Bool("headless", &o.headless, false, "verify/install without graphical interface");
  flags.Bool("check", &o.check, false, "read policy and manifest without installing");
  flags.Duration("duration", &o.duration, std::chrono::nanoseconds(0),
                 "close GUI after this duration (smoke testing)");
  flags.Bool("version", &o.version, false, "print launcher version");
}

}  // namespace launcher
