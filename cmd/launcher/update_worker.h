#pragma once

#include <string>
#include <vector>

#include "cmd/launcher/progress_line.h"
#include "cmd/launcher/status.h"
#include "internal/base/context.h"
#include "internal/release/envelope.h"

namespace launcher {

// One update pass against the release service: policy, manifest, support check and, unless
// check-only, installation. Publishes progress and outcome in the shared status record.
struct UpdateWorker {
  SharedStatus* st = nullptr;
  std::string updateURL;
  bool allowInsecure = false;
  bool headless = false;
  base::Context ctx = base::Context::Background();
  std::string target;
  bool checkOnly = false;
  std::string dir;  // absolute
  // Raw Ed25519 keys the policy must be signed by; empty: the unsigned policy.
  std::vector<std::string> policyKeys;
  // The channel a signed policy must be for; used only with policyKeys.
  std::string policyChannel{release::kDefaultChannel};
  // Headless with standard error on a terminal: shows every report, and is cleared before
  // "Ready" is printed.
  ProgressLine* line = nullptr;

  void Pass() const;
};

}  // namespace launcher
