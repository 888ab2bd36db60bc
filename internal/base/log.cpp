/*
 * Builds the whole stamped line in memory first, so that a single fwrite hands it to the stream,
 * then flushes it at once.
 */
#include "internal/base/log.h"

#include <ctime>
#include <string>

namespace base {

void LogLine(std::string_view text, std::FILE* out) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace base
