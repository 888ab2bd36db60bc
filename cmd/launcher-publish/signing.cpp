#include "cmd/launcher-publish/signing.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include "cmd/launcher-publish/encode.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/base/quote.h"
#include "internal/fs/atomic_file.h"
#include "internal/fs/regular_file.h"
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

// The expiry text to sign, or a problem.
std::optional<std::string> ReadExpiry(const std::string& text,
                                      std::chrono::system_clock::time_point now,
                                      Problems& problems) {
  const std::string option = "-expires " + base::QuoteShort(text) + ": ";
  std::optional<std::chrono::sys_seconds> at;
  if (auto d = base::ParseDuration(text); d) {
    at = std::chrono::ceil<std::chrono::seconds>(now + *d);
  } else {
    at = release::ExpiryTime(text);
  }
  if (!at) {
    problems.Add(option +
                 "give a duration from now such as 720h, or a UTC time such as "
                 "2027-03-01T00:00:00Z");
    return std::nullopt;
  }
  if (*at <= now) {
    problems.Add(option + "already past; signed launchers would refuse the policy at once");
    return std::nullopt;
  }
  return Rfc3339(*at);
}

}  // namespace

std::optional<Signer> LoadSigner(const std::vector<std::string>& keyFiles,
                                 const std::string& expires,
                                 std::chrono::system_clock::time_point now, Problems& problems) {
  if (keyFiles.empty()) {
    if (!expires.empty()) problems.Add("-expires needs -sign-key: only a signed policy expires");
    return std::nullopt;
  }
  Signer signer;
  for (const auto& file : keyFiles) {
    auto key = publisher::SigningKey::Load(file);
    if (!key) {
      problems.Add("-sign-key " + base::Quote(file) + ": " + key.error().Text());
      continue;
    }
    signer.keys.push_back(std::move(*key));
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
  if (signer) return;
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
  // A serial that started again would look like a replay to every launcher that kept a higher
  // one, so an envelope that cannot be read stops the publication.
  auto previous = LoadEnvelope(tree);
  if (!previous) return std::unexpected(previous.error());
  release::Envelope envelope;
  if (*previous && (*previous)->Serial == std::numeric_limits<std::int64_t>::max()) {
    return base::Fail(std::string(kEnvelopeName) + ": the serial cannot grow any further");
  }
  // Judged before the lock by ChooseChannel; judged again here, where the tree cannot change.
  if (*previous && (*previous)->Channel != signer.channel) {
    return base::Fail(std::string(kEnvelopeName) + ": the tree is signed for channel " +
                      base::Quote((*previous)->Channel) + ", not " + base::Quote(signer.channel));
  }
  envelope.Serial = *previous ? (*previous)->Serial + 1 : 1;
  envelope.Expires = signer.expires;
  envelope.Channel = signer.channel;
  envelope.Policy = policyBytes;
  for (const auto& key : signer.keys) {
    RETURN_IF_ERROR(publisher::Sign(envelope, key));
  }
  if (auto written = fs::AtomicFile(tree + "/" + kEnvelopeName, publisher::Encode(envelope), 0644);
      !written) {
    return std::unexpected(written.error());
  }
  return envelope;
}

}  // namespace publisher
