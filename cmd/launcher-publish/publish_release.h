#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace publisher {

struct PublishRequest {
  std::string from;           // the build folder
  std::string to;             // the release service tree
  std::string version;
  std::string target;         // a target name, or "android-content" (manifest only, no policy)
  std::string clientVersion;  // empty when the client carries the release's own version
  std::vector<std::string> withdraw;                 // versions no longer allowed to play
  std::optional<std::vector<std::string>> messages;  // replaces the service's messages when set
};

// Publishes a build into a release service tree: every distinct content once under blobs/, the
// manifest under manifests/<its own sha256>.json, and policy.json last, so a launcher never sees
// a policy that points at content not yet in place. Refuses, before writing anything, whatever
// a launcher would refuse. Holds the tree's directory lock throughout. `report` receives one
// line per step.
base::Status PublishRelease(const PublishRequest& request,
                            const std::function<void(std::string_view)>& report);

}  // namespace publisher
