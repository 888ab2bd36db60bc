/*
 * Captures one LogLine call in a memory stream and matches the stamp by pattern, since the time
 * differs on each run.
 */
#include "internal/base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace base {
namespace {

TEST(LogLine, DateTimeTextNoPrefix) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  LogLine("another game, launcher or publisher is using this directory", out);
  // buf and size are dependable only after the stream is closed.
  std::fclose(out);
  std::string line(buf, size);
  std::free(buf);
  EXPECT_THAT(line, ::testing::MatchesRegex(
                        "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} another game, "
                        "launcher or publisher is using this directory\n"));
}

}  // namespace
}  // namespace base
