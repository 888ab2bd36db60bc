/*
 * Checks a served release by copying its policy, envelope and manifests into a temporary folder
 * and running VerifyTree on that copy, with a callback that hashes each blob as it streams in from
 * the service. Get sends each request, and FetchDocument and CheckServedBlob read the body under a
 * byte cap. The documents have to be written before VerifyTree starts, as it reads them from disk.
 * The callback borrows the client and the base URL from VerifyService's stack, and several hashing
 * threads may call it at once.
 */
#include "cmd/launcher-publish/verify_service.h"

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "cmd/launcher-publish/signing.h"
#include "internal/base/ascii.h"
#include "internal/base/context.h"
#include "internal/base/io.h"
#include "internal/fs/hash.h"
#include "internal/net/url.h"
#include "internal/release/decode.h"
#include "internal/release/identity.h"
#include "internal/release/validate.h"

namespace publisher {
namespace {

// The service's base URL with the launcher's rules, without trailing slashes.
base::Result<std::string> ServiceBase(const std::string& text) {
  auto url = net::ParseURL(text);
  if (!url || !url->hasAuthority || url->hostname.empty()) {
    return base::Fail("-to " + text + ": not a URL");
  }
  // A scheme other than these two is refused here as well, with the same message.
  if (url->scheme != "https" && !(url->scheme == "http" && net::IsLoopbackHost(url->hostname))) {
    return base::Fail("-to " + text +
                      ": a service is checked over HTTPS (plain HTTP only on "
                      "this machine)");
  }
  std::string base = text;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// A GET as the launcher sends it; `fresh` for the policy documents, which no cache may answer.
base::Result<std::unique_ptr<net::HttpResponse>> Get(net::HttpClient& client,
                                                     const std::string& base,
                                                     const std::string& path, bool fresh) {
  std::string url = base + "/" + path;
  // Sizes and digests are over the stored bytes, so the service is asked not to compress them.
  net::HttpClient::Headers headers = {{"Accept-Encoding", "identity"}};
  if (fresh) {
    // The nanosecond count makes the URL differ from one run to the next, so a cache that keys on
    // the whole URL has no stored answer for it.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    url += "?fresh=" +
           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    headers.emplace_back("Cache-Control", "no-cache, no-store");
  }
  auto response = client.Get(base::Context::Background(), url, headers);
  if (!response) return base::FailWrap(url, response.error());
  // Other statuses skip this check, so that a compressed 404 page still reaches the callers as a
  // 404.
  if ((*response)->StatusCode() == 200) {
    auto encoding = (*response)->Header("Content-Encoding");
    if (encoding && !encoding->empty() && !base::EqualIgnoringAsciiCase(*encoding, "identity")) {
      return base::Fail(path + ": the body came with Content-Encoding: " + *encoding +
                        ", not as stored");
    }
  }
  return response;
}

// Reads through to `in` until `limit` bytes have passed, then reports the end: a body longer
// than its listed size is told by its size, without reading the rest.
class CappedReader final : public base::Reader {
 public:
  CappedReader(base::Reader& in, std::int64_t limit) : in_(in), left_(limit) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    if (left_ <= 0) return 0;
    // Shortening the buffer keeps a single read from passing the cap. The cast back is sound
    // because left_ is above zero here.
    if (static_cast<std::int64_t>(buffer.size()) > left_) {
      buffer = buffer.first(static_cast<std::size_t>(left_));
    }
    auto n = in_.Read(buffer);
    if (n) left_ -= static_cast<std::int64_t>(*n);
    return n;
  }

 private:
  base::Reader& in_;
  std::int64_t left_;
};

// A document's bytes (at most `limit` + 1), nothing when the service answers 404.
base::Result<std::optional<std::string>> FetchDocument(net::HttpClient& client,
                                                       const std::string& base,
                                                       const std::string& path, std::int64_t limit,
                                                       bool fresh) {
  auto response = Get(client, base, path, fresh);
  if (!response) return std::unexpected(response.error());
  int status = (*response)->StatusCode();
  // An empty optional inside a successful result keeps "not there" apart from a failed fetch: the
  // first becomes a fault in VerifyTree, the second ends the run.
  if (status == 404) return std::nullopt;
  if (status != 200) return base::Fail(path + ": HTTP " + std::to_string(status));
  // The extra byte leaves a body that is too long still longer than the limit when it is decoded
  // under that limit, rather than cut to a length that fits.
  CappedReader in(**response, limit + 1);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    auto n = in.Read(buffer);
    if (!n) return base::FailWrap(path, n.error());
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  return std::optional<std::string>(std::move(bytes));
}

// Returns the fault text, empty for a sound blob. A failed request is a fault of this one blob and
// the others are still checked, unlike a failed document fetch.
std::string CheckServedBlob(net::HttpClient& client, const std::string& base,
                            const std::string& digest, std::int64_t size, Reporter& out) {
  const std::string path = "blobs/" + digest;
  auto response = Get(client, base, path, false);
  if (!response) return response.error().Text();
  if (int status = (*response)->StatusCode(); status != 200) {
    return status == 404 ? "missing" : "HTTP " + std::to_string(status);
  }
  CappedReader capped(**response, size + 1);
  MeteredReader in(capped, out, path);
  auto h = fs::Hash(in);
  if (h.err) return h.err->Text();
  // Size comes before digest, as the hash of a capped or short body says nothing useful. With a
  // listed size of 5, a 9-byte body is read to 6 bytes and told as "size over 6", because its true
  // length was never read.
  if (h.size != size) {
    return "size " + std::string(h.size > size ? "over " : "") + std::to_string(h.size) +
           ", the manifest lists " + std::to_string(size);
  }
  if (h.digest != digest) return "content does not match its name (SHA-256 " + h.digest + ")";
  return "";
}

// A private folder under the system's temporary one, removed with its contents at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "launcher-publish.XXXXXX");
    // mkdtemp replaces the X's in the string's own buffer. path_ is set only on success, so an
    // empty path marks the failure and leaves the destructor nothing to remove.
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    } else {
      failure_ = base::Error::FromErrno(errno);
    }
  }
  ~TemporaryFolder() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, while the other object still used it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& Path() const { return path_; }
  // Why the folder could not be made, when Path() is empty.
  const base::Error& Failure() const { return failure_; }

  base::Status Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path path = path_ + "/" + relative;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Flushing before the test brings out errors that buffering would hold back until the stream's
    // destructor, where they would be lost.
    if (error || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush()) {
      return base::Fail("cannot write " + path.string());
    }
    return {};
  }

 private:
  std::string path_;
  base::Error failure_{"no temporary folder"};
};

}  // namespace

// Plain HTTP counts for any host here; ServiceBase then refuses the remote ones, so such an
// address gets an error instead of being taken for a folder.
bool IsServiceURL(const std::string& to) {
  return to.starts_with("https://") || to.starts_with("http://");
}

base::Result<std::size_t> VerifyService(const std::string& url, const VerifyOptions& options,
                                        Reporter& out, net::HttpSettings settings) {
  auto base = ServiceBase(url);
  if (!base) return std::unexpected(base.error());
  // A studio reading its service's logs sees the check as a launcher of this build.
  if (settings.userAgent.empty()) settings.userAgent = release::UserAgent();
  net::HttpClient client(settings);
  // The documents are checked by VerifyTree from a private copy; the blobs are checked where
  // they are served.
  TemporaryFolder copy;
  if (copy.Path().empty()) return base::FailWrap("cannot make a temporary folder", copy.Failure());
  auto keep = [&](const std::string& path, std::int64_t limit,
                  bool fresh) -> base::Result<std::optional<std::string>> {
    auto bytes = FetchDocument(client, *base, path, limit, fresh);
    // A 404 writes nothing, so VerifyTree finds no file under that name and applies its own rule
    // for a missing one.
    if (bytes && *bytes) RETURN_IF_ERROR(copy.Write(path, **bytes));
    return bytes;
  };
  auto policyBytes = keep("policy.json", release::kPolicyLimit, true);
  if (!policyBytes) return std::unexpected(policyBytes.error());
  if (auto envelope = keep(kEnvelopeName, release::kEnvelopeLimit, true); !envelope) {
    return std::unexpected(envelope.error());
  }
  release::Policy policy;
  if (*policyBytes) {
    base::MemoryReader in(**policyBytes);
    // Only a valid policy's manifest names are fetched; VerifyTree reports any other.
    if (release::Decode(in, release::kPolicyLimit, policy) && release::Validate(policy)) {
      for (const auto& [target, release] : *policy.Releases) {
        // No fresh query is needed: the policy pins each manifest's digest, so an outdated cached
        // copy shows as a mismatch.
        auto manifest = keep(release.Manifest, release::kManifestLimit, false);
        if (!manifest) return std::unexpected(manifest.error());
      }
    }
  }
  VerifyOptions served = options;
  // Setting this also keeps VerifyTree from listing blobs/ for chunk indexes, a folder the copy is
  // not given.
  served.blobs = [&](const std::string& digest, std::int64_t size, Reporter& report) {
    return CheckServedBlob(client, *base, digest, size, report);
  };
  return VerifyTree(copy.Path(), served, out);
}

}  // namespace publisher
