/*
 * Drives the updater against a loopback HTTP server and checks the requests it sends, the policy
 * and manifest it accepts, and the error text of what it refuses. The fixture encodes a manifest,
 * names it by its digest, points a policy at it and serves both from a map; a hook can put a
 * broken reply in place of the stored one. Tests change the map, the hook or the release first,
 * then make an updater and call it. Table cases build a new fixture per case, so one case's damage
 * does not reach the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "cmd/launcher-publish/encode.h"
#include "internal/fs/hash.h"
#include "internal/net/http.h"
#include "internal/update/updater_steps.h"
#include "tests/cancel_later.h"
#include "tests/fault_server.h"

namespace update {

using net::HttpClient;
using net::HttpSettings;
using publisher::Encode;
using release::Release;

namespace {

using testing::HasSubstr;
using testsupport::FaultReply;
using testsupport::FaultRequest;
using testsupport::FaultServer;

// The error's whole text, or a part of it where the wording around is the transport's own.
void ExpectMessage(const base::Error& err, const std::string& want, bool exact) {
  if (exact) {
    EXPECT_EQ(err.Text(), want);
  } else {
    EXPECT_THAT(err.Text(), HasSubstr(want));
  }
}

// The smallest release the tests need: the client and one data file. Cases that want a bad
// manifest start from this one and change a single thing, so the refusal can be put down to that
// change.
release::Manifest SampleManifest() {
  release::Manifest m;
  m.Schema = 1;
  m.Version = "1.0";
  m.Target = "darwin-amd64";
  // The sizes are the lengths of the hashed strings, 6 for "client" and 4 for "aaaa"; change a
  // string and its size together.
  m.Files = {{"quarrowen-client", fs::HashBytes("client"), 6, true},
             {"data/a.pak", fs::HashBytes("aaaa"), 4, false}};
  return m;
}

// A release service on a loopback server: paths (without the leading "/") map to content, and
// `fault` may replace the answer for any request.
class Service {
 public:
  Service() { Publish(SampleManifest()); }

  // Serves `manifest` and a policy whose release for its target points at it.
  void Publish(const release::Manifest& manifest, std::string clientVersion = "") {
    // Encoded once: the digest, the path and the served content all come from these same bytes, so
    // they agree by construction.
    std::string bytes = Encode(manifest);
    release.ClientVersion = clientVersion;
    release.Version = manifest.Version;
    release.SHA256 = fs::HashBytes(bytes);
    release.Manifest = "manifests/" + release.SHA256 + ".json";
    // The path holds the digest, so publishing a different manifest adds an entry and leaves the
    // earlier one served, while policy.json below is overwritten.
    files[release.Manifest] = bytes;
    policy.Schema = 1;
    // The policy gets a copy of the release. A later change to `release` does not reach the
    // policy, which is why some cases edit `policy.Releases` themselves.
    policy.Releases = {{manifest.Target, release}};
    // Makes an empty map, dropping targets of an earlier Publish; the next line dereferences it,
    // so this has to come first.
    policy.Supported.emplace();
    (*policy.Supported)[manifest.Target] = {release.BinaryVersion()};
    policy.Messages = {"welcome"};
    files["policy.json"] = Encode(policy);
  }

  Updater MakeUpdater(std::string suffix = "/") {
    Updater u;
    u.BaseURL = server.URL() + suffix;
    HttpSettings quick;
    // Keeps a test from waiting long on a server that does not answer; tests about time-outs put
    // in a client of their own.
    quick.responseHeaderTimeout = std::chrono::seconds(5);
    u.HTTP = std::make_shared<HttpClient>(quick);
    return u;
  }

  // The server's handler reads this map and `fault` without a lock, so set both up before the
  // first request goes out.
  std::map<std::string, std::string> files;
  std::function<std::optional<FaultReply>(const FaultRequest&)> fault;
  Release release;
  release::Policy policy;
  // Declared last, so it is built after the map and the hook its handler reads and destroyed
  // before them. The handler holds `this`, so a Service has to stay where it was made.
  FaultServer server{[this](const FaultRequest& req) {
    if (fault) {
      if (auto reply = fault(req)) return *reply;
    }
    // Drops the leading slashes. A path needs some other character, since substr throws when the
    // search finds none.
    std::string path = req.path.substr(req.path.find_first_not_of('/'));
    // The service lives under any prefix the base URL names.
    for (const auto& [name, content] : files) {
      // With the base "/release/", the path "release/policy.json" matches "policy.json" by its
      // ending. The slash in the comparison keeps a name such as "oldpolicy.json" from matching.
      if (path == name || path.ends_with("/" + name))
        return testsupport::ServeContent(req, content);
    }
    FaultReply missing;
    missing.status = 404;
    return missing;
  }};
};

TEST(UpdaterRequest, FormsEachRequestAsTheServiceExpects) {
  Service service;
  // Three trailing slashes on purpose: the paths checked below have a single one between the base
  // and the name.
  Updater u = service.MakeUpdater("/release///");
  auto ctx = base::Context::Background();
  // Taken on both sides of the first request, to bound the time stamp it puts in its query.
  auto before = std::chrono::system_clock::now().time_since_epoch();
  ASSERT_TRUE(UpdaterSteps::request(u, ctx, *u.HTTP, "policy.json", 0, true));
  auto after = std::chrono::system_clock::now().time_since_epoch();
  // Neither this path nor the blobs below are served, so the answer is a 404, and the call still
  // succeeds: judging the status is left to the callers of `request`.
  ASSERT_TRUE(UpdaterSteps::request(u, ctx, *u.HTTP, "manifests/x.json", 0, false));
  ASSERT_TRUE(UpdaterSteps::request(u, ctx, *u.HTTP, "blobs/abc", 7, false));
  // A range with an end is asked as such, from the first byte too.
  ASSERT_TRUE(UpdaterSteps::request(u, ctx, *u.HTTP, "blobs/abc.chunks", 0, false,
                                    net::BodyLimit::kMinimumRate, std::int64_t{65535}));
  ASSERT_TRUE(UpdaterSteps::request(u, ctx, *u.HTTP, "blobs/abc", 100, false,
                                    net::BodyLimit::kMinimumRate, std::int64_t{199}));

  auto reqs = service.server.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].path, "/release/policy.json");
  ASSERT_TRUE(reqs[0].query);
  ASSERT_TRUE(reqs[0].query->starts_with("fresh="));
  // Skips the six characters of "fresh="; the rest is nanoseconds since the epoch, hence the casts
  // below.
  long long fresh = std::stoll(reqs[0].query->substr(6));
  EXPECT_GE(fresh, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
  EXPECT_LE(fresh, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
  EXPECT_EQ(reqs[0].Header("Cache-Control"), "no-cache, no-store");
  // Offset 0 without an end asks for the whole file and sends no Range; offset 0 with an end, as
  // in the fourth request, does send one.
  EXPECT_EQ(reqs[0].Header("Range"), std::nullopt);

  EXPECT_EQ(reqs[1].target, "/release/manifests/x.json");
  EXPECT_EQ(reqs[1].Header("Cache-Control"), std::nullopt);
  EXPECT_EQ(reqs[1].Header("Range"), std::nullopt);

  EXPECT_EQ(reqs[2].target, "/release/blobs/abc");
  EXPECT_EQ(reqs[2].Header("Range"), "bytes=7-");
  EXPECT_EQ(reqs[3].target, "/release/blobs/abc.chunks");
  EXPECT_EQ(reqs[3].Header("Range"), "bytes=0-65535");
  // The end is inclusive: 100 to 199 asks for 100 bytes.
  EXPECT_EQ(reqs[4].Header("Range"), "bytes=100-199");
  for (const auto& r : reqs) EXPECT_EQ(r.Header("Accept-Encoding"), "identity");
}

TEST(UpdaterRequest, ValidatesTheBaseURLEveryTime) {
  Service service;
  Updater u = service.MakeUpdater();
  // Replaced after the updater was made, so a check done once at set-up would miss it.
  u.BaseURL = "http://updates.example.com/";
  auto resp =
      UpdaterSteps::request(u, base::Context::Background(), *u.HTTP, "policy.json", 0, true);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text(),
            "updates require HTTPS (or explicit -allow-insecure for development)");
  auto policy = u.Policy(base::Context::Background());
  ASSERT_FALSE(policy);
  // The same text through the public call: Policy adds no prefix of its own to this error.
  EXPECT_EQ(policy.error().Text(), resp.error().Text());
  EXPECT_TRUE(service.server.Requests().empty());
}

TEST(UpdaterPolicy, FetchesDecodesAndValidates) {
  Service service;
  Updater u = service.MakeUpdater();
  auto policy = u.Policy(base::Context::Background());
  ASSERT_TRUE(policy) << policy.error().Text();
  EXPECT_EQ(policy->Messages, std::vector<std::string>{"welcome"});
  ASSERT_TRUE(policy->Releases);
  EXPECT_EQ(policy->Releases->at("darwin-amd64").SHA256, service.release.SHA256);
}

// A policy document of exactly `length` bytes, padded inside a message.
std::string PolicyOfLength(std::size_t length) {
  std::string head = R"({"schema":1,"releases":{},"supported":{},"messages":[")";
  std::string tail = "\"]}";
  // `length` must be at least the head and tail together; the subtraction is unsigned and would
  // wrap to a huge count below that.
  return head + std::string(length - head.size() - tail.size(), 'm') + tail;
}

TEST(UpdaterPolicy, RefusesBadAnswers) {
  struct Case {
    std::string name;
    std::function<FaultReply()> reply;
    std::string want;  // the whole message, or a part of it when `exact` is false
    bool exact = true;
  };
  // 206 is a success code, yet it is refused too: a part of a policy is not a policy.
  auto status = [](int code) {
    return [code] {
      FaultReply r;
      r.status = code;
      r.body = "{}";
      return r;
    };
  };
  auto body = [](std::string text) {
    return [text] {
      FaultReply r;
      r.body = text;
      return r;
    };
  };
  // The oversize policy is well-formed JSON of 1048577 bytes, so its size is the one thing to
  // object to. It shares its message with the trailing value.
  const Case cases[] = {
      {"not modified", status(304), "update policy: HTTP 304"},
      {"missing", status(404), "update policy: HTTP 404"},
      {"partial content", status(206), "update policy: HTTP 206"},
      {"server error", status(503), "update policy: HTTP 503"},
      {"not a policy", body(R"({"schema":2,"releases":{},"supported":{}})"), "invalid policy"},
      {"trailing value", body(R"({"schema":1,"releases":{},"supported":{}} {})"),
       "oversize or trailing JSON"},
      {"ends one byte past 1 MiB", body(PolicyOfLength((1 << 20) + 1)),
       "oversize or trailing JSON"},
      {"cross-origin redirect",
       [] {
         FaultReply r;
         r.status = 302;
         // Another port is enough to make another origin, and the redirect is refused for that, so
         // nothing has to listen there.
         r.headers = {{"Location", "http://localhost:1/policy.json"}};
         return r;
       },
       "cross-origin update redirect rejected", false},
      {"cut mid-body",
       [] {
         FaultReply r;
         r.body = R"({"schema":1,"releases":{},"supported":{}})";
         // The document is complete and valid, so the early end after 10 bytes is what makes the
         // call fail.
         r.cutAfter = 10;
         return r;
       },
       "policy.json", false},
      // Compressed although identity was asked for: said as such, not as bad JSON.
      {"compressed",
       [] {
         FaultReply r;
         r.headers = {{"Content-Encoding", "gzip"}};
         // The length is given because the literal holds a zero byte; without it the string would
         // stop there, at 3 bytes.
         r.body = std::string("\x1f\x8b\x08\x00", 4);
         return r;
       },
       "policy.json: the body came with Content-Encoding: gzip, not as stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    service.fault = [&](const FaultRequest&) -> std::optional<FaultReply> { return c.reply(); };
    auto policy = service.MakeUpdater().Policy(base::Context::Background());
    ASSERT_FALSE(policy);
    ExpectMessage(policy.error(), c.want, c.exact);
  }
}

TEST(UpdaterPolicy, EndsWhenTheCallerCancels) {
  Service service;
  service.fault = [](const FaultRequest&) -> std::optional<FaultReply> {
    FaultReply r;
    // Far longer than the 2 seconds allowed below, so the test cannot pass by the reply arriving.
    r.headerDelay = std::chrono::seconds(20);
    return r;
  };
  Updater u = service.MakeUpdater();
  u.HTTP = std::make_shared<HttpClient>();  // long time-outs: only the cancellation ends it
  auto ctx = base::Context::WithCancel(base::Context::Background());
  testsupport::CancelLater canceller(ctx, std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  auto policy = u.Policy(ctx);
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error().Text(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A policy body that stops arriving ends as a time-out, by the client's own time-out or by the
// policy's deadline, whether it stops inside the document or after it (where the decoder alone
// would see trailing trouble). Nothing but the deadline ends the second kind, so the cases run
// side by side.
TEST(UpdaterPolicy, AStalledBodyIsReportedAsATimeOut) {
  struct Case {
    std::string name;
    bool quickClient;  // a client whose overall time-out ends the request first
    bool afterTheDocument;
    std::string want;
    bool exact;
  };
  const Case cases[] = {
      {"client time-out, inside the document", true, false, "policy.json", false},
      {"client time-out, after the document", true, true, "policy.json", false},
      {"policy deadline, inside the document", false, false, "update policy: request timed out",
       true},
      {"policy deadline, after the document", false, true, "update policy: request timed out",
       true},
  };
  struct Outcome {
    base::Result<release::Policy> policy;
    std::chrono::steady_clock::duration took{};
  };
  // Sized before the threads start and not resized after: each thread writes its own element, so
  // no lock is needed.
  std::vector<Outcome> outcomes(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // `i` is copied because the loop goes on changing it; the rest is taken by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      const Case& c = cases[i];
      Service service;
      const std::string document = service.files["policy.json"];
      service.fault = [&c, document](const FaultRequest&) -> std::optional<FaultReply> {
        FaultReply r;
        r.body = document + "    ";  // white space may follow the document
        // Stalling at document.size() delivers all the JSON and holds back the four spaces;
        // stalling at 10 leaves the JSON itself unfinished.
        r.stallAfter = c.afterTheDocument ? static_cast<std::int64_t>(document.size()) : 10;
        return r;
      };
      Updater u = service.MakeUpdater();
      HttpSettings settings;
      // 600 seconds puts the client's time-out out of reach, so the policy's own deadline has to
      // end those cases.
      settings.overallTimeout = std::chrono::seconds(c.quickClient ? 1 : 600);
      u.HTTP = std::make_shared<HttpClient>(settings);
      auto start = std::chrono::steady_clock::now();
      outcomes[i].policy = u.Policy(base::Context::Background());
      outcomes[i].took = std::chrono::steady_clock::now() - start;
    });
  }
  // Join before the first ASSERT: a failed one returns from the test, and destroying a thread not
  // yet joined ends the whole process.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_FALSE(outcomes[i].policy);
    const base::Error& err = outcomes[i].policy.error();
    ExpectMessage(err, cases[i].want, cases[i].exact);
    EXPECT_THAT(err.Text(), HasSubstr("request timed out"));
    EXPECT_TRUE(err.Is(ETIMEDOUT)) << err.Text();
    // Loose bounds for slow machines, but 25 seconds is still far below the 600 of the slow
    // client.
    EXPECT_LT(outcomes[i].took, std::chrono::seconds(cases[i].quickClient ? 10 : 25));
  }
}

TEST(UpdaterManifest, FetchesTheReleaseForTheTarget) {
  Service service;
  Updater u = service.MakeUpdater();
  // The policy is handed over as a value, so tests can alter it without serving it.
  auto manifest = u.Manifest(base::Context::Background(), "darwin-amd64", service.policy);
  ASSERT_TRUE(manifest) << manifest.error().Text();
  EXPECT_EQ((*manifest)->Files.size(), 2u);
  EXPECT_EQ((*manifest)->Files[0].Path, "quarrowen-client");
  // Room is made for what the document could hold, not for the largest manifest allowed, whose
  // list would take large pages.
  EXPECT_LT((*manifest)->Files.capacity(), 100u);
}

TEST(UpdaterManifest, RefusesWhatIsNotThePublishedRelease) {
  struct Case {
    std::string name;
    std::function<void(Service&)> setUp;
    std::string want;
    bool exact = true;
  };
  // Publishes the edited manifest under its own digest, so the checksum passes and the refusal
  // comes from the content.
  auto withManifest = [](std::function<void(release::Manifest&)> edit,
                         std::string clientVersion = "") {
    return [edit, clientVersion](Service& s) {
      auto m = SampleManifest();
      edit(m);
      s.Publish(m, clientVersion);
    };
  };
  auto answer = [](FaultReply reply) {
    return [reply](Service& s) {
      // The hook is stored in `s` itself, so the reference lives as long as the hook does. Other
      // paths get their stored answer.
      s.fault = [reply, &s](const FaultRequest& req) -> std::optional<FaultReply> {
        if (req.path == "/" + s.release.Manifest) return reply;
        return std::nullopt;
      };
    };
  };
  FaultReply missing;
  missing.status = 404;
  FaultReply other;
  // JSON allows a trailing space, so this would still decode to the same manifest; the digest is
  // what tells them apart.
  other.body = Encode(SampleManifest()) + " ";
  FaultReply tooLarge;
  // One byte past the limit: 33554433 bytes.
  tooLarge.body = std::string((32 << 20) + 1, ' ');
  FaultReply compressed;
  compressed.headers = {{"Content-Encoding", "gzip"}};
  compressed.body = std::string("\x1f\x8b\x08\x00", 4);
  FaultReply cut;
  cut.body = Encode(SampleManifest());
  cut.cutAfter = 20;
  // No length given: the body is read as it comes, up to one byte past the limit.
  FaultReply endless;
  endless.endless = true;
  // A length past the limit is only a claim: the body is read, and here it ends early.
  FaultReply overclaimed;
  overclaimed.body = Encode(SampleManifest());
  // Claims 40 MiB but sends the small manifest and closes. The expected error names the path, as
  // for a cut body, and not the size.
  overclaimed.contentLength = 40 << 20;
  overclaimed.close = true;
  // A wrong version is made by editing the policy, "1.1" against the manifest's "1.0". A client
  // version of "7" is refused both when the manifest has none and when it says "8".
  const Case cases[] = {
      {"no release for the target",
       [](Service& s) {
         s.policy.Releases = {{"linux-amd64", s.release}};
       },
       "no release for darwin-amd64"},
      {"policy no longer valid", [](Service& s) { s.policy.Schema = 3; }, "invalid policy"},
      {"missing", answer(missing), "manifest: HTTP 404"},
      {"other bytes", answer(other), "manifest checksum mismatch"},
      {"larger than 32 MiB", answer(tooLarge), "manifest too large"},
      {"compressed", answer(compressed),
       ".json: the body came with Content-Encoding: gzip, not as stored", false},
      {"cut mid-body", answer(cut), "manifests/", false},
      {"endless body", answer(endless), "manifest too large"},
      {"declared longer than the limit, then cut", answer(overclaimed), "manifests/", false},
      {"other version", [](Service& s) { s.policy.Releases->begin()->second.Version = "1.1"; },
       "manifest target/version mismatch"},
      {"other target",
       [](Service& s) {
         auto m = SampleManifest();
         m.Target = "linux-amd64";
         s.Publish(m);
         // Publish filed the release under "linux-amd64"; it is filed again under the requested
         // target, so the lookup succeeds and the manifest's own target is what disagrees.
         s.policy.Releases = {{"darwin-amd64", s.release}};
       },
       "manifest target/version mismatch"},
      {"manifest lacks the release's client version", withManifest([](release::Manifest&) {}, "7"),
       "manifest target/version mismatch"},
      {"manifest names another client version",
       withManifest([](release::Manifest& m) { m.ClientVersion = "8"; }, "7"),
       "manifest target/version mismatch"},
      {"matching but invalid",
       withManifest([](release::Manifest& m) { m.Files.erase(m.Files.begin()); }),
       "release exceeds size budget or lacks client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service service;
    c.setUp(service);
    auto manifest =
        service.MakeUpdater().Manifest(base::Context::Background(), "darwin-amd64", service.policy);
    ASSERT_FALSE(manifest);
    ExpectMessage(manifest.error(), c.want, c.exact);
  }
}

// A manifest body that stops arriving ends once it has fallen below the minimum rate for the
// rate's time (one second here), long before the overall time-out.
TEST(UpdaterManifest, AStalledBodyEndsWithinTheMinimumRatesTime) {
  Service service;
  const std::string path = "/" + service.release.Manifest;
  const std::string document = service.files[service.release.Manifest];
  service.fault = [path, document](const FaultRequest& req) -> std::optional<FaultReply> {
    if (req.path != path) return std::nullopt;
    FaultReply r;
    r.body = document;
    r.stallAfter = 20;
    return r;
  };
  Updater u = service.MakeUpdater();
  HttpSettings settings;
  settings.responseHeaderTimeout = std::chrono::seconds(5);
  // Twice the 15 seconds allowed below, so an end by the overall time-out would fail the test.
  settings.overallTimeout = std::chrono::seconds(30);
  settings.minimumRateTime = std::chrono::seconds(1);
  u.HTTP = std::make_shared<HttpClient>(settings);
  auto start = std::chrono::steady_clock::now();
  auto manifest = u.Manifest(base::Context::Background(), "darwin-amd64", service.policy);
  ASSERT_FALSE(manifest);
  EXPECT_THAT(manifest.error().Text(), HasSubstr(service.release.Manifest));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(UpdaterManifest, AcceptsAClientVersionEqualToTheVersionWhenLeftOut) {
  Service service;
  // The manifest names no client version, so its version "1.0" stands in for it and equals the
  // release's. With "7" in the release, the same manifest is refused above.
  service.Publish(SampleManifest(), "1.0");
  auto manifest =
      service.MakeUpdater().Manifest(base::Context::Background(), "darwin-amd64", service.policy);
  EXPECT_TRUE(manifest) << manifest.error().Text();
}

TEST(UpdaterManifest, ReadsAndHashesUpToExactly32MiB) {
  // The digest matches, so the size passes and only the decoder can object: the bytes were
  // read and hashed in full.
  std::string body = "{}" + std::string((32 << 20) - 2, ' ');
  // Two bytes of "{}" and 33554430 spaces make 33554432, the largest size let through; one byte
  // more is the "larger than 32 MiB" case above.
  ASSERT_EQ(body.size(), 32u << 20);
  Service service;
  // Set by hand, since Publish would encode a real manifest. The policy still holds the earlier
  // release, so the changed one is passed straight to fetchManifest.
  service.release.SHA256 = fs::HashBytes(body);
  service.release.Manifest = "manifests/" + service.release.SHA256 + ".json";
  service.files[service.release.Manifest] = body;
  Updater u = service.MakeUpdater();
  auto manifest = UpdaterSteps::fetchManifest(u, base::Context::Background(), *u.HTTP,
                                              "darwin-amd64", service.release);
  ASSERT_FALSE(manifest);
  // "{}" names neither target nor version, so this message shows that the size and checksum checks
  // were passed.
  EXPECT_EQ(manifest.error().Text(), "manifest target/version mismatch");
}

}  // namespace
}  // namespace update
