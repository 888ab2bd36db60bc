/*
 * Turns a size option into bytes by parsing the digits, then looking up whatever follows them as a
 * unit's shift.
 */
#include "cmd/launcher-publish/byte_size.h"

#include <charconv>
#include <utility>

namespace publisher {

base::Result<std::int64_t> ParseByteSize(std::string_view text) {
  constexpr std::int64_t kMost = std::int64_t{1} << 40;
  if (text == "off") return 0;
  std::int64_t count = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  int shift = -1;
  for (auto [name, bits] : {std::pair{"", 0}, std::pair{"B", 0}, std::pair{"KiB", 10},
                            std::pair{"MiB", 20}, std::pair{"GiB", 30}}) {
    if (unit == name) shift = bits;
  }
  // The empty-parse test comes before front(), which needs a character. The limit is shifted down
  // rather than the count up, which could overflow: for GiB it is 2^40 >> 30 = 1024, so 1025GiB is
  // refused.
  if (ec != std::errc() || end == text.data() || text.front() == '-' || text.front() == '+' ||
      shift < 0 || count > (kMost >> shift)) {
    return base::Fail(
        "not a size; give bytes (16777216) or KiB, MiB or GiB (16MiB), at most "
        "1 TiB, or off");
  }
  return count << shift;
}

}  // namespace publisher
