#include "internal/distribution/updater.h"

namespace distribution {

// Placeholder until the installer lands: it refuses clearly so that no caller can mistake it
// for work done.
base::Status Updater::Install(const base::Context&, const std::string&,
                              const distribution::Manifest&) const {
  return base::Fail("installer not built yet");
}

}  // namespace distribution
