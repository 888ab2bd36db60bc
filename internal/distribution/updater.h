#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/distribution/documents.h"

namespace distribution {

class HttpClient;

// The release service client and installer. A plain record: it keeps nothing between calls.
struct Updater {
  std::string BaseURL;
  bool AllowInsecure = false;
  // When set, used unchanged for every request; otherwise each operation builds its own.
  std::shared_ptr<HttpClient> HTTP;
  // Receives Install's reports, one call at a time.
  std::function<void(const distribution::Progress&)> Progress;

  base::Status ValidateURL() const;
  base::Result<distribution::Policy> Policy(const base::Context& ctx) const;
  base::Result<distribution::Manifest> Manifest(const base::Context& ctx, std::string_view target,
                                                const distribution::Policy& policy) const;
  base::Status Install(const base::Context& ctx, const std::string& dir,
                       const distribution::Manifest& manifest) const;
};

}  // namespace distribution
