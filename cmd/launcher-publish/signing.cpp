#include "cmd/launcher-publish/signing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "cmd/launcher-publish/encode.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/base/quote.h"
#include "internal/fs/atomic_file.h"
#include "internal/fs/regular_file.h"
#include "internal/release/base64.h"
#include "internal/release/decode.h"

namespace publisher {
namespace {

std::string Rfc3339(std::chrono::sys_seconds at) {
  std::time_t t = at.time_since_epoch().count();
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The expiry text to sign ("" for never), or a problem. Worked in whole seconds, which reach the
// year 9999 without overflow; the clock's nanoseconds end in 2262.
std::optional<std::string> ReadExpiry(const std::string& text,
                                      std::chrono::system_clock::time_point now,
                                      Problems& problems) {
  using std::chrono::seconds;
  if (text == "never") return "";
  const std::string option = "-expires " + base::QuoteShort(text) + ": ";
  const auto nowSeconds = std::chrono::floor<seconds>(now);
  std::optional<std::chrono::sys_seconds> at;
  if (auto d = base::ParseDuration(text); d) {
    at = nowSeconds + std::chrono::ceil<seconds>(*d);
  } else {
    at = release::ExpiryTime(text);
  }
  // Four digits of year are all an expiry text has.
  constexpr auto kLatest = std::chrono::sys_days(std::chrono::year(10000) / 1 / 1);
  if (!at || *at >= kLatest) {
    problems.Add(option +
                 "give a duration from now such as 720h, or a UTC time such as "
                 "2027-03-01T00:00:00Z, or never");
    return std::nullopt;
  }
  if (*at <= nowSeconds) {
    problems.Add(option + "already past; signed launchers would refuse the policy at once");
    return std::nullopt;
  }
  if (*at < nowSeconds + kShortestExpiry) {
    problems.Add(option +
                 "less than an hour ahead; signed launchers would refuse the policy "
                 "before it could be signed again");
    return std::nullopt;
  }
  return Rfc3339(*at);
}

// Others who can read a private key can sign as the studio.
void WarnIfShared(const std::string& file, Signer& signer) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  signer.warnings.push_back("-sign-key " + base::Quote(file) + ": mode " + mode +
                            " lets others use the private key; chmod 600 it");
}

// The serial last recorded in the tree, 0 when there is none.
base::Result<std::int64_t> ReadSerialRecord(const std::string& tree) {
  const std::string path = tree + "/" + kSerialRecordName;
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) {
    if (fd.error().Is(ENOENT)) return 0;
    return base::FailWrap("open " + path, fd.error());
  }
  char text[24];
  base::FdReader in(fd->Get());
  auto read = base::ReadFull(in, text);
  if (!read) return base::FailWrap(path, read.error());
  const std::size_t got = *read;
  std::int64_t serial = 0;
  auto [end, ec] = std::from_chars(text, text + got, serial);
  if (ec != std::errc() || serial <= 0 || end + 1 != text + got || *end != '\n') {
    return base::Fail(path + ": not a serial; remove it and give -serial");
  }
  return serial;
}

struct Planned {
  std::int64_t serial = 0;
  std::string expires;
  std::string channel;  // the tree's envelope's; empty without one
};

// The serial and expiry the next envelope gets, or why there can be none.
base::Result<Planned> Plan(const std::string& tree, const Signer& signer) {
  // A serial that started again would look like a replay to every launcher that kept a higher
  // one, so an envelope that cannot be read stops the publication.
  auto previous = LoadEnvelope(tree);
  if (!previous) return std::unexpected(previous.error());
  auto recorded = ReadSerialRecord(tree);
  if (!recorded) return std::unexpected(recorded.error());
  const std::string given = signer.serial > 0 ? std::to_string(signer.serial) : "";

  std::int64_t floor = *recorded;
  std::optional<std::string> carried;
  if (*previous) {
    std::vector<std::string> mine;
    for (const auto& key : signer.keys) mine.push_back(key.PublicKey());
    if (!release::TrustedKeys(**previous, mine).empty()) {
      floor = std::max(floor, (*previous)->Serial);
      carried = (*previous)->Expires;
    } else if (given.empty()) {
      return base::Fail(std::string(kEnvelopeName) + " (serial " +
                        std::to_string((*previous)->Serial) +
                        ") carries no valid signature by a -sign-key key, so its serial cannot "
                        "be trusted: sign with a key that signed it, or give -serial N with the "
                        "serial that launchers should see next");
    }
  } else if (*recorded > 0 && given.empty()) {
    return base::Fail(std::string(kEnvelopeName) + " is missing, but serial " +
                      std::to_string(*recorded) +
                      " was signed in this tree: launchers that kept it would refuse a serial "
                      "that starts again; give -serial " +
                      std::to_string(*recorded + 1) + " or higher");
  }

  Planned next;
  if (*previous) next.channel = (*previous)->Channel;
  if (!given.empty()) {
    if (signer.serial <= floor) {
      return base::Fail("-serial " + given + ": not above the tree's serial " +
                        std::to_string(floor));
    }
    next.serial = signer.serial;
  } else if (floor == std::numeric_limits<std::int64_t>::max()) {
    return base::Fail(std::string(kEnvelopeName) + ": the serial cannot grow any further");
  } else {
    next.serial = floor + 1;
  }

  if (signer.expires) {
    next.expires = *signer.expires;
  } else if (carried && !carried->empty()) {
    // Dropping an expiry without being asked would leave a stolen copy of the policy usable
    // for ever.
    auto at = release::ExpiryTime(*carried);
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (!at || *at < now + kShortestExpiry) {
      return base::Fail("the tree's signed policy expires at " + *carried +
                        ", too soon to carry forward: give -expires (a duration, a time or "
                        "never)");
    }
    next.expires = *carried;
  }
  return next;
}

}  // namespace

std::optional<Signer> LoadSigner(const std::vector<std::string>& keyFiles,
                                 const std::string& expires, std::int64_t serial,
                                 std::chrono::system_clock::time_point now, Problems& problems) {
  if (serial < 0) problems.Add("-serial " + std::to_string(serial) + ": a serial is positive");
  if (keyFiles.empty()) {
    if (!expires.empty()) problems.Add("-expires needs -sign-key: only a signed policy expires");
    if (serial != 0) problems.Add("-serial needs -sign-key: only a signed policy has a serial");
    return std::nullopt;
  }
  Signer signer;
  signer.serial = std::max<std::int64_t>(serial, 0);
  for (const auto& file : keyFiles) {
    auto key = publisher::SigningKey::Load(file);
    if (!key) {
      problems.Add("-sign-key " + base::Quote(file) + ": " + key.error().Text());
      continue;
    }
    WarnIfShared(file, signer);
    // The same key under two names would sign twice, which proves nothing more.
    const std::string pub = key->PublicKey();
    if (std::ranges::any_of(signer.keys, [&](const auto& k) { return k.PublicKey() == pub; })) {
      continue;
    }
    signer.keys.push_back(std::move(*key));
  }
  if (signer.keys.size() > release::kMaxSignatures) {
    problems.Add(std::to_string(signer.keys.size()) + " -sign-key keys; launchers read at most " +
                 std::to_string(release::kMaxSignatures) + " signatures");
  }
  if (!expires.empty()) {
    if (auto text = ReadExpiry(expires, now, problems)) signer.expires = *text;
  }
  return signer;
}

base::Result<std::optional<release::Envelope>> LoadEnvelope(const std::string& tree) {
  std::string path = tree + "/" + kEnvelopeName;
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) {
    // Only a missing file means there is no envelope yet. Any other failure is an error, since
    // WriteEnvelope would otherwise start the serial again at 1.
    if (fd.error().Is(ENOENT)) return std::nullopt;
    return base::FailWrap("open " + path, fd.error());
  }
  base::FdReader in(fd->Get());
  release::Envelope envelope;
  if (auto decoded = release::Decode(in, release::kEnvelopeLimit, envelope); !decoded) {
    return base::FailWrap(path, decoded.error());
  }
  return envelope;
}

void CheckSigning(const std::string& tree, const std::optional<Signer>& signer,
                  Problems& problems) {
  if (signer) {
    if (auto planned = Plan(tree, *signer); !planned) problems.Add(planned.error().Text());
    return;
  }
  std::string path = tree + "/" + kEnvelopeName;
  if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT) {
    problems.Add(std::string(kEnvelopeName) +
                 " is in the tree: sign with -sign-key, or launchers that check signatures stay "
                 "on the release it names");
  }
}

base::Result<release::Envelope> WriteEnvelope(const std::string& tree,
                                              const std::string& policyBytes,
                                              const Signer& signer) {
  auto planned = Plan(tree, signer);
  if (!planned) return std::unexpected(planned.error());
  // Judged before the lock by ChooseChannel; judged again here, where the tree cannot change.
  if (!planned->channel.empty() && planned->channel != signer.channel) {
    return base::Fail(std::string(kEnvelopeName) + ": the tree is signed for channel " +
                      base::Quote(planned->channel) + ", not " + base::Quote(signer.channel));
  }
  release::Envelope envelope;
  envelope.Serial = planned->serial;
  envelope.Expires = planned->expires;
  envelope.Channel = signer.channel;
  envelope.Policy = policyBytes;
  for (const auto& key : signer.keys) {
    RETURN_IF_ERROR(publisher::Sign(envelope, key));
  }
  // Recorded first: a crash in between leaves the record ahead, which only skips a serial.
  RETURN_IF_ERROR(
      fs::AtomicFile(tree + "/" + kSerialRecordName, std::to_string(envelope.Serial) + "\n", 0644));
  if (auto written = fs::AtomicFile(tree + "/" + kEnvelopeName, publisher::Encode(envelope), 0644);
      !written) {
    return std::unexpected(written.error());
  }
  return envelope;
}

}  // namespace publisher
