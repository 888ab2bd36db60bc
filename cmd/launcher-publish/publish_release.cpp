#include "cmd/launcher-publish/publish_release.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "cmd/launcher-publish/blob_store.h"
#include "cmd/launcher-publish/scan.h"
#include "internal/base/io.h"
#include "internal/base/quote.h"
#include "internal/base/unique_fd.h"
#include "internal/distribution/atomic_file.h"
#include "internal/distribution/decode.h"
#include "internal/distribution/encode.h"
#include "internal/distribution/file_lock.h"
#include "internal/distribution/hash.h"
#include "internal/distribution/validate.h"

namespace publisher {
namespace {

using distribution::File;
using distribution::Manifest;
using distribution::Policy;

constexpr std::int64_t kPolicyLimit = 1 << 20;
constexpr std::string_view kAndroidContent = "android-content";

base::Result<std::string> HashFile(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return base::FailWrap("open " + path, base::Error::FromErrno(errno));
  base::FdReader in(fd.Get());
  auto h = distribution::Hash(in);
  if (h.err) return base::FailWrap(path, *h.err);
  return h.digest;
}

// The policy already published in the tree, or a fresh empty one.
base::Result<Policy> LoadPolicy(const std::string& tree) {
  std::string path = tree + "/policy.json";
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno != ENOENT) return base::FailWrap("open " + path, base::Error::FromErrno(errno));
    Policy fresh;
    fresh.Schema = 1;
    fresh.Releases.emplace();
    fresh.Supported.emplace();
    return fresh;
  }
  base::FdReader in(fd.Get());
  Policy policy;
  if (auto decoded = distribution::Decode(in, kPolicyLimit, policy); !decoded) {
    return base::FailWrap(path, decoded.error());
  }
  if (auto valid = distribution::Validate(policy); !valid) return base::FailWrap(path, valid.error());
  return policy;
}

void Amend(Policy& policy, const PublishRequest& r, const std::string& manifestDigest) {
  distribution::Release release{r.clientVersion, r.version, "manifests/" + manifestDigest + ".json",
                                manifestDigest};
  std::string binary = release.BinaryVersion();
  (*policy.Releases)[r.target] = std::move(release);
  auto& supported = (*policy.Supported)[r.target];
  if (std::ranges::find(supported, binary) == supported.end()) supported.push_back(binary);
  for (const auto& gone : r.withdraw) std::erase(supported, gone);
  if (r.messages) policy.Messages = *r.messages;
}

}  // namespace

base::Status PublishRelease(const PublishRequest& r,
                            const std::function<void(std::string_view)>& report) {
  bool android = r.target == kAndroidContent;
  if (!android && !distribution::ValidTarget(r.target)) {
    return base::Fail("unknown target " + base::Quote(r.target));
  }
  auto files = ScanBuild(r.from);
  if (!files) return std::unexpected(files.error());
  Manifest manifest{r.clientVersion, 1, r.version, r.target, std::move(*files)};

  // Judge names, sizes and the client entry before reading any content.
  for (File& f : manifest.Files) f.SHA256.assign(64, '0');
  if (auto valid = distribution::Validate(manifest); !valid) return valid;

  auto lock = distribution::Lock(r.to);
  if (!lock) return std::unexpected(lock.error());
  std::int64_t total = 0;
  for (const File& f : manifest.Files) total += f.Size;
  std::int64_t hashed = 0;
  for (File& f : manifest.Files) {
    auto digest = HashFile(r.from + "/" + f.Path);
    if (!digest) return std::unexpected(digest.error());
    f.SHA256 = *digest;
    hashed += f.Size;
    report("hashed " + std::to_string(hashed) + "/" + std::to_string(total) + " bytes  " + f.Path);
  }
  if (auto valid = distribution::Validate(manifest); !valid) return valid;

  std::string manifestBytes = distribution::Encode(manifest);
  std::string manifestDigest = distribution::HashBytes(manifestBytes);

  // The amended policy must pass before anything is written, so a refusal leaves no trace.
  std::optional<Policy> policy;
  if (!android) {
    auto loaded = LoadPolicy(r.to);
    if (!loaded) return std::unexpected(loaded.error());
    policy = std::move(*loaded);
    Amend(*policy, r, manifestDigest);
    if (auto valid = distribution::Validate(*policy); !valid) return valid;
  }

  std::map<std::string, const File*> distinct;
  for (const File& f : manifest.Files) distinct.emplace(f.SHA256, &f);
  for (const auto& [digest, f] : distinct) {
    auto stored = StoreBlob(r.to, r.from + "/" + f->Path, *f);
    if (!stored) return std::unexpected(stored.error());
    report(std::string(*stored == BlobOutcome::kWritten ? "stored  " : "present ") + "blobs/" +
           digest + "  " + f->Path);
  }

  std::string manifestPath = "manifests/" + manifestDigest + ".json";
  if (auto written = distribution::AtomicFile(r.to + "/" + manifestPath, manifestBytes, 0644);
      !written) {
    return written;
  }
  report("wrote   " + manifestPath);
  if (policy) {
    if (auto written = distribution::AtomicFile(r.to + "/policy.json", distribution::Encode(*policy), 0644);
        !written) {
      return written;
    }
    report("wrote   policy.json");
  }
  return lock->Close();
}

}  // namespace publisher
