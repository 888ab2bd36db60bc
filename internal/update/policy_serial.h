#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace update {

// The highest signed-policy serial a launcher has accepted, kept in ".policy-serial" in the
// installation directory as the number in decimal and a line feed. A name with a leading full
// stop is protected, so no release can list, replace or remove it.
inline constexpr const char* kPolicySerialFile = ".policy-serial";

// The kept serial, or 0 when none has been kept yet (no file). A file that holds anything but a
// serial fails with "<path>: not a policy serial": it is never taken as 0, which would let an
// old policy back in. A link or anything but a regular file at the name is refused without
// being followed or waited on ("<path>: not a regular file").
base::Result<std::int64_t> ReadPolicySerial(const std::string& dir);

// Keeps `serial` through AtomicFile, mode 0600. Errors carry the file's path.
base::Status KeepPolicySerial(const std::string& dir, std::int64_t serial);

}  // namespace update
