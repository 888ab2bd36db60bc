#include "internal/update/policy_serial.h"

#include <cerrno>
#include <charconv>

#include "internal/base/io.h"
#include "internal/base/unique_fd.h"
#include "internal/fs/atomic_file.h"
#include "internal/fs/regular_file.h"

namespace update {

using fs::AtomicFile;

namespace {

std::string SerialPath(const std::string& dir) { return dir + "/" + kPolicySerialFile; }

}  // namespace

base::Result<std::int64_t> ReadPolicySerial(const std::string& dir) {
  const std::string path = SerialPath(dir);
  // Read while the directory's lock is held, from a directory others may write: something
  // planted at the name must not be followed or waited on.
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) {
    if (fd.error().Is(ENOENT)) return 0;
    return base::FailWrap(path, fd.error());
  }
  // The longest serial is 19 digits and a line feed; one byte more tells a longer file.
  char text[21];
  std::size_t got = 0;
  base::FdReader in(fd->Get());
  while (got < sizeof text) {
    auto n = in.Read(std::span(text + got, sizeof text - got));
    if (!n) return base::FailWrap(path, n.error());
    if (*n == 0) break;
    got += *n;
  }
  std::int64_t serial = 0;
  auto [end, ec] = std::from_chars(text, text + got, serial);
  // Exactly what KeepPolicySerial writes: digits of a positive number, then one line feed.
  if (ec != std::errc() || end == text || text[0] == '-' || text[0] == '0' ||
      end + 1 != text + got || *end != '\n') {
    return base::FailWrap(path, base::Error("not a policy serial"));
  }
  return serial;
}

base::Status KeepPolicySerial(const std::string& dir, std::int64_t serial) {
  const std::string path = SerialPath(dir);
  if (auto st = AtomicFile(path, std::to_string(serial) + "\n", 0600); !st) {
    return base::FailWrap(path, st.error());
  }
  return {};
}

}  // namespace update
