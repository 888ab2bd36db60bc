#pragma once

#include <cstdint>
#include <string>

namespace update {

// A progress report of installation. Total is the sum of all manifest sizes; Done is a running
// sum that reaches Total on success and may go down when a download restarts.
//
// This header stands alone: the screen paints these reports and knows nothing else of updates.
struct Progress {
  std::string Phase = "checking";  // "checking", "downloading", "installing" or "ready"
  std::string File;                // the manifest path concerned; empty for "ready"
  std::int64_t Done = 0;
  std::int64_t Total = 0;
  // The bytes of Done that came from local data instead of the network (chunks of an older
  // version of a file, found on disk), summed over the pass.
  std::int64_t Reused = 0;

  bool operator==(const Progress&) const = default;
};

}  // namespace update
