#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace update {

// The highest signed-policy serial a launcher has accepted, kept in ".policy-serial" in the
// installation directory: the number in decimal and a line feed, then "channel NAME" and a line
// feed, then each key whose signature on that policy verified, in base64, one a line. A name with a
// leading full stop is protected, so no release can list, replace or remove it.
inline constexpr const char* kPolicySerialFile = ".policy-serial";

// The floor the kept serial sets, the channel it was signed for and the raw keys that signed it.
// A file written before the channel and the keys were kept names neither.
struct KeptSerial {
  std::int64_t serial = 0;
  std::vector<std::string> keys;
  std::string channel;
};

// The kept serial, or serial 0 when none has been kept yet (no file). A file that holds anything
// but a serial and keys fails with "<path>: not a policy serial": it is never taken as 0, which
// would let an old policy back in. A link or anything but a regular file at the name is refused
// without being followed or waited on ("<path>: not a regular file").
base::Result<KeptSerial> ReadPolicySerial(const std::string& dir);

// Keeps `kept` through AtomicFile, mode 0600. Errors carry the file's path.
base::Status KeepPolicySerial(const std::string& dir, const KeptSerial& kept);

}  // namespace update
