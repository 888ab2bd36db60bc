#include "internal/release/envelope.h"

#include <algorithm>

#include "internal/base/quote.h"
#include "internal/release/base64.h"
#include "internal/release/ed25519.h"

namespace release {
namespace {

// Reads exactly `count` decimal digits at `at`; -1 when any is missing.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool ValidChannel(std::string_view name) {
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.empty() || name.size() > kMaxChannelBytes || !lowerOrDigit(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return lowerOrDigit(c) || c == '-' || c == '_' || c == '.'; });
}

std::string SignedMessage(const Envelope& e) {
  std::string message = "temberyl-policy-v2\n" + e.Channel + "\n" + std::to_string(e.Serial) +
                        "\n" + e.Expires + "\n";
  message += e.Policy;
  return message;
}

std::vector<std::string> TrustedKeys(const Envelope& envelope, std::span<const std::string> trusted,
                                     const std::function<bool()>& keepGoing) {
  std::vector<std::string> verified;
  std::vector<bool> tried(trusted.size(), false);
  std::string message;
  for (const auto& s : envelope.Signatures) {
    auto at = std::find(trusted.begin(), trusted.end(), s.Key);
    if (at == trusted.end()) continue;
    auto index = static_cast<std::size_t>(at - trusted.begin());
    if (tried[index]) continue;
    tried[index] = true;
    if (keepGoing && !keepGoing()) break;
    // Built only once a trusted key turns up: an envelope under strangers' keys costs no copy.
    if (message.empty()) message = SignedMessage(envelope);
    if (VerifyEd25519(s.Key, message, s.Sig)) verified.push_back(s.Key);
  }
  return verified;
}

bool Trusted(const Envelope& envelope, std::span<const std::string> trusted) {
  return !TrustedKeys(envelope, trusted).empty();
}

// Only the one form a writer produces: "YYYY-MM-DDTHH:MM:SSZ". Lower-case "t" and "z", numeric
// offsets, fractions of a second and the leap second 60, which RFC 3339 also allows, are
// refused: the publisher never writes them, and one spelling per instant keeps the signed text
// unambiguous. Whole seconds keep every year up to 9999 within range.
std::optional<std::chrono::sys_seconds> ExpiryTime(std::string_view text) {
  using namespace std::chrono;
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  int y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  int h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
    return std::nullopt;
  }
  year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return sys_seconds(sys_days(date)) + hours(h) + minutes(mi) + seconds(s);
}

bool Expired(const Envelope& envelope, std::chrono::system_clock::time_point now) {
  if (envelope.Expires.empty()) return false;
  auto expires = ExpiryTime(envelope.Expires);
  // The decoder refuses an unreadable expiry; a record built otherwise counts as expired. The
  // clock is compared in whole seconds: nanoseconds since 1970 cannot reach the year 9999.
  return !expires || std::chrono::floor<std::chrono::seconds>(now) >= *expires;
}

base::Result<std::vector<std::string>> ParsePolicyKeys(std::string_view list) {
  std::vector<std::string> keys;
  if (TrimBlanks(list).empty()) return keys;
  for (;;) {
    std::size_t comma = list.find(',');
    std::string_view entry = TrimBlanks(list.substr(0, comma));
    auto key = DecodeBase64(entry);
    if (entry.empty() || !key || key->size() != kEd25519KeySize) {
      return base::Fail("invalid policy key " + base::Quote(entry));
    }
    if (SmallOrderKey(*key)) {
      return base::Fail("invalid policy key " + base::Quote(entry) +
                        ": a key of small order accepts signatures made without any private key");
    }
    keys.push_back(std::move(*key));
    if (comma == std::string_view::npos) return keys;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace release
