#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/io.h"

namespace net {

// The knobs of an HttpClient. The defaults are the release service client's; tests shorten the
// time-outs instead of waiting for them.
struct HttpSettings {
  using Duration = std::chrono::milliseconds;
  Duration tlsHandshakeTimeout = std::chrono::seconds(15);
  // From the request being sent to the end of the response headers.
  Duration responseHeaderTimeout = std::chrono::seconds(30);
  // One request: connecting, every redirect and reading the whole body.
  Duration overallTimeout = std::chrono::seconds(600);
  Duration idleConnectionTimeout = std::chrono::seconds(60);
  int maxIdleConnections = 8;
  int maxIdleConnectionsPerHost = 4;
  // Redirects followed before the next one is refused.
  int maxRedirects = 4;
  // A content body (BodyLimit::kMinimumRate) ends once it has arrived slower than
  // `minimumRate` bytes per second for `minimumRateTime`.
  std::int64_t minimumRate = 1024;
  std::chrono::seconds minimumRateTime{60};
  // Sent as User-Agent with every request when not empty, so that a service's logs can tell
  // which program asked. It is the transport naming itself: the caller's headers are sent
  // exactly as given, beside it.
  std::string userAgent;
};

// What bounds a response's body. A document must arrive whole within the overall time-out.
// Content may take as long as it keeps arriving at the minimum rate: a slow line that is healthy
// is never cut, and a stalled one ends within the rate's time. Everything before the body
// (connecting, redirects, headers) stays bound by the overall time-out and the other limits
// either way.
enum class BodyLimit { kOverall, kMinimumRate };

class HttpResponse;

// A GET-only HTTP/1.1 client over libcurl with a pool of idle connections. Proxies come from the
// conventional environment variables, read when the client is made: http_proxy for http,
// https_proxy for https, all_proxy for either when its own is unset, each also in upper case
// (the lower-case spelling wins when both are set); no_proxy or NO_PROXY lists hosts reached
// directly, and a loopback host (as IsLoopbackHost) is never proxied. TLS verifies against the
// system's trust store, or against SSL_CERT_FILE / SSL_CERT_DIR when they are set. Redirects are
// followed by the client itself and only within the scheme and host field (port as written) of the
// first request; a refusal fails with a message containing "cross-origin update redirect rejected".
// Safe for concurrent use.
class HttpClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  explicit HttpClient(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a GET for `url` with `headers` and returns once the final response's headers have
  // arrived; the body is then read through the response. The context bounds the whole exchange,
  // body included: once it is done, the call or the next Read fails with its error.
  base::Result<std::unique_ptr<HttpResponse>> Get(const base::Context& ctx, const std::string& url,
                                                  const Headers& headers,
                                                  BodyLimit body = BodyLimit::kOverall);

  // Drops every pooled connection that no transfer is using.
  void CloseIdleConnections();

  struct Pool;

 private:
  HttpSettings settings_;
  std::shared_ptr<Pool> pool_;
};

// One response: status, headers and a body streamed from the network. Destroying it ends the
// transfer; a connection whose body was read to its end goes back to the pool, any other is
// closed. Used by one thread at a time.
class HttpResponse final : public base::Reader {
 public:
  struct Impl;
  explicit HttpResponse(std::unique_ptr<Impl> impl);
  ~HttpResponse() override;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int StatusCode() const;
  // The first value of header `name` (case ignored), without surrounding white space.
  std::optional<std::string> Header(std::string_view name) const;
  // Body bytes; 0 at its clean end. A transport failure, time-out or done context is an error.
  base::Result<std::size_t> Read(std::span<char> buffer) override;
  // The same bytes without a copy: up to `most` of those that have arrived (waiting for some
  // when none have), valid until the next call on this response; empty at the body's clean end.
  base::Result<std::span<const char>> Next(std::size_t most);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
