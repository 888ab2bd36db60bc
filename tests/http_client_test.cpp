/*
 * Drives HttpClient over real loopback sockets and checks both what the caller gets back and what
 * the server saw. The usual path is a FaultServer built round a handler that returns a FaultReply,
 * a client made from Quick() settings, a Get that yields the response head or an error, and
 * ReadAll to drain the body, where later failures surface. The server's recorded requests and its
 * connection count then show redirects, proxying and reuse, which a response alone can't tell.
 * Handlers capture test locals by reference, so those locals are declared before the server and
 * outlive it. Tests of time-outs and cancellation also bound the elapsed time, which tells the
 * expected limit from a slower one.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/unique_fd.h"
#include "internal/net/http.h"
#include "tests/cancel_later.h"
#include "tests/fault_server.h"

namespace net {
namespace {

using std::chrono::milliseconds;
using testing::HasSubstr;
using testsupport::FaultReply;
using testsupport::FaultRequest;
using testsupport::FaultServer;

// Limits short enough for a test to wait out, yet far enough apart to tell which one fired: 300 ms
// for the handshake, 2 s for the headers, 10 s overall. Fields not set here keep the defaults of
// HttpSettings, and a test that needs another limit changes the copy it gets.
HttpSettings Quick() {
  HttpSettings s;
  s.tlsHandshakeTimeout = milliseconds(300);
  s.responseHeaderTimeout = std::chrono::seconds(2);
  s.overallTimeout = std::chrono::seconds(10);
  return s;
}

// Gathers the body in reads of up to 4096 bytes until one gives 0, the end of the body. On an
// error the bytes gathered so far are dropped and the error is returned, so a broken body can't
// pass for a short one. Reading to the end is also what frees the connection for reuse, and some
// tests call this for that effect.
base::Result<std::string> ReadAll(HttpResponse& r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r.Read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// A port that accepts connections (the kernel completes them) but never says anything.
struct SilentPort {
  // Must stay open while the client is trying: were the socket closed, connecting would be refused
  // at once instead of leading to a silent peer.
  base::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
  SilentPort() {
    // The braces zero the port as well, and binding to port 0 makes the kernel pick a free one, so
    // test runs side by side don't collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::listen(fd.Get(), 8);
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
    // By now getsockname has replaced `addr` with the bound address, so this is the port the
    // kernel chose, turned from network to host byte order.
    port = ntohs(addr.sin_port);
  }
};

// The handler ignores the Range and sends all 3 MiB, since the test is about what crosses the wire
// and not about partial content. The reply's header value is padded and then looked up in another
// letter case, so trimming and case-blind lookup are both covered; a missing header gives nullopt,
// not an empty text.
TEST(HttpClient, SendsOnlyTheCallersHeadersAndStreamsTheBody) {
  std::string big(3 << 20, 'z');
  FaultServer server([&](const FaultRequest&) {
    FaultReply r;
    r.headers = {{"X-Thing", "  padded value  "}};
    r.body = big;
    return r;
  });
  HttpClient client(Quick());
  auto resp = client.Get(base::Context::Background(), server.URL() + "/a/b",
                         {{"Accept-Encoding", "identity"}, {"Range", "bytes=5-"}});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ((*resp)->StatusCode(), 200);
  EXPECT_EQ((*resp)->Header("x-THING"), "padded value");
  EXPECT_EQ((*resp)->Header("Absent"), std::nullopt);
  auto body = ReadAll(**resp);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, big);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/a/b");
  // libcurl adds an Accept field by default, so comparing the full set of names shows that nothing
  // beyond Host joined the caller's two. Their order is left open.
  std::vector<std::string> names;
  for (const auto& [name, value] : reqs[0].headers) names.push_back(name);
  EXPECT_THAT(names, testing::UnorderedElementsAre("Host", "Accept-Encoding", "Range"));
  EXPECT_EQ(reqs[0].Header("Accept-Encoding"), "identity");
}

TEST(HttpClient, NextHandsOutTheBodyInPlaceInPiecesOfAtMostTheSizeAsked) {
  std::string big(3 << 20, '\0');
  // The pattern repeats every 251 bytes, a prime that divides none of the piece sizes. A lost or
  // doubled piece of 1000 bytes shifts what follows by 1000 % 251 = 247 places, so the comparison
  // fails instead of matching by chance.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  FaultServer server([&](const FaultRequest&) {
    FaultReply r;
    r.body = big;
    return r;
  });
  HttpClient client(Quick());
  for (std::size_t most : {std::size_t{1} << 20, std::size_t{1000}, std::size_t{1}}) {
    SCOPED_TRACE(most);
    auto resp = client.Get(base::Context::Background(), server.URL() + "/blob", {});
    ASSERT_TRUE(resp) << resp.error().Text();
    std::string got;
    // A byte at a time is slow for 3 MiB; the first 64 KiB tell the same.
    const std::size_t want = most == 1 ? 64 << 10 : big.size();
    // `got` ends at exactly `want` bytes: one byte at a time stops at 65536, and for the larger
    // sizes `want` is the whole body.
    while (got.size() < want) {
      auto bytes = (*resp)->Next(most);
      ASSERT_TRUE(bytes) << bytes.error().Text();
      // An empty piece is the end of the body. Leaving the loop here lets the comparison below
      // report a body that ended early, where going on would spin for ever.
      if (bytes->empty()) break;
      ASSERT_LE(bytes->size(), most);
      got.append(bytes->data(), bytes->size());
    }
    EXPECT_EQ(got, big.substr(0, want));
  }
}

TEST(HttpClient, PassesEveryNonRedirectStatusThrough) {
  // 300 and 304 lie in the 3xx range but are not redirects to follow, so they must come back to
  // the caller like any other status.
  for (int status : {200, 204, 206, 300, 304, 404, 416, 500, 503}) {
    FaultServer server([&](const FaultRequest&) {
      FaultReply r;
      r.status = status;
      // A Location alone does not make a redirect of a status that is not one.
      r.headers = {{"Location", "/elsewhere"}};
      // HTTP allows no body with 204 and 304; bytes sent after such a head would belong to no
      // response.
      if (status != 204 && status != 304) r.body = "body";
      return r;
    });
    HttpClient client(Quick());
    auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
    ASSERT_TRUE(resp) << status << ": " << resp.error().Text();
    EXPECT_EQ((*resp)->StatusCode(), status);
    // A second request would mean that the Location had been followed.
    EXPECT_EQ(server.Requests().size(), 1u) << status;
  }
}

// Serves "/start" as a redirect to `location`, and "/dest" as the content.
struct RedirectCase {
  std::string name;
  int status;
  std::string location;  // "$" stands for the server's port
  std::string first;     // the first request's host field, "$" for the port
  // When false, Get itself must fail, and the server must have seen nothing after the first
  // request.
  bool followed;
};

std::string Expand(std::string text, int port) {
  if (auto at = text.find('$'); at != std::string::npos) text.replace(at, 1, std::to_string(port));
  return text;
}

TEST(HttpClient, FollowsRedirectsOnlyWithinSchemeAndHostField) {
  const RedirectCase cases[] = {
      {"absolute path", 302, "/dest", "127.0.0.1:$", true},
      {"relative path", 301, "dest", "127.0.0.1:$", true},
      {"dot segments", 303, "./sub/../dest", "127.0.0.1:$", true},
      {"same origin absolute", 307, "http://127.0.0.1:$/dest", "127.0.0.1:$", true},
      {"scheme in capitals", 308, "HTTP://127.0.0.1:$/dest", "127.0.0.1:$", true},
      {"network-path reference", 302, "//127.0.0.1:$/dest", "127.0.0.1:$", true},
      {"other host name, same address", 302, "http://localhost:$/dest", "127.0.0.1:$", false},
      {"host letter case changed", 302, "http://LOCALHOST:$/dest", "localhost:$", false},
      {"port spelled differently", 302, "http://localhost:0$/dest", "localhost:$", false},
      {"port dropped", 302, "http://localhost/dest", "localhost:$", false},
      {"to https", 302, "https://127.0.0.1:$/dest", "127.0.0.1:$", false},
      {"to another scheme", 307, "ftp://127.0.0.1:$/dest", "127.0.0.1:$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler needs the port for its Location, but the number exists only once the server
    // does. It is therefore captured by reference and filled in below, before the first request
    // can reach the handler.
    int port = 0;
    FaultServer server([&](const FaultRequest& req) {
      FaultReply r;
      if (req.path == "/start") {
        r.status = c.status;
        r.headers = {{"Location", Expand(c.location, port)}};
        r.body = "moved";
      } else {
        r.body = "arrived";
      }
      return r;
    });
    port = server.Port();
    HttpClient client(Quick());
    // Uses the case's own host field instead of server.URL(), because the spelling of the first
    // request is what the redirect target is held against.
    auto resp = client.Get(base::Context::Background(),
                           "http://" + Expand(c.first, port) + "/start", {{"Range", "bytes=1-"}});
    if (c.followed) {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ((*resp)->StatusCode(), 200);
      EXPECT_EQ(ReadAll(**resp).value_or(""), "arrived");
      auto reqs = server.Requests();
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[1].path, "/dest");
      // The hop carries the same request.
      EXPECT_EQ(reqs[1].Header("Range"), "bytes=1-");
      // The redirect's body was read off, so the hop reused the connection.
      EXPECT_EQ(server.Connections(), 1);
    } else {
      ASSERT_FALSE(resp);
      EXPECT_THAT(resp.error().Text(), HasSubstr("cross-origin update redirect rejected"));
      EXPECT_EQ(server.Requests().size(), 1u);
    }
  }
}

TEST(HttpClient, FollowsFourRedirectsAndRefusesTheFifth) {
  FaultServer server([](const FaultRequest& req) {
    FaultReply r;
    // The path holds the number of redirects still to come. "/4" goes through "/3", "/2" and "/1"
    // to "/0", which answers: four redirects, five requests. From "/5" the fifth redirect is the
    // one sent by "/1", and it is refused before "/0" is asked for.
    int left = std::atoi(req.path.c_str() + 1);
    if (left > 0) {
      r.status = 302;
      r.headers = {{"Location", "/" + std::to_string(left - 1)}};
    } else {
      r.body = "end";
    }
    return r;
  });
  HttpClient client(Quick());
  auto four = client.Get(base::Context::Background(), server.URL() + "/4", {});
  ASSERT_TRUE(four) << four.error().Text();
  EXPECT_EQ(ReadAll(**four).value_or(""), "end");
  EXPECT_EQ(server.Requests().size(), 5u);

  auto five = client.Get(base::Context::Background(), server.URL() + "/5", {});
  ASSERT_FALSE(five);
  // Too long a chain is reported with the same text as a redirect to another origin, so the
  // message doesn't tell the two apart.
  EXPECT_THAT(five.error().Text(), HasSubstr("cross-origin update redirect rejected"));
  // Five requests made for this chain, none after the refused redirect.
  EXPECT_EQ(server.Requests().size(), 10u);
}

TEST(HttpClient, BrokenBodiesFailTheRead) {
  struct Case {
    std::string name;
    FaultReply reply;
  };
  // Both replies start with a sound head, so Get succeeds and the fault has to surface while
  // reading. This one loses its connection after 50000 of 100000 bytes; the other sends 9 bytes
  // under a declared length of 1000 and then closes.
  FaultReply cut;
  cut.body = std::string(100000, 'c');
  cut.cutAfter = 50000;
  FaultReply shortBody;
  shortBody.body = "only this";
  shortBody.contentLength = 1000;
  shortBody.close = true;
  for (const auto& c : {Case{"cut mid-body", cut}, Case{"declared longer than sent", shortBody}}) {
    SCOPED_TRACE(c.name);
    FaultServer server([&](const FaultRequest&) { return c.reply; });
    HttpClient client(Quick());
    auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
    ASSERT_TRUE(resp) << resp.error().Text();
    auto body = ReadAll(**resp);
    ASSERT_FALSE(body);
    // The error names the URL, so a failure met long after Get can still be traced to its request.
    EXPECT_THAT(body.error().Text(), HasSubstr(server.URL() + "/x"));
    // The failure sticks.
    char b[8];
    EXPECT_FALSE((*resp)->Read(b));
  }
}

TEST(HttpClient, RefusesEndlessHeaders) {
  FaultServer server([](const FaultRequest&) {
    FaultReply r;
    // At about 27 bytes a line the head comes to more than half a million bytes. The limit has to
    // act while the head is still arriving, which is why the error is expected from Get.
    for (int i = 0; i < 20000; ++i)
      r.headers.emplace_back("X-Filler-" + std::to_string(i), "0123456789");
    return r;
  });
  HttpClient client(Quick());
  auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().Text(), HasSubstr("response headers too large"));
}

TEST(HttpClient, EnforcesItsTimeOuts) {
  struct Case {
    std::string name;
    FaultReply reply;
    HttpSettings settings;
    // Get returns once the headers are in, so a late head fails there, while a late body fails in
    // the first read.
    bool failsInGet;
    std::string message;
  };
  FaultReply slowHead;
  slowHead.headerDelay = std::chrono::seconds(20);
  FaultReply slowBody;
  slowBody.body = "late";
  slowBody.bodyDelay = std::chrono::seconds(20);
  HttpSettings overall = Quick();
  // At 600 ms this ends the stalled body long before its 20 s delay is over. The slow head keeps
  // the 10 s of Quick(), so there the 2 s header limit fires first.
  overall.overallTimeout = milliseconds(600);
  const Case cases[] = {
      {"slow headers", slowHead, Quick(), true, "timeout awaiting response headers"},
      {"stalled body", slowBody, overall, false, "request timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server([&](const FaultRequest&) { return c.reply; });
    HttpClient client(c.settings);
    auto start = std::chrono::steady_clock::now();
    auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
    std::optional<base::Error> err;
    if (c.failsInGet) {
      ASSERT_FALSE(resp);
      err = resp.error();
    } else {
      ASSERT_TRUE(resp) << resp.error().Text();
      auto body = ReadAll(**resp);
      ASSERT_FALSE(body);
      err = body.error();
    }
    EXPECT_THAT(err->Text(), HasSubstr(c.message));
    // Callers can recognize a time-out by its code, without matching the message.
    EXPECT_TRUE(err->Is(ETIMEDOUT));
    // Five seconds leave room for a loaded machine but stay below both the 10 s overall limit and
    // the 20 s delays, so passing means that the intended limit ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// Content is bound by its rate, not by the overall time-out: a healthy slow body arrives whole
// long after that time-out, a stalled one ends within the rate's time. A document keeps the
// overall time-out.
TEST(HttpClient, ContentBodiesAreBoundByTheirRateDocumentsByTheOverallTimeOut) {
  // In pieces of 4096 bytes this makes twelve, and one every 250 ms takes about three seconds.
  // That is three times each of the 1 s limits set below, so the body can arrive whole only if
  // steady progress keeps it alive.
  const std::string body(48 * 1024, 'c');
  FaultReply slow;  // about 16 KiB/s for three seconds
  slow.body = body;
  slow.trickleBytes = 4096;
  slow.trickleEvery = milliseconds(250);
  FaultReply stalled;
  // Sends 100 bytes and then hangs with the connection open, so no end of stream reveals the
  // trouble and the rate has to.
  stalled.body = body;
  stalled.stallAfter = 100;
  HttpSettings settings = Quick();
  settings.overallTimeout = std::chrono::seconds(1);
  settings.minimumRateTime = std::chrono::seconds(1);
  struct Case {
    std::string name;
    FaultReply reply;
    BodyLimit limit;
    std::string message;  // empty: the whole body arrives
  } cases[] = {
      {"slow content", slow, BodyLimit::kMinimumRate, ""},
      {"slow document", slow, BodyLimit::kOverall, "request timed out"},
      {"stalled content", stalled, BodyLimit::kMinimumRate, "too slow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server([&](const FaultRequest&) { return c.reply; });
    HttpClient client(settings);
    auto start = std::chrono::steady_clock::now();
    // The limit is chosen for each request: the first two cases share a reply and settings, and
    // differ only in this argument.
    auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {}, c.limit);
    ASSERT_TRUE(resp) << resp.error().Text();
    auto got = ReadAll(**resp);
    auto took = std::chrono::steady_clock::now() - start;
    if (c.message.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, body);
      // Shows that the body really outlasted the 1 s overall time-out; a reply that came quickly
      // would prove nothing.
      EXPECT_GT(took, std::chrono::seconds(2));
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().Text(), HasSubstr(c.message));
      EXPECT_TRUE(got.error().Is(ETIMEDOUT));
      EXPECT_LT(took, std::chrono::seconds(8));
    }
  }
}

// The kernel completes the TCP connection from the listen backlog, so connecting succeeds and the
// wait is for the server's first handshake message. The 300 ms limit has to end it, well ahead of
// the 10 s overall one.
TEST(HttpClient, TlsHandshakeThatNeverEndsTimesOut) {
  SilentPort silent;
  HttpClient client(Quick());
  auto start = std::chrono::steady_clock::now();
  auto resp = client.Get(base::Context::Background(),
                         "https://127.0.0.1:" + std::to_string(silent.port) + "/x", {});
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().Text(), HasSubstr("TLS handshake timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HttpClient, TrustsTheCertificateFileNamedByTheEnvironment) {
  SilentPort silent;
  // A CA file that cannot be read must make TLS fail at once, which shows the variable is read
  // (libcurl itself ignores it).
  ::setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
  // Built while the variable is set and used after it is gone, so the constructor has to be what
  // picks up the file name.
  HttpClient client(Quick());
  ::unsetenv("SSL_CERT_FILE");
  auto resp = client.Get(base::Context::Background(),
                         "https://127.0.0.1:" + std::to_string(silent.port) + "/x", {});
  ASSERT_FALSE(resp);
  // Against this silent port a handshake that had begun would end in the time-out of the test
  // before. Another error, naming the file, shows that the CA file was tried first.
  EXPECT_THAT(resp.error().Text(), testing::Not(HasSubstr("TLS handshake timeout")));
  EXPECT_THAT(resp.error().Text(), HasSubstr("/nonexistent/ca.pem"));
}

// Sets the proxy variables for one client, clearing every other spelling, and restores them all.
class ProxyEnvironment {
 public:
  // Clears all the names before setting the given ones; done in one pass, a later clearing could
  // undo a value just set. A variable that was set but empty is saved too, as that differs from
  // one that was not set.
  explicit ProxyEnvironment(const std::vector<std::pair<std::string, std::string>>& set) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // Copied into strings before the unsetenv, after which the pointer from getenv may no longer
      // be valid.
      if (v) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Clears first, so that a variable which did not exist before is gone again and doesn't keep the
  // test's value.
  ~ProxyEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // A copy would restore the saved values a second time, perhaps in the middle of another case.
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  // A name given to the constructor has to be in this list, or its value would outlive the object
  // and leak into later tests.
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Two recording proxies and an origin on loopback. "release.localhost" stands for a remote
// host: it is no loopback name to the client, so it may be proxied, yet libcurl resolves it to
// 127.0.0.1 when it connects directly, which lands on the origin.
TEST(HttpClient, ProxiesFromEitherSpellingButNeverForLoopback) {
  enum class Via { kDirect, kProxyA, kProxyB };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;  // "A" and "B" stand for the proxies
    std::string scheme, host;                              // the origin's port is added
    Via want;
  };
  // The rows settle the precedence: lower case beats upper case, an empty lower-case value counts
  // as not set, and a scheme's own variable beats all_proxy. Loopback hosts and those matched by
  // no_proxy go direct whatever else is set, and a leading dot, as in ".localhost", matches the
  // names under that domain.
  const Case cases[] = {
      {"http_proxy", {{"http_proxy", "A"}}, "http", "release.localhost", Via::kProxyA},
      {"HTTP_PROXY", {{"HTTP_PROXY", "A"}}, "http", "release.localhost", Via::kProxyA},
      {"lower case wins",
       {{"http_proxy", "A"}, {"HTTP_PROXY", "B"}},
       "http",
       "release.localhost",
       Via::kProxyA},
      {"empty lower case",
       {{"http_proxy", ""}, {"HTTP_PROXY", "B"}},
       "http",
       "release.localhost",
       Via::kProxyB},
      {"all_proxy", {{"all_proxy", "A"}}, "http", "release.localhost", Via::kProxyA},
      {"ALL_PROXY under HTTP_PROXY",
       {{"ALL_PROXY", "A"}, {"HTTP_PROXY", "B"}},
       "http",
       "release.localhost",
       Via::kProxyB},
      {"https_proxy", {{"https_proxy", "A"}}, "https", "release.localhost", Via::kProxyA},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "A"}}, "https", "release.localhost", Via::kProxyA},
      {"the other scheme's variable",
       {{"https_proxy", "A"}},
       "http",
       "release.localhost",
       Via::kDirect},
      {"no proxy set", {}, "http", "release.localhost", Via::kDirect},
      {"127.0.0.1", {{"http_proxy", "A"}}, "http", "127.0.0.1", Via::kDirect},
      {"127.0.0.1 upper case",
       {{"HTTP_PROXY", "A"}, {"ALL_PROXY", "B"}},
       "http",
       "127.0.0.1",
       Via::kDirect},
      {"localhost", {{"http_proxy", "A"}}, "http", "localhost", Via::kDirect},
      {"127.0.0.1 over https", {{"HTTPS_PROXY", "A"}}, "https", "127.0.0.1", Via::kDirect},
      {"no_proxy",
       {{"http_proxy", "A"}, {"no_proxy", "release.localhost"}},
       "http",
       "release.localhost",
       Via::kDirect},
      {"NO_PROXY domain",
       {{"HTTP_PROXY", "A"}, {"NO_PROXY", "example.test,.localhost"}},
       "http",
       "release.localhost",
       Via::kDirect},
      {"NO_PROXY elsewhere",
       {{"HTTP_PROXY", "A"}, {"NO_PROXY", "example.test"}},
       "http",
       "release.localhost",
       Via::kProxyA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A proxy answers plain requests itself and refuses tunnels; either way it saw the request.
    auto proxyHandler = [](const FaultRequest& r) {
      FaultReply reply;
      // An https request asks the proxy for a tunnel with CONNECT. Refusing it ends the exchange
      // before any TLS, and the failed response is what the https cases expect below.
      if (r.method == "CONNECT") {
        reply.status = 403;
      } else {
        reply.body = "proxied";
      }
      return reply;
    };
    FaultServer a(proxyHandler), b(proxyHandler);
    FaultServer origin([](const FaultRequest&) {
      FaultReply reply;
      reply.body = "direct";
      return reply;
    });
    std::vector<std::pair<std::string, std::string>> env;
    // Takes each pair by value, since the case is const and the placeholder is replaced in the
    // copy. An empty value passes through as it is.
    for (auto [name, value] : c.env) {
      if (value == "A") value = a.URL();
      if (value == "B") value = b.URL();
      env.emplace_back(name, value);
    }
    const std::string authority = c.host + ":" + std::to_string(origin.Port());
    const std::string url = c.scheme + "://" + authority + "/policy.json";
    // Declared ahead of the client, so the variables are in place while it is built and used, and
    // are restored after it is gone.
    ProxyEnvironment scoped(env);
    HttpClient client(Quick());
    auto resp = client.Get(base::Context::Background(), url, {});

    // Null means that the request should go straight to the origin, so both proxies must then stay
    // untouched.
    FaultServer* proxied = c.want == Via::kProxyA ? &a : c.want == Via::kProxyB ? &b : nullptr;
    for (FaultServer* p : {&a, &b}) {
      if (p == proxied) continue;
      // Counts connections and not requests, so a proxy that was dialled but sent nothing shows up
      // too.
      EXPECT_EQ(p->Connections(), 0) << (p == &a ? "proxy A" : "proxy B") << " was used";
    }
    if (proxied) {
      auto requests = proxied->Requests();
      EXPECT_EQ(requests.size(), 1u) << "the proxy was not used";
      // The expectation above has already recorded the failure; going on would index a list that
      // may be empty.
      if (requests.size() != 1) continue;
      if (c.scheme == "https") {
        EXPECT_EQ(requests[0].method, "CONNECT");
        EXPECT_EQ(requests[0].target, authority);
        EXPECT_FALSE(resp);
      } else {
        // A plain request to a proxy carries the whole URL as its target, where a direct one
        // carries the path. A tunnel request names just host and port, as checked above.
        EXPECT_EQ(requests[0].target, url);
        EXPECT_TRUE(resp && ReadAll(**resp).value_or("") == "proxied");
      }
      EXPECT_EQ(origin.Connections(), 0);
    } else {
      // For https the arrival of a connection is enough and the response is not judged; over http
      // the body must also be the origin's.
      EXPECT_GE(origin.Connections(), 1) << "the origin was not reached directly";
      if (c.scheme == "http") {
        EXPECT_TRUE(resp && ReadAll(**resp).value_or("") == "direct");
      }
    }
  }
}

TEST(HttpClient, CancellationEndsATransferAtOnce) {
  struct Case {
    std::string name;
    FaultReply reply;
  };
  FaultReply slowHead;
  slowHead.headerDelay = std::chrono::seconds(20);
  FaultReply slowBody;
  slowBody.body = "late";
  slowBody.bodyDelay = std::chrono::seconds(20);
  // Here data keeps coming, so the cancellation has to be noticed during a busy transfer and not
  // just in an idle wait.
  FaultReply endless;
  endless.endless = true;
  for (const auto& c : {Case{"awaiting headers", slowHead}, Case{"awaiting body", slowBody},
                        Case{"endless body", endless}}) {
    SCOPED_TRACE(c.name);
    FaultServer server([&](const FaultRequest&) { return c.reply; });
    HttpSettings settings;  // the real, long time-outs: only the cancellation can end it
    HttpClient client(settings);
    auto ctx = base::Context::WithCancel(base::Context::Background());
    testsupport::CancelLater canceller(ctx, milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    std::optional<base::Error> err;
    auto resp = client.Get(ctx, server.URL() + "/x", {});
    // With slow headers Get is still waiting when the cancellation comes; in the other cases the
    // body is normally being read by then. Either way the caller must get the same text.
    if (!resp) {
      err = resp.error();
    } else {
      auto body = ReadAll(**resp);
      ASSERT_FALSE(body);
      err = body.error();
    }
    EXPECT_EQ(err->Text(), "context canceled");
    // Counted from the start, so it includes the 300 ms before the cancellation and leaves about
    // 1.2 s for the client to react.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
  }
}

TEST(HttpClient, ReusesConnectionsOnlyAfterACompleteBody) {
  // Larger than what one round of reading takes in, so abandoning it leaves bytes unread.
  const std::string body(32 << 20, 'b');
  FaultServer server([&](const FaultRequest&) {
    FaultReply r;
    r.body = body;
    return r;
  });
  // Connection reuse is under test, not speed: six bodies of 32 MiB may take a while under
  // ThreadSanitizer on a busy machine, the first bytes included.
  HttpSettings settings = Quick();
  settings.responseHeaderTimeout = std::chrono::seconds(30);
  settings.overallTimeout = std::chrono::seconds(60);
  HttpClient client(settings);
  for (int i = 0; i < 3; ++i) {
    auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
    ASSERT_TRUE(resp);
    ASSERT_TRUE(ReadAll(**resp));
  }
  // Three bodies read to the end, one after another, fit on a single connection.
  EXPECT_EQ(server.Connections(), 1);
  {
    // Abandoned half-way: that connection cannot carry another request.
    auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
    ASSERT_TRUE(resp);
    char b[1000];
    // Takes at most 1000 bytes of the 32 MiB. The response is then destroyed at the end of this
    // block with the rest unread.
    ASSERT_TRUE((*resp)->Read(b));
  }
  auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
  ASSERT_TRUE(resp);
  ASSERT_TRUE(ReadAll(**resp));
  // The abandoned request had reused the first connection, which was then given up, so the one
  // after it had to open a second.
  EXPECT_EQ(server.Connections(), 2);
  // The last body was read to its end, so its connection is idle and gets closed here, which makes
  // the next Get open the third.
  client.CloseIdleConnections();
  resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
  ASSERT_TRUE(resp);
  EXPECT_EQ(server.Connections(), 3);
}

TEST(HttpClient, ServesConcurrentRequestsFromOneClient) {
  std::string content(2 << 20, 'q');
  FaultServer server([&](const FaultRequest&) {
    FaultReply r;
    r.body = content;
    return r;
  });
  HttpClient client(Quick());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
        // The threads count successes instead of asserting, so the verdict falls in the test's own
        // thread once they are all joined.
        if (resp && ReadAll(**resp).value_or("") == content) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with five requests each.
  EXPECT_EQ(good.load(), 20);
  // Connections went back to the pool and were taken again.
  EXPECT_LE(server.Connections(), 8);
}

TEST(HttpClient, KeepsAtMostFourIdleConnectionsPerHost) {
  // No request of a round is answered before all six have arrived, so the six are in flight at
  // once however late a thread starts on a loaded machine, and each holds its own connection.
  std::mutex mu;
  std::condition_variable allIn;
  int arrived = 0;
  FaultServer server([&](const FaultRequest&) {
    std::unique_lock lock(mu);
    // Has to be worked out before `arrived` grows. The first six requests see 0 to 5 and wait for
    // 6; the seventh sees 6 and waits for (6 / 6 + 1) * 6 = 12. Worked out after the increment,
    // the sixth would wait for a second round that can't begin until it is answered.
    const int roundEnd = (arrived / 6 + 1) * 6;
    ++arrived;
    allIn.notify_all();
    // Waiting releases the mutex, which lets the other handlers in to be counted. The 10 s cap
    // keeps a request that never arrives from blocking the handlers for good.
    allIn.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= roundEnd; });
    FaultReply r;
    r.body = "x";
    return r;
  });
  HttpClient client(Quick());
  auto round = [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&] {
        auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
        // Drains the body so that the connection can go back to the pool; the text itself doesn't
        // matter here.
        if (resp) (void)ReadAll(**resp);
      });
    }
    // Joining ends the whole round before the next begins, so the pool has already settled at its
    // limit when the second round draws on it.
    for (auto& t : threads) t.join();
  };
  round();
  EXPECT_EQ(server.Connections(), 6);
  round();
  // Four came back from the pool; two had to be opened anew.
  EXPECT_EQ(server.Connections(), 8);
}

TEST(HttpClient, DropsConnectionsIdleLongerThanTheTimeOut) {
  FaultServer server([](const FaultRequest&) {
    FaultReply r;
    r.body = "x";
    return r;
  });
  HttpSettings settings = Quick();
  settings.idleConnectionTimeout = milliseconds(200);
  HttpClient client(settings);
  // An ASSERT in here leaves the lambda and not the test, so the connection counts below are still
  // checked after a failure.
  auto get = [&] {
    auto resp = client.Get(base::Context::Background(), server.URL() + "/x", {});
    ASSERT_TRUE(resp);
    ASSERT_TRUE(ReadAll(**resp));
  };
  get();
  get();
  EXPECT_EQ(server.Connections(), 1);
  // Twice the idle limit, so the pooled connection is clearly too old by the next request, while
  // the first two requests follow each other directly and share one.
  std::this_thread::sleep_for(milliseconds(400));
  get();
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HttpClient, NamesItselfWhenToldAndLeavesTheCallersHeadersAlone) {
  FaultServer server([](const FaultRequest&) { return FaultReply{}; });
  HttpSettings settings = Quick();
  settings.userAgent = "studio-check/2.1 (linux-amd64)";
  HttpClient client(settings);
  // Two requests, to show that the name goes out with each and not just with the client's first.
  for (int i = 0; i < 2; ++i) {
    auto resp = client.Get(base::Context::Background(), server.URL() + "/p",
                           {{"Accept-Encoding", "identity"}});
    ASSERT_TRUE(resp) << resp.error().Text();
    ASSERT_TRUE(ReadAll(**resp));
  }
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) names.push_back(name);
    // One name more than the caller's header and Host. Where userAgent is left at its default, as
    // in the first test, no User-Agent is sent at all.
    EXPECT_THAT(names, testing::UnorderedElementsAre("Host", "User-Agent", "Accept-Encoding"));
    EXPECT_EQ(r.Header("User-Agent"), "studio-check/2.1 (linux-amd64)");
    EXPECT_EQ(r.Header("Accept-Encoding"), "identity");
  }
}

}  // namespace
}  // namespace net
