#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "internal/base/flags.h"
#include "internal/release/documents.h"
#include "internal/release/envelope.h"
#include "internal/release/identity.h"

namespace launcher {

inline constexpr const char* kVersion = release::kProgramVersion;

// The eight inputs of a launcher run, plus -version.
struct Options {
  std::string dir;  // possibly relative; made absolute by the run
  std::string updateURL;
  std::string authURL;  // may be empty: then the client gets no auth variable
  std::string lang;     // normalised: "es", "en" or "br"
  bool allowInsecure = false;
  bool headless = false;
  bool check = false;
  std::chrono::nanoseconds duration{0};  // zero or less: no limit
  bool version = false;
  // Not an option: the raw Ed25519 keys of the policyKeys build setting, which the entry puts
  // here. Empty for a build without signed policies.
  std::vector<std::string> policyKeys;
  // Not an option either: the policyChannel build setting, the channel whose signed policy
  // this build accepts.
  std::string policyChannel{release::kDefaultChannel};
  // Nor this: the launcherTarget build setting, the target whose release this build installs.
  std::string target{release::kLauncherTarget};
};

// "en" and "br" stay; everything else, compared whole and case-sensitively, becomes "es".
std::string NormalizeLanguage(const std::string& lang);

// Defines the options on `flags` with their defaults; `configDir` gives the -dir default.
void DefineOptions(base::FlagSet& flags, Options& options, const std::string& configDir);

}  // namespace launcher
