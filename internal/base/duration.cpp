/*
 * Turns duration text into nanoseconds and back with integer arithmetic, using floating point only
 * to scale fractions. ParseDuration strips one sign, then repeats number and unit until the text
 * is used up, adding each part to an unsigned total. That total may reach 2^63 and the sign is
 * applied last, so the most negative duration can be read. FormatDuration picks a single unit
 * below one second, and hours, minutes and seconds from there up.
 */
#include "internal/base/duration.h"

#include <array>
#include <cstdint>
#include <utility>

#include "internal/base/quote.h"

namespace base {
namespace {

using u64 = std::uint64_t;
constexpr u64 kMaxMagnitude = u64{1} << 63;

constexpr std::array<std::pair<std::string_view, u64>, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] { return Fail("time: invalid duration " + Quote(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare zero may lack a unit; the sign is already gone, so "-0" passes too.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();

  u64 total = 0;
  while (!s.empty()) {
    if (!(IsDigit(s[0]) || s[0] == '.')) return invalid();
    // Whole part, refusing overflow. Up to 2^63 is kept, the magnitude of the most negative
    // duration; the sign decides at the end whether it fits.
    u64 whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Testing before the multiplication keeps it within 64 bits: the largest result is
      // 922337203685477580 * 10 + 9, just above 2^63, which the second test refuses.
      if (whole > kMaxMagnitude / 10) return invalid();
      whole = whole * 10 + static_cast<u64>(s[i] - '0');
      if (whole > kMaxMagnitude) return invalid();
    }
    bool hadWhole = i > 0;
    // Fraction: digits beyond what 64 bits can scale are dropped, not rounded.
    u64 fraction = 0;
    double scale = 1;
    bool hadFraction = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t start = i;
      bool overflow = false;
      for (; i < s.size() && IsDigit(s[i]); ++i) {
        if (overflow || fraction > (kMaxMagnitude - 9) / 10) {
          overflow = true;
          continue;
        }
        fraction = fraction * 10 + static_cast<u64>(s[i] - '0');
        scale *= 10;
      }
      hadFraction = i > start;
    }
    if (!hadWhole && !hadFraction) return invalid();
    s.remove_prefix(i);

    // The unit runs to the next digit or point, so "1h30m" yields "h" first, and "1 s" yields "
    // s", which is unknown.
    std::size_t unitEnd = 0;
    while (unitEnd < s.size() && s[unitEnd] != '.' && !IsDigit(s[unitEnd])) ++unitEnd;
    if (unitEnd == 0) return Fail("time: missing unit in duration " + Quote(text));
    std::string_view unitText = s.substr(0, unitEnd);
    s.remove_prefix(unitEnd);
    u64 unit = 0;
    for (const auto& [name, ns] : kUnits) {
      if (name == unitText) unit = ns;
    }
    if (unit == 0) {
      return Fail("time: unknown unit " + Quote(unitText) + " in duration " + Quote(text));
    }

    // Dividing first avoids an overflowing product: for hours the largest whole part is 2562047.
    if (whole > kMaxMagnitude / unit) return invalid();
    u64 value = whole * unit;
    if (fraction > 0) {
      // For "1.5h" the fraction is 5 and the scale 10, so 5 * 360'000'000'000 adds
      // 1'800'000'000'000 ns to the whole hour. The cast drops anything below a nanosecond.
      value +=
          static_cast<u64>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (value > kMaxMagnitude) return invalid();
    }
    total += value;
    if (total > kMaxMagnitude) return invalid();
  }
  if (negative) {
    // Goes through 128 bits, since 2^63 itself has no positive int64_t form to negate.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(-static_cast<__int128>(total)));
  }
  if (total > kMaxMagnitude - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

namespace {

// Appends value/10^digits with trailing zeros of the fraction removed.
void AppendDecimal(std::string& out, u64 value, int digits) {
  u64 scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  out += std::to_string(value / scale);
  u64 frac = value % scale;
  if (frac == 0) return;
  std::string f = std::to_string(frac);
  // Restores leading zeros lost by to_string: 1'050 with 3 digits leaves 50, padded to "050" and
  // trimmed to "05", giving "1.05".
  f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
  while (f.back() == '0') f.pop_back();
  out += '.';
  out += f;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out;
  u64 u = n < 0 ? static_cast<u64>(-(static_cast<__int128>(n))) : static_cast<u64>(n);
  if (n < 0) out += '-';
  if (u < 1'000'000'000) {
    if (u < 1'000) {
      AppendDecimal(out, u, 0);
      out += "ns";
    } else if (u < 1'000'000) {
      AppendDecimal(out, u, 3);
      out += "\u00b5s";
    } else {
      AppendDecimal(out, u, 6);
      out += "ms";
    }
    return out;
  }
  u64 hours = u / 3'600'000'000'000;
  u64 rest = u % 3'600'000'000'000;
  u64 minutes = rest / 60'000'000'000;
  rest %= 60'000'000'000;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Zero minutes are kept after hours, as in "1h0m5s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  AppendDecimal(out, rest, 9);
  out += "s";
  return out;
}

}  // namespace base
