#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/fs/sync.h"
#include "internal/net/http.h"
#include "internal/release/documents.h"
#include "internal/release/envelope.h"
#include "internal/release/validate.h"
#include "internal/update/delta.h"
#include "internal/update/progress.h"

namespace fs {
class Root;
}

namespace update {

// The release service client and installer. A plain record: it keeps nothing between calls.
struct Updater {
  std::string BaseURL;
  bool AllowInsecure = false;
  // When set, used unchanged for every request; otherwise each operation builds its own, which
  // names the launcher in every request's User-Agent.
  std::shared_ptr<net::HttpClient> HTTP;
  // Receives Install's reports, one call at a time.
  std::function<void(const update::Progress&)> Progress;
  // Raw 32-byte Ed25519 public keys. When there are any, Policy reads the signed envelope
  // "policy.signed.json" instead of "policy.json", which it then never asks for, and accepts it
  // only when signed by one of them, not older than the serial kept in Dir and not expired.
  std::vector<std::string> PolicyKeys;
  // The channel this launcher follows; a signed policy made for any other is refused, however
  // well signed. Used only with PolicyKeys.
  std::string PolicyChannel{release::kDefaultChannel};
  // The installation directory, where the highest accepted serial is kept; used only with
  // PolicyKeys, which need it.
  std::string Dir;
  // How Install flushes the content it stages and puts in place: the system's own calls, unless
  // a test hands in calls that fail.
  fs::FlushCalls Flush = fs::StorageFlush();

  base::Status ValidateURL() const;
  base::Result<release::Policy> Policy(const base::Context& ctx) const;
  // The release's manifest, fetched, matched to the release and validated.
  base::Result<release::ValidManifest> Manifest(const base::Context& ctx, std::string_view target,
                                                const release::Policy& policy) const;
  // Validates the manifest (it may have been built or changed by other means), then installs.
  base::Status Install(const base::Context& ctx, const std::string& dir,
                       const release::Manifest& manifest) const;
  // Installs a manifest known to be valid, such as the one Manifest returned, without paying
  // for its validation a second time.
  base::Status Install(const base::Context& ctx, const std::string& dir,
                       const release::ValidManifest& manifest) const;

 private:
  // The steps below the operations above; their tests reach them through updater_steps.h.
  friend class UpdaterSteps;

  std::shared_ptr<net::HttpClient> client() const;
  // A successful response whose body is encoded (despite "Accept-Encoding: identity") fails,
  // naming the path and the encoding: its bytes are not the stored ones. `body` says what bounds
  // the body: content (blobs) and the manifest are bound by their rate, the policy by the
  // overall time-out. With `last`, asks for the bytes from `offset` to `last` only ("Range:
  // bytes=offset-last", also from offset 0); without it, for those from `offset` on when it is
  // not 0.
  base::Result<std::unique_ptr<net::HttpResponse>> request(
      const base::Context& ctx, net::HttpClient& client, std::string_view path, std::int64_t offset,
      bool fresh, net::BodyLimit body = net::BodyLimit::kOverall,
      std::optional<std::int64_t> last = std::nullopt) const;
  // Policy's road without PolicyKeys, under the caller's deadline.
  base::Result<release::Policy> PlainPolicy(const base::Context& ctx,
                                            net::HttpClient& client) const;
  // Policy's road with PolicyKeys, under the caller's deadline.
  base::Result<release::Policy> SignedPolicy(const base::Context& ctx,
                                             net::HttpClient& client) const;
  base::Result<release::ValidManifest> fetchManifest(const base::Context& ctx,
                                                     net::HttpClient& client,
                                                     std::string_view target,
                                                     const release::Release& release) const;
  // Fetches one entry's content into `staged` (".downloads/<digest>.part") beneath `root`,
  // resuming what is there; succeeds only with exactly the entry's size and digest. `sink`
  // receives signed byte deltas.
  base::Status download(const base::Context& ctx, net::HttpClient& client, const fs::Root& root,
                        const std::string& staged, const std::function<void(std::int64_t)>& sink,
                        const release::File& entry) const;
  // Stages a large entry whose file changed from the file already at its path (and what an
  // interrupted attempt staged), fetching only the chunks it lacks with single-range requests
  // when the release holds a chunk index of its content. Never fails: whatever goes wrong
  // leaves a verified prefix of the content staged, which `download` then resumes. `sink`
  // receives the bytes made ready and how many of them were reused.
  DeltaOutcome FetchDelta(const base::Context& ctx, net::HttpClient& client, const fs::Root& root,
                          const std::string& staged, const DeltaSink& sink,
                          const release::File& entry) const;
};

}  // namespace update
