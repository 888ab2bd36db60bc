// A headless run as a person at a terminal meets it: a progress line on the terminal, nothing
// new for a script reading pipes, and Ctrl-C (or SIGTERM) ending the run through its context so
// that the next run resumes the interrupted download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "cmd/launcher-publish/encode.h"
#include "internal/base/thread_annotations.h"
#include "internal/fs/hash.h"
#include "tests/fault_server.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/process.h"

namespace {

namespace stdfs = std::filesystem;
using release::File;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testsupport::FaultReply;
using testsupport::FaultRequest;

constexpr const char* kLogLine = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
constexpr std::string_view kErase = "\r\x1b[K";

std::string Bytes(std::size_t size, int seed) {
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A release service on loopback holding one release. A blob may be held back: its body starts
// only after a delay, or its first answer stops after some bytes and hangs.
class Service {
 public:
  explicit Service(std::vector<std::pair<File, std::string>> files) {
    base::MutexLock lock(mu_);
    release::Manifest m{"", 1, "1.0.0", "darwin-amd64", {}};
    for (auto& [entry, content] : files) {
      m.Files.push_back(entry);
      content_["/blobs/" + entry.SHA256] = content;
    }
    std::string manifest = publisher::Encode(m);
    std::string digest = fs::HashBytes(manifest);
    content_["/manifests/" + digest + ".json"] = manifest;
    release::Policy p;
    p.Schema = 1;
    p.Releases.emplace();
    (*p.Releases)["darwin-amd64"] = {"", "1.0.0", "manifests/" + digest + ".json", digest};
    p.Supported.emplace();
    (*p.Supported)["darwin-amd64"] = {"1.0.0"};
    content_["/policy.json"] = publisher::Encode(p);
  }
  void Delay(const File& f, std::chrono::milliseconds d) {
    base::MutexLock lock(mu_);
    delay_["/blobs/" + f.SHA256] = d;
  }
  void StallOnce(const File& f, std::int64_t after) {
    base::MutexLock lock(mu_);
    stall_["/blobs/" + f.SHA256] = after;
  }
  std::string URL() const { return server_.URL(); }
  // "path range" of every blob request from the `from`th request on.
  std::vector<std::string> BlobRequests(std::size_t from = 0) const {
    auto all = server_.Requests();
    std::vector<std::string> out;
    for (std::size_t i = from; i < all.size(); ++i) {
      if (!all[i].path.starts_with("/blobs/")) continue;
      out.push_back(all[i].path + " " + all[i].Header("Range").value_or("whole"));
    }
    return out;
  }
  std::size_t RequestCount() const { return server_.Requests().size(); }

 private:
  FaultReply Answer(const FaultRequest& r) {
    base::MutexLock lock(mu_);
    auto it = content_.find(r.path);
    if (it == content_.end()) {
      FaultReply missing;
      missing.status = 404;
      return missing;
    }
    FaultReply reply = testsupport::ServeContent(r, it->second);
    if (auto d = delay_.find(r.path); d != delay_.end()) reply.bodyDelay = d->second;
    if (auto s = stall_.find(r.path); s != stall_.end()) {
      reply.stallAfter = s->second;
      stall_.erase(s);
    }
    return reply;
  }

  base::Mutex mu_;
  std::map<std::string, std::string> content_ GUARDED_BY(mu_);
  std::map<std::string, std::chrono::milliseconds> delay_ GUARDED_BY(mu_);
  std::map<std::string, std::int64_t> stall_ GUARDED_BY(mu_);
  testsupport::FaultServer server_{[this](const FaultRequest& r) { return Answer(r); }};
};

std::pair<File, std::string> Entry(const std::string& path, std::string content,
                                   bool executable = false) {
  File f{path, fs::HashBytes(content), static_cast<std::int64_t>(content.size()), executable};
  return {f, std::move(content)};
}

class HeadlessTerminalTest : public ::testing::Test {
 protected:
  std::vector<std::string> Argv(const Service& service) const {
    return {LAUNCHER_BINARY, "-headless", "-dir", dir_.string(), "-update-url", service.URL()};
  }
  std::vector<std::string> Env() const { return testsupport::CleanEnvironment(); }

  testsupport::TempDir tmp_;
  stdfs::path dir_ = stdfs::path(tmp_.Path()) / "game";
};

// A path too long for a 100-column terminal, and a blob whose body waits, so that the line is
// redrawn while it downloads.
const std::string kLongPath =
    "visuals/world/region_017/props_04/decorations/lanterns/lantern_big_glow_final.png";

TEST_F(HeadlessTerminalTest, ATerminalSeesOneProgressLineClearedBeforeReady) {
  auto client = Entry("quarrowen-client", "#!/bin/sh\n", true);
  auto slow = Entry(kLongPath, Bytes(3 << 20, 1));
  Service service({client, slow});
  service.Delay(slow.first, std::chrono::milliseconds(800));
  // Installed already, so that the slow blob is the one download the line shows while it waits.
  testsupport::WriteFile(dir_ / client.first.Path.str(), client.second);

  auto r = testsupport::RunInTerminal(Argv(service), Env(), 100);
  ASSERT_EQ(r.status, 0) << r.out;
  // The line goes before "Ready" is printed; nothing is drawn after it.
  EXPECT_THAT(r.out, ::testing::EndsWith(std::string(kErase) + "Ready\r\n"));
  const std::string drawn = r.out.substr(0, r.out.size() - kErase.size() - 7);
  EXPECT_THAT(drawn, HasSubstr("\rdownloading "));
  EXPECT_THAT(drawn, HasSubstr("--:-- left  ...rations/lanterns/lantern_big_glow_final.png\x1b[K"));
  EXPECT_EQ(drawn.find('\n'), std::string::npos) << "one line, redrawn in place";
  // Every drawing fits in 99 columns, so the terminal never wraps it.
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = drawn.find('\r', at)) != std::string::npos; ++at) {
    std::size_t end = drawn.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at - 1, 99u) << drawn.substr(at + 1, end - at - 1);
    EXPECT_THAT(drawn.substr(at + 1, end - at - 1),
                MatchesRegex("(checking|downloading|installing) +[0-9]+%  [0-9.]+/3\\.0 MiB  "
                             "[-0-9.]+ MiB/s  [-0-9:]+ left.*"));
    ++lines;
  }
  EXPECT_GE(lines, 2u);
}

TEST_F(HeadlessTerminalTest, PipesSeeExactlyWhatTheyAlwaysSaw) {
  auto client = Entry("quarrowen-client", "#!/bin/sh\n", true);
  auto slow = Entry(kLongPath, Bytes(3 << 20, 1));
  Service service({client, slow});
  service.Delay(slow.first, std::chrono::milliseconds(800));

  auto r = testsupport::RunProcess(Argv(service), Env(), false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Ready\n");
  EXPECT_EQ(r.err, "");
}

// SIGINT and SIGTERM alike end the run through its context: one log line saying the pass was
// interrupted, the signal's conventional status once the run has cleaned up (130, 143), the
// interrupted download left staged, and the next run asks only for the bytes missing.
TEST_F(HeadlessTerminalTest, InterruptedDownloadEndsWithTheSignalsStatusAndResumes) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    stdfs::remove_all(dir_);
    auto client = Entry("quarrowen-client", "#!/bin/sh\n", true);
    auto big = Entry("data/world.pak", Bytes(4 << 20, sig));
    Service service({client, big});
    const std::int64_t held = 1 << 20;
    service.StallOnce(big.first, held);

    const std::string out = tmp_.Path() + "/out.txt", err = tmp_.Path() + "/err.txt";
    auto child = testsupport::Child::Start(Argv(service), Env(), out, err);
    ASSERT_TRUE(child) << child.error().Text();
    const stdfs::path part = dir_ / ".downloads" / (big.first.SHA256 + ".part");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < until && !child->Ended() &&
           !(stdfs::file_size(part, ec) == static_cast<std::uintmax_t>(held) &&
             stdfs::exists(dir_ / "quarrowen-client"))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child->Signal(sig);
    auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(child->Wait(), 128 + sig);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(3));
    EXPECT_EQ(testsupport::ReadAll(out), "");
    EXPECT_THAT(testsupport::ReadAll(err), MatchesRegex(std::string(kLogLine) + "interrupted\n"));
    ASSERT_EQ(stdfs::file_size(part, ec), static_cast<std::uintmax_t>(held));
    EXPECT_FALSE(stdfs::exists(dir_ / ".installed"));

    const std::size_t before = service.RequestCount();
    auto again = testsupport::RunProcess(Argv(service), Env(), false);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Ready\n");
    EXPECT_EQ(testsupport::ReadAll(dir_ / "data/world.pak"), big.second);
    // The release has no chunk index for it: one look, then the staged part is resumed.
    EXPECT_THAT(service.BlobRequests(before),
                ::testing::ElementsAre(
                    "/blobs/" + big.first.SHA256 + ".chunks bytes=0-65535",
                    "/blobs/" + big.first.SHA256 + " bytes=" + std::to_string(held) + "-"));
  }
}

}  // namespace
