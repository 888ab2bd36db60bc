#include "internal/update/updater.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "internal/base/ascii.h"
#include "internal/base/error.h"
#include "internal/base/scope_exit.h"
#include "internal/fs/hash.h"
#include "internal/fs/hash_behind.h"
#include "internal/memory/page_buffer.h"
#include "internal/net/http.h"
#include "internal/net/url.h"
#include "internal/release/decode.h"
#include "internal/release/identity.h"
#include "internal/release/validate.h"
#include "internal/update/watched_reader.h"

namespace update {

using fs::HashBehind;
using fs::HashStream;
using memory::PageBuffer;
using net::BodyLimit;
using net::HttpClient;
using net::HttpResponse;
using net::IsLoopbackHost;
using net::ParseURL;
using release::Decode;
using release::kManifestLimit;
using release::kPolicyLimit;
using release::MatchesRelease;
using release::Release;
using release::Validate;
using release::ValidManifest;

namespace {

// Size limit of the manifest and the time a policy fetch may take in all.
constexpr auto kPolicyDeadline = std::chrono::seconds(20);
// Declared bodies from this size on are hashed on a thread of their own as they arrive.
constexpr std::size_t kHashBehindFrom = 1 << 20;

// The response's declared body length, when it declares a plausible one.
std::optional<std::size_t> ContentLength(const HttpResponse& response) {
  auto text = response.Header("Content-Length");
  if (!text || text->empty() || text->size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// The body as it arrives, at most `most` bytes of it, hashed on the way in. The buffer is sized
// from the declared length when there is one, so it is neither grown nor copied; a body that
// turns out longer than declared is still read as far as `most`. A large declared body is hashed
// on a second thread while the rest of it arrives.
base::Result<PageBuffer> ReadHashed(HttpResponse& response, std::size_t most, HashStream& hash) {
  PageBuffer body;
  std::optional<HashBehind> behind;
  if (auto declared = ContentLength(response)) {
    RETURN_IF_ERROR(body.Reserve(std::min(*declared, most)));
    if (body.capacity() >= kHashBehindFrom) behind.emplace(hash, body.data());
  }
  while (body.size() < most) {
    auto bytes = response.Next(most - body.size());
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) break;
    // A body longer than declared moves the buffer: what arrived so far is hashed first, the
    // rest here.
    if (behind && body.size() + bytes->size() > body.capacity()) behind.reset();
    if (!behind) hash.Update(*bytes);
    RETURN_IF_ERROR(body.Append(*bytes));
    if (behind) behind->Extend(body.size());
  }
  behind.reset();  // every byte is in `hash` once the hasher is gone
  return body;
}

}  // namespace

base::Status Updater::ValidateURL() const {
  auto url = ParseURL(BaseURL);
  // A "?" or "#" without text would still end up in the middle of every request's URL, so
  // their mere presence is refused.
  if (!url || url->hostname.empty() || url->userinfo || url->query || url->fragment) {
    return base::Fail("invalid update URL");
  }
  if (url->scheme == "https") return {};
  if (url->scheme == "http" && (AllowInsecure || IsLoopbackHost(url->hostname))) return {};
  return base::Fail("updates require HTTPS (or explicit -allow-insecure for development)");
}

std::shared_ptr<HttpClient> Updater::client() const {
  if (HTTP) return HTTP;
  net::HttpSettings settings;
  settings.userAgent = release::UserAgent();
  return std::make_shared<HttpClient>(settings);
}

base::Result<std::unique_ptr<HttpResponse>> Updater::request(
    const base::Context& ctx, HttpClient& client, std::string_view path, std::int64_t offset,
    bool fresh, BodyLimit body, std::optional<std::int64_t> last) const {
  RETURN_IF_ERROR(ValidateURL());
  // The path is appended as given: the service's names need no escaping, and escaping here
  // would hide a bad name instead of letting the request fail.
  std::string url = BaseURL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/";
  url += path;
  HttpClient::Headers headers = {{"Accept-Encoding", "identity"}};
  if (fresh) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    url += "?fresh=" +
           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    headers.emplace_back("Cache-Control", "no-cache, no-store");
  }
  if (last) {
    headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(*last));
  } else if (offset > 0) {
    headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
  }
  auto response = client.Get(ctx, url, headers, body);
  if (!response) return response;
  // A server set to compress regardless would otherwise show up far from the cause, as a
  // document that does not parse or content of the wrong size.
  if (int status = (*response)->StatusCode(); status == 200 || status == 206) {
    auto encoding = (*response)->Header("Content-Encoding");
    if (encoding && !encoding->empty() && !base::EqualIgnoringAsciiCase(*encoding, "identity")) {
      return base::Fail(std::string(path) + ": the body came with Content-Encoding: " + *encoding +
                        ", not as stored");
    }
  }
  return response;
}

base::Result<release::Policy> Updater::Policy(const base::Context& ctx) const {
  // The deadline covers connecting, the response and decoding the body.
  auto limited = base::Context::WithTimeout(ctx, kPolicyDeadline);
  base::ScopeExit cancel([&limited] { limited.Cancel(); });
  auto http = client();
  auto policy = PolicyKeys.empty() ? PlainPolicy(limited, *http) : SignedPolicy(limited, *http);
  // The policy's own deadline ends the request wherever it is, and the context says so in its
  // own words; the caller's deadline or cancellation is passed up as it is.
  if (!policy && policy.error().Is(ETIMEDOUT) && limited.Err() && !ctx.Err()) {
    return base::Fail(std::string(PolicyKeys.empty() ? "update policy" : "signed update policy") +
                          ": request timed out",
                      ETIMEDOUT);
  }
  return policy;
}

base::Result<release::Policy> Updater::PlainPolicy(const base::Context& ctx,
                                                   HttpClient& client) const {
  auto response = request(ctx, client, "policy.json", 0, true);
  if (!response) return std::unexpected(response.error());
  if (int status = (*response)->StatusCode(); status != 200) {
    return base::Fail("update policy: HTTP " + std::to_string(status));
  }
  release::Policy policy;
  WatchedReader body(**response);
  auto decoded = Decode(body, kPolicyLimit, policy);
  if (body.Failure()) return std::unexpected(*body.Failure());
  RETURN_IF_ERROR(decoded);
  RETURN_IF_ERROR(Validate(policy));
  return policy;
}

base::Result<ValidManifest> Updater::Manifest(const base::Context& ctx, std::string_view target,
                                              const release::Policy& policy) const {
  RETURN_IF_ERROR(Validate(policy));
  // Validation has refused a policy without its releases map.
  auto it = policy.Releases->find(std::string(target));
  if (it == policy.Releases->end()) return base::Fail("no release for " + std::string(target));
  auto http = client();
  return fetchManifest(ctx, *http, target, it->second);
}

base::Result<ValidManifest> Updater::fetchManifest(const base::Context& ctx, HttpClient& client,
                                                   std::string_view target,
                                                   const Release& release) const {
  // A stalled body ends within the rate's time; a manifest of 32 MiB may take long on a slow line.
  auto response = request(ctx, client, release.Manifest, 0, false, BodyLimit::kMinimumRate);
  if (!response) return std::unexpected(response.error());
  if (int status = (*response)->StatusCode(); status != 200) {
    return base::Fail("manifest: HTTP " + std::to_string(status));
  }
  // One byte over the limit is enough to tell an oversize body, and nothing more is read.
  HashStream hash;
  auto body = ReadHashed(**response, kManifestLimit + 1, hash);
  response->reset();
  if (!body) return std::unexpected(body.error());
  if (body->size() > kManifestLimit) return base::Fail("manifest too large");
  // Nothing of the document is interpreted before its digest is known to be the published one.
  if (hash.Finish() != release.SHA256) return base::Fail("manifest checksum mismatch");
  release::Manifest manifest;
  {
    // Decoded where it lies, so that no text of it is copied twice. The pages of the document
    // are given back as the decoder passes them, and the rest when it is done: the decoded
    // manifest grows while the document shrinks.
    auto st = DecodeInPlace({body->data(), body->size()}, manifest,
                            [&body](std::size_t offset) { body->Release(offset); });
    *body = PageBuffer();
    if (!st) return std::unexpected(st.error());
  }
  if (!MatchesRelease(manifest, target, release)) {
    return base::Fail("manifest target/version mismatch");
  }
  return ValidManifest::Check(std::move(manifest));
}

}  // namespace update
