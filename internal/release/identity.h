#pragma once

#include <string>

#include "internal/release/documents.h"

namespace release {

// The version of both programs, the launcher and the publisher: they ship together.
inline constexpr const char* kProgramVersion = "0.3.0";

// What every request of either program says about its sender, so that a studio reading its
// service's logs can tell this launcher's requests (and which build made them) from the rest.
inline std::string UserAgent() {
  return std::string("temberyl-launcher/") + kProgramVersion + " (" + std::string(kLauncherTarget) +
         ")";
}

}  // namespace release
