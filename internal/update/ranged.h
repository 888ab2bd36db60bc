#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/update/updater.h"

namespace update {

// Single-range requests of the release service's static files, for a delta. Each goes through
// the Updater's request step, so it carries exactly today's headers and "Range"; nothing but a
// 206 whose Content-Range names exactly the range asked is accepted. Many hosts answer a range
// they do not serve with the whole body (200), and one that compresses even a single range; such
// a response is refused and dropped, which closes its connection unless its body was read to
// the end.
class RangeClient {
 public:
  RangeClient(const Updater& updater, const base::Context& ctx, net::HttpClient& client)
      : updater_(updater), ctx_(ctx), client_(client) {}

  // Bytes [first, last] of `path`, whose size is `total`.
  base::Result<std::unique_ptr<net::HttpResponse>> Get(std::string_view path, std::int64_t first,
                                                       std::int64_t last, std::int64_t total) const;

  // The first bytes of `path`, whose size is not known yet: up to `most` of them, or all when
  // it is shorter. The answer must read "bytes 0-E/L" with E the lesser of most - 1 and L - 1;
  // `total` receives L.
  base::Result<std::unique_ptr<net::HttpResponse>> GetHead(std::string_view path, std::int64_t most,
                                                           std::int64_t& total) const;

 private:
  base::Result<std::unique_ptr<net::HttpResponse>> Send(std::string_view path, std::int64_t first,
                                                        std::int64_t last) const;

  const Updater& updater_;
  const base::Context& ctx_;
  net::HttpClient& client_;
};

// Fills `out` with the next bytes of the body; fails on its end or an error before that.
base::Status ReadExactly(net::HttpResponse& response, std::span<char> out);
// Appends the next `n` bytes of the body to `out`.
base::Status ReadAppend(net::HttpResponse& response, std::size_t n, std::string& out);
// Ends a response whose expected bytes were all read: it is read to its end, so that its
// connection goes back to the pool, then dropped. A body that goes on is cut there.
void EndResponse(std::unique_ptr<net::HttpResponse> response);

}  // namespace update
