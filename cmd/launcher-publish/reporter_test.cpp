#include "cmd/launcher-publish/reporter.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>

namespace publisher {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Everything written so far to the terminal's other end. The terminal passes writes on
// asynchronously, so the first byte is waited for and the rest taken until a quiet spell.
std::string Drain(int master) {
  std::string out;
  char buffer[4096];
  pollfd p{master, POLLIN, 0};
  for (int wait = 5000; ::poll(&p, 1, wait) > 0; wait = 50) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string Contents(std::FILE* f) {
  if (f == nullptr) return "(no file)";
  std::fflush(f);
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  return out;
}

// On a terminal the progress line is drawn and wiped before each line and at the end of a
// phase; lines go to their own stream unchanged.
TEST(ConsoleReporter, RedrawsOneLineOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  std::FILE* terminal = ::fdopen(slave, "w");
  std::FILE* lines = std::tmpfile();
  {
    ConsoleReporter out(lines, terminal, false);
    out.Begin("hashing", 3 << 20);
    out.Advance(1 << 20, "data/pack1.pak");
    std::string drawn = Drain(master);
    EXPECT_THAT(drawn, StartsWith("\r\x1b[Khashing  1.00 MiB of 3.00 MiB  "));
    EXPECT_THAT(drawn, HasSubstr("/s  data/pack1.pak"));
    out.Line("wrote policy.json");
    EXPECT_EQ(Drain(master), "\r\x1b[K");
    out.End();
  }
  EXPECT_EQ(Contents(lines), "wrote policy.json\n");
  std::fclose(lines);
  std::fclose(terminal);
  ::close(master);
}

TEST(ConsoleReporter, NoProgressWithoutATerminalAndNothingWhenQuiet) {
  std::FILE* lines = std::tmpfile();
  std::FILE* progress = std::tmpfile();
  {
    ConsoleReporter out(lines, progress, false);
    out.Begin("storing", 10);
    out.Advance(10, "a");
    out.End();
    out.Line("published");
    ConsoleReporter quiet(lines, progress, true);
    quiet.Line("not shown");
  }
  EXPECT_EQ(Contents(lines), "published\n");
  EXPECT_EQ(Contents(progress), "");
  std::fclose(lines);
  std::fclose(progress);
}

TEST(FormatBytes, BinaryUnitsThreeFigures) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1536), "1.50 KiB");
  EXPECT_EQ(FormatBytes(std::int64_t{12} << 20), "12.0 MiB");
  EXPECT_EQ(FormatBytes((std::int64_t{8} << 30) + 1), "8.00 GiB");
  EXPECT_EQ(FormatBytes(std::int64_t{200} << 30), "200 GiB");
}

}  // namespace
}  // namespace publisher
