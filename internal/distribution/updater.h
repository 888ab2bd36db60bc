#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/distribution/documents.h"
#include "internal/distribution/http.h"
#include "internal/distribution/validate.h"

namespace distribution {

// Size limit of the policy document, signed or not.
inline constexpr std::int64_t kPolicyLimit = 1 << 20;

class HttpClient;
class HttpResponse;
class Root;

// The release service client and installer. A plain record: it keeps nothing between calls.
struct Updater {
  std::string BaseURL;
  bool AllowInsecure = false;
  // When set, used unchanged for every request; otherwise each operation builds its own.
  std::shared_ptr<HttpClient> HTTP;
  // Receives Install's reports, one call at a time.
  std::function<void(const distribution::Progress&)> Progress;
  // Raw 32-byte Ed25519 public keys. When there are any, Policy reads the signed envelope
  // "policy.signed.json" instead of "policy.json", which it then never asks for, and accepts it
  // only when signed by one of them, not older than the serial kept in Dir and not expired.
  std::vector<std::string> PolicyKeys;
  // The installation directory, where the highest accepted serial is kept; used only with
  // PolicyKeys, which need it.
  std::string Dir;

  base::Status ValidateURL() const;
  base::Result<distribution::Policy> Policy(const base::Context& ctx) const;
  // The release's manifest, fetched, matched to the release and validated.
  base::Result<ValidManifest> Manifest(const base::Context& ctx, std::string_view target,
                                       const distribution::Policy& policy) const;
  // Validates the manifest (it may have been built or changed by other means), then installs.
  base::Status Install(const base::Context& ctx, const std::string& dir,
                       const distribution::Manifest& manifest) const;
  // Installs a manifest known to be valid, such as the one Manifest returned, without paying
  // for its validation a second time.
  base::Status Install(const base::Context& ctx, const std::string& dir,
                       const ValidManifest& manifest) const;

  // Internal steps, public so their own tests can reach them.
  std::shared_ptr<HttpClient> client() const;
  // A successful response whose body is encoded (despite "Accept-Encoding: identity") fails,
  // naming the path and the encoding: its bytes are not the stored ones. `body` says what bounds
  // the body: content (blobs) is bound by its rate, documents by the overall time-out.
  base::Result<std::unique_ptr<HttpResponse>> request(const base::Context& ctx, HttpClient& client,
                                                      std::string_view path, std::int64_t offset,
                                                      bool fresh,
                                                      BodyLimit body = BodyLimit::kOverall) const;
  // Policy's road with PolicyKeys, under the caller's deadline.
  base::Result<distribution::Policy> signedPolicy(const base::Context& ctx,
                                                  HttpClient& client) const;
  base::Result<ValidManifest> fetchManifest(const base::Context& ctx, HttpClient& client,
                                            std::string_view target,
                                            const Release& release) const;
  // Fetches one entry's content into `staged` (".downloads/<digest>.part") beneath `root`,
  // resuming what is there; succeeds only with exactly the entry's size and digest. `sink`
  // receives signed byte deltas.
  base::Status download(const base::Context& ctx, HttpClient& client, const Root& root,
                        const std::string& staged, const std::function<void(std::int64_t)>& sink,
                        const File& entry) const;
};

}  // namespace distribution
