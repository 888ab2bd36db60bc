#include "internal/distribution/updater.h"

// Placeholders until the release service client lands: they refuse clearly so that no caller
// can mistake them for work done.
namespace distribution {

base::Status Updater::ValidateURL() const { return base::Fail("release service client not built yet"); }

base::Result<distribution::Policy> Updater::Policy(const base::Context&) const {
  return base::Fail("release service client not built yet");
}

base::Result<distribution::Manifest> Updater::Manifest(const base::Context&, std::string_view,
                                                       const distribution::Policy&) const {
  return base::Fail("release service client not built yet");
}

}  // namespace distribution
