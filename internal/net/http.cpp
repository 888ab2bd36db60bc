#include "internal/net/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "internal/base/ascii.h"
#include "internal/base/error.h"
#include "internal/base/quote.h"
#include "internal/base/thread_annotations.h"
#include "internal/net/url.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// Design notes.
// - Every transfer is driven on the thread that reads it, through a multi handle polled in
//   short ticks, so cancellation and the time-outs libcurl lacks are checked between ticks
//   and no thread of the client's own is needed.
// - Bodies are pulled: the network is read only when the caller wants bytes, so an endless
//   body costs what the caller chooses to read, plus at most one round of libcurl's reading
//   (about 1.6 MB) held in `body`.
// - HTTP/1.1 only: one connection per transfer keeps the pool's per-host accounting exact and
//   lets four downloads run on four connections.

// How often a transfer waiting on the network looks at its context: a cancelled context ends
// the transfer within this much time.
constexpr auto kTick = std::chrono::milliseconds(50);
// A redirect's own body is read and dropped so its connection can serve the next hop; a
// longer one costs a new connection instead of unbounded reading.
constexpr std::int64_t kRedirectBodyLimit = 64 * 1024;
// libcurl of this vintage bounds each header line but not their number; a server that keeps
// sending header lines would otherwise grow memory until the header time-out.
constexpr std::size_t kHeaderBytesLimit = 256 * 1024;
// Body bytes that may wait unread before the transfer is held back.
constexpr std::size_t kUnreadLimit = 256 * 1024;

void GlobalInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// The statuses whose Location is followed; 300 and 304 with a Location are plain answers.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The first of the two spellings of a proxy variable that is set and not empty. The lower-case
// one is read first, as most programs do.
std::string ProxyVariable(const char* lower, const char* upper) {
  std::string value = EnvOrEmpty(lower);
  return value.empty() ? EnvOrEmpty(upper) : value;
}

// One easy handle and the multi handle that drives it. The multi handle keeps the connection
// of the last transfer, so a pooled Conn is a pooled connection.
struct Conn {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  std::string origin;  // scheme and host field of the connection it holds
  Clock::time_point idleSince;

  Conn() { curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L); }
  ~Conn() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
};

}  // namespace

// Idle connections, each kept with the handle that made it. A connection is taken by one
// transfer at a time and comes back only when its response ended cleanly.
struct HttpClient::Pool {
  HttpSettings settings;
  std::string caFile = EnvOrEmpty("SSL_CERT_FILE");
  std::string caPath = EnvOrEmpty("SSL_CERT_DIR");
  // The conventional proxy variables, read here rather than left to libcurl, which ignores
  // HTTP_PROXY and would send loopback requests to the proxy.
  std::string httpProxy = ProxyVariable("http_proxy", "HTTP_PROXY");
  std::string httpsProxy = ProxyVariable("https_proxy", "HTTPS_PROXY");
  std::string allProxy = ProxyVariable("all_proxy", "ALL_PROXY");
  std::string noProxy = ProxyVariable("no_proxy", "NO_PROXY");
  base::Mutex mu;
  std::vector<std::unique_ptr<Conn>> idle GUARDED_BY(mu);  // oldest first

  // Moves expired connections into `out`, to be destroyed outside the lock.
  void ExpireLocked(std::vector<std::unique_ptr<Conn>>& out) REQUIRES(mu) {
    auto limit = Clock::now() - settings.idleConnectionTimeout;
    for (auto it = idle.begin(); it != idle.end();) {
      if ((*it)->idleSince <= limit) {
        out.push_back(std::move(*it));
        it = idle.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The most recently used connection to `origin`, or a fresh handle that will connect.
  std::unique_ptr<Conn> Take(const std::string& origin) {
    std::vector<std::unique_ptr<Conn>> dead;
    base::MutexLock lock(mu);
    ExpireLocked(dead);
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      if ((*it)->origin == origin) {
        auto conn = std::move(*it);
        idle.erase(std::next(it).base());
        return conn;
      }
    }
    return std::make_unique<Conn>();
  }

  // The proxy for a request to `url`, or empty to connect directly. A loopback host is this
  // machine, which a proxy elsewhere cannot reach as such; it is never proxied. The hosts of
  // noProxy are left to libcurl, which reads that list the conventional way.
  const std::string& ProxyFor(const URL& url) const {
    static const std::string direct;
    if (IsLoopbackHost(url.hostname)) return direct;
    const std::string& own = url.scheme == "https" ? httpsProxy : httpProxy;
    return own.empty() ? allProxy : own;
  }

  // Keeps `conn` for reuse, evicting the oldest to stay within the per-host and total limits.
  void Put(std::unique_ptr<Conn> conn) {
    std::vector<std::unique_ptr<Conn>> dead;
    base::MutexLock lock(mu);
    ExpireLocked(dead);
    conn->idleSince = Clock::now();
    auto same = std::count_if(idle.begin(), idle.end(),
                              [&](const auto& c) { return c->origin == conn->origin; });
    if (same >= settings.maxIdleConnectionsPerHost) {
      auto oldest = std::find_if(idle.begin(), idle.end(),
                                 [&](const auto& c) { return c->origin == conn->origin; });
      dead.push_back(std::move(*oldest));
      idle.erase(oldest);
    } else if (static_cast<int>(idle.size()) >= settings.maxIdleConnections) {
      dead.push_back(std::move(idle.front()));
      idle.erase(idle.begin());
    }
    if (settings.maxIdleConnections > 0 && settings.maxIdleConnectionsPerHost > 0) {
      idle.push_back(std::move(conn));
    }
  }
};

// The state of one request chain: the transfer in flight, its headers and the body bytes that
// arrived but were not read yet.
struct HttpResponse::Impl {
  std::shared_ptr<HttpClient::Pool> pool;
  std::unique_ptr<Conn> conn;
  base::Context ctx;
  Clock::time_point deadline;
  BodyLimit bodyLimit = BodyLimit::kOverall;
  std::string url;
  bool https = false;
  std::string proxy;  // for the current hop; empty for none
  curl_slist* headerList = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Per transfer.
  bool attached = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  int status = 0;
  bool headersDone = false;
  HttpClient::Headers headers;
  std::size_t headerBytes = 0;  // of this transfer, informational responses included
  bool headersTooLarge = false;
  std::vector<char> body;  // arrived, not yet read from `bodyPos` on
  std::size_t bodyPos = 0;
  bool paused = false;  // unread bytes reached kUnreadLimit; the socket waits until read
  bool discarding = false;
  std::int64_t discarded = 0;
  std::optional<Clock::time_point> connectedAt, requestSentAt;
  // Sockets this transfer opened; the TLS handshake starts once one of them is connected.
  std::vector<curl_socket_t> sockets;
  std::optional<base::Error> failure;  // sticky: every later Read repeats it

  Impl(std::shared_ptr<HttpClient::Pool> p, base::Context c)
      : pool(std::move(p)), ctx(std::move(c)) {}

  ~Impl() {
    bool reusable = !attached || (finished && result == CURLE_OK);
    Detach();
    curl_slist_free_all(headerList);
    // A transfer cut short has closed its connection; a clean one leaves it pooled.
    if (conn && reusable && !failure) pool->Put(std::move(conn));
  }

  void Detach() {
    if (attached) curl_multi_remove_handle(conn->multi, conn->easy);
    attached = false;
  }

  base::Error Fail(std::string message, int code = 0) {
    failure = base::Error("GET " + url + ": " + message, code);
    return *failure;
  }

  // Collects the header block of the latest response; a status line starts a new block.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* self) {
    auto* impl = static_cast<Impl*>(self);
    std::string_view line(data, size * n);
    impl->headerBytes += line.size();
    if (impl->headerBytes > kHeaderBytesLimit) {
      impl->headersTooLarge = true;
      return 0;
    }
    if (line.starts_with("HTTP/")) {
      impl->headers.clear();
      impl->headersDone = false;
      auto space = line.find(' ');
      impl->status = space == std::string_view::npos ? 0 : std::atoi(line.data() + space + 1);
    } else if (line == "\r\n" || line == "\n") {
      // Informational responses are followed by the real one.
      if (impl->status >= 200) impl->headersDone = true;
    } else if ((line.front() == ' ' || line.front() == '\t') && !impl->headers.empty()) {
      impl->headers.back().second += " " + Trim(line);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      impl->headers.emplace_back(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return size * n;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* self) {
    auto* impl = static_cast<Impl*>(self);
    std::size_t len = size * n;
    if (impl->discarding) {
      impl->discarded += static_cast<std::int64_t>(len);
      return impl->discarded > kRedirectBodyLimit ? CURL_WRITEFUNC_ERROR : len;
    }
    // Unread bytes are kept from the front; compact before growing.
    if (impl->bodyPos == impl->body.size()) {
      impl->body.clear();
      impl->bodyPos = 0;
    }
    // One round of the transfer can bring megabytes on a fast link; holding back keeps four
    // downloads within a small, fixed memory budget.
    if (impl->body.size() - impl->bodyPos >= kUnreadLimit) {
      impl->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    impl->body.insert(impl->body.end(), data, data + len);
    return len;
  }

  static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* addr) {
    int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    static_cast<Impl*>(self)->sockets.push_back(fd);
    return fd;
  }

  bool TcpConnected() const {
    for (curl_socket_t fd : sockets) {
      sockaddr_storage peer;
      socklen_t len = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return true;
    }
    return false;
  }

  // Called once the connection is ready and the request is about to be written: the start of
  // the response-header time-out.
  static int OnRequestReady(void* self, char*, char*, int, int) {
    static_cast<Impl*>(self)->requestSentAt = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  base::Status Start(const HttpClient::Headers& extra) {
    CURL* e = conn->easy;
    curl_easy_reset(e);
    status = 0;
    headersDone = false;
    headers.clear();
    headerBytes = 0;
    headersTooLarge = false;
    body.clear();
    // Room for the unread limit and one delivery beyond it, so that the buffer never grows by
    // doubling (and copying) on a long body.
    body.reserve(kUnreadLimit + CURL_MAX_WRITE_SIZE);
    bodyPos = 0;
    paused = false;
    finished = false;
    result = CURLE_OK;
    connectedAt.reset();
    requestSentAt.reset();
    sockets.clear();
    errbuf[0] = '\0';
    if (!headerList) {
      // curl adds "Accept: */*" unless told otherwise; the request carries only what the
      // caller asked for.
      headerList = curl_slist_append(headerList, "Accept:");
      for (const auto& [name, value] : extra) {
        headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
      }
    }
    const auto& s = pool->settings;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList);
    if (!s.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, s.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::OnRequestReady);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    // Connecting has no limit of its own; without this libcurl would impose 300 s.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.overallTimeout.count()));
    curl_easy_setopt(
        e, CURLOPT_MAXAGE_CONN,
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(s.idleConnectionTimeout).count()));
    // Both are always set, so libcurl consults no variable of its own: an empty proxy means none.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, pool->noProxy.c_str());
    if (bodyLimit == BodyLimit::kMinimumRate) {
      // libcurl measures the rate only while the transfer is not held back for an unhurried
      // reader, so only the server's slowness counts.
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(s.minimumRate));
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.minimumRateTime.count()));
    }
    if (!pool->caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, pool->caFile.c_str());
    if (!pool->caPath.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, pool->caPath.c_str());
    if (CURLMcode mc = curl_multi_add_handle(conn->multi, e); mc != CURLM_OK) {
      return std::unexpected(Fail(curl_multi_strerror(mc)));
    }
    attached = true;
    return {};
  }

  // Enforces the limits libcurl has no knob for while the headers are awaited.
  base::Status CheckPhaseTimers(Clock::time_point now) {
    const auto& s = pool->settings;
    if (requestSentAt) {
      if (now - *requestSentAt >= s.responseHeaderTimeout) {
        return std::unexpected(Fail("timeout awaiting response headers", ETIMEDOUT));
      }
      return {};
    }
    // libcurl reports the connect time only after the handshake, so the socket is asked.
    if (!https || (!connectedAt && !TcpConnected())) return {};
    if (!connectedAt) connectedAt = now;
    if (now - *connectedAt >= s.tlsHandshakeTimeout) {
      return std::unexpected(Fail("TLS handshake timeout", ETIMEDOUT));
    }
    return {};
  }

  // Drives the transfer until `ready` holds or the transfer ends.
  base::Status Pump(const std::function<bool()>& ready) {
    if (failure) return std::unexpected(*failure);
    for (;;) {
      if (ready() || finished) return {};
      if (auto err = ctx.Err()) {
        // Cancellation and the caller's deadline come back as the context's own error.
        failure = *err;
        return std::unexpected(*err);
      }
      auto now = Clock::now();
      if (now >= deadline) return std::unexpected(Fail("request timed out", ETIMEDOUT));
      if (!headersDone) {
        RETURN_IF_ERROR(CheckPhaseTimers(now));
      }
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(conn->multi, &running); mc != CURLM_OK) {
        return std::unexpected(Fail(curl_multi_strerror(mc)));
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(conn->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          result = msg->data.result;
        }
      }
      if (ready() || finished) return {};
      auto wait = std::min<Clock::duration>(kTick, deadline - now);
      int ms = static_cast<int>(std::max<std::int64_t>(
          1, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
      curl_multi_poll(conn->multi, nullptr, 0, ms, nullptr);
    }
  }

  // libcurl's detailed text when it left one, else the generic text of its result code.
  base::Error TransportError() {
    if (headersTooLarge) return Fail("response headers too large");
    std::string text = errbuf[0] ? Trim(errbuf) : curl_easy_strerror(result);
    return Fail(text, result == CURLE_OPERATION_TIMEDOUT ? ETIMEDOUT : 0);
  }

  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (base::EqualIgnoringAsciiCase(key, name)) return value;
    }
    return std::nullopt;
  }

  // Lets a held-back transfer deliver again; libcurl may hand over the held bytes at once.
  void Resume() {
    if (!paused) return;
    paused = false;
    curl_easy_pause(conn->easy, CURLPAUSE_CONT);
  }

  // Reads and drops a redirect's body so its connection can carry the next hop.
  void DrainForNextHop() {
    discarding = true;
    discarded = 0;
    body.clear();
    bodyPos = 0;
    Resume();
    bool clean = Pump([] { return false; }).has_value() && result == CURLE_OK;
    failure.reset();
    discarding = false;
    Detach();
    // A connection left mid-body is closed by libcurl; the handle itself stays usable.
    if (!clean) conn = std::make_unique<Conn>();
  }
};

HttpClient::HttpClient(HttpSettings settings)
    : settings_(settings), pool_(std::make_shared<Pool>()) {
  GlobalInit();
  pool_->settings = settings;
}

HttpClient::~HttpClient() = default;

void HttpClient::CloseIdleConnections() {
  std::vector<std::unique_ptr<Conn>> dead;
  base::MutexLock lock(pool_->mu);
  dead.swap(pool_->idle);
}

base::Result<std::unique_ptr<HttpResponse>> HttpClient::Get(const base::Context& ctx,
                                                            const std::string& url,
                                                            const Headers& headers,
                                                            BodyLimit body) {
  auto first = ParseURL(url);
  if (!first || first->scheme.empty() || !first->hasAuthority) {
    return base::Fail("GET " + url + ": invalid URL");
  }
  auto impl = std::make_unique<HttpResponse::Impl>(pool_, ctx);
  impl->deadline = Clock::now() + settings_.overallTimeout;
  impl->bodyLimit = body;
  impl->url = url;
  const std::string origin = first->scheme + "://" + first->host;
  impl->conn = pool_->Take(origin);
  impl->conn->origin = origin;
  URL current = *first;
  for (int followed = 0;; ++followed) {
    impl->https = current.scheme == "https";
    impl->proxy = pool_->ProxyFor(current);
    RETURN_IF_ERROR(impl->Start(headers));
    RETURN_IF_ERROR(impl->Pump([&] { return impl->headersDone; }));
    if (!impl->headersDone) return std::unexpected(impl->TransportError());
    auto location = impl->Header("Location");
    if (!IsRedirect(impl->status) || !location) break;
    if (followed >= settings_.maxRedirects) {
      return base::Fail("GET " + url + ": cross-origin update redirect rejected: stopped after " +
                        std::to_string(followed) + " redirects");
    }
    auto ref = ParseURL(*location);
    if (!ref)
      return base::Fail("GET " + url + ": invalid redirect location " + base::Quote(*location));
    URL next = ResolveReference(current, *ref);
    next.fragment.reset();
    if (next.scheme != first->scheme || next.host != first->host) {
      return base::Fail("GET " + url +
                        ": cross-origin update redirect rejected: " + base::Quote(next.String()));
    }
    impl->DrainForNextHop();
    impl->conn->origin = origin;
    current = next;
    impl->url = next.String();
  }
  // From here on only the body remains; content is bound by its rate instead of a deadline.
  if (body == BodyLimit::kMinimumRate) impl->deadline = Clock::time_point::max();
  return std::make_unique<HttpResponse>(std::move(impl));
}

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::~HttpResponse() = default;

int HttpResponse::StatusCode() const { return impl_->status; }

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  return impl_->Header(name);
}

base::Result<std::size_t> HttpResponse::Read(std::span<char> buffer) {
  auto bytes = Next(buffer.size());
  if (!bytes) return std::unexpected(bytes.error());
  // An empty span may carry no address at all, which memcpy must not be given.
  if (!bytes->empty()) std::memcpy(buffer.data(), bytes->data(), bytes->size());
  return bytes->size();
}

base::Result<std::span<const char>> HttpResponse::Next(std::size_t most) {
  auto& s = *impl_;
  if (s.failure) return std::unexpected(*s.failure);
  if (most == 0) return std::span<const char>();
  if (s.bodyPos == s.body.size()) s.Resume();
  if (s.bodyPos == s.body.size()) {
    RETURN_IF_ERROR(s.Pump([&] { return s.bodyPos < s.body.size(); }));
    if (s.bodyPos == s.body.size()) {
      if (s.result != CURLE_OK) return std::unexpected(s.TransportError());
      return std::span<const char>();
    }
  }
  // The bytes stay where they are until the next call: only Pump, inside a call, adds to the
  // buffer or compacts it.
  std::size_t n = std::min(most, s.body.size() - s.bodyPos);
  std::span<const char> out(s.body.data() + s.bodyPos, n);
  s.bodyPos += n;
  return out;
}

}  // namespace net
