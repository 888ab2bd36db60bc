/*
 * Loads a whole file into one string by 16 KiB reads, and separately cuts text into its non-empty
 * lines; the two functions share no state.
 */
#include "cmd/launcher-publish/read_text.h"

#include <fcntl.h>

#include <cerrno>
#include <sstream>

#include "internal/base/io.h"
#include "internal/base/unique_fd.h"

namespace publisher {

base::Result<std::string> ReadText(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return std::unexpected(base::Error::FromErrno(errno));
  base::FdReader in(fd.Get());
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    auto n = in.Read(buffer);
    if (!n) return std::unexpected(n.error());
    // A read of zero bytes is the end of the file, so an empty file gives an empty string and no
    // error.
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
}

std::vector<std::string> NonEmptyLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Dropped before the emptiness test, so a blank line ending in "\r\n" is left out too:
    // "a\r\n\r\nb" gives "a" and "b".
    if (line.ends_with('\r')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

}  // namespace publisher
