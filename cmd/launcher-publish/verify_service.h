#pragma once

#include <cstddef>
#include <string>

#include "cmd/launcher-publish/reporter.h"
#include "cmd/launcher-publish/verify.h"
#include "internal/base/error.h"
#include "internal/net/http.h"

namespace publisher {

// True when `to` names a live service (http:// or https://) rather than a folder.
bool IsServiceURL(const std::string& to);

// VerifyTree's checks of the service at `url`, fetched as a launcher fetches it: the policy and
// its envelope with a fresh query and no caching, every manifest the policy names, and every
// blob those manifests list, hashed as it arrives and never stored. The URL rules are the
// launcher's (HTTPS, or plain HTTP to a loopback host). A document that is not there (HTTP 404)
// is a fault like a missing file; any other failure to fetch one fails the run, as what the
// service serves would be unknown.
base::Result<std::size_t> VerifyService(const std::string& url, const VerifyOptions& options,
                                        Reporter& out, net::HttpSettings settings = {});

}  // namespace publisher
