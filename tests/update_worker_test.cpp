// One update pass as the driver runs it, against a loopback release service: what reaches the
// shared status record, in which order, and what a failed step leaves in place.
#include "cmd/launcher/update_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cmd/launcher-publish/encode.h"
#include "internal/base/io.h"
#include "internal/base/thread_annotations.h"
#include "internal/fs/hash.h"
#include "tests/fault_server.h"
#include "tests/files.h"
#include "tests/process.h"

namespace launcher {
namespace {

using release::File;
using testsupport::FaultReply;
using testsupport::FaultRequest;

// A release service whose files the test changes between passes.
class Service {
 public:
  // Publishes `version` for darwin-amd64 with a client and one data file; `supported` lists the
  // versions allowed to play.
  void Publish(const std::string& version, std::vector<std::string> supported,
               std::vector<std::string> messages) {
    release::Manifest m{"", 1, version, "darwin-amd64", {}};
    // The data file's content includes the version, so each version has its own blob for it, while
    // the client's bytes and digest stay the same throughout.
    for (const auto& [path, content] : std::map<std::string, std::string>{
             {"quarrowen-client", "#!/bin/sh\n"}, {"data/world.pak", "world " + version}}) {
      m.Files.push_back(File{path, fs::HashBytes(content),
                             static_cast<std::int64_t>(content.size()),
                             path == "quarrowen-client"});
      Put("/blobs/" + m.Files.back().SHA256, content);
    }
    // Encoded once: the bytes that are hashed are the bytes that are served, so the digest in the
    // policy matches. The path contains the digest, so publishing a new version leaves the older
    // manifest in place.
    std::string manifest = publisher::Encode(m);
    std::string digest = fs::HashBytes(manifest);
    manifestPath_ = "/manifests/" + digest + ".json";
    Put(manifestPath_, manifest);
    release::Policy p;
    p.Schema = 1;
    p.Releases.emplace();
    (*p.Releases)["darwin-amd64"] = {"", version, manifestPath_.substr(1), digest};
    p.Supported.emplace();
    (*p.Supported)["darwin-amd64"] = std::move(supported);
    p.Messages = std::move(messages);
    // The policy goes in last, once the manifest and blobs it leads to can be fetched.
    Put("/policy.json", publisher::Encode(p));
  }
  // Requests for the path get a 404 from now on. A path that was never published is ignored.
  void Withdraw(const std::string& path) {
    base::MutexLock lock(mu_);
    files_.erase(path);
  }
  const std::string& ManifestPath() const { return manifestPath_; }
  std::string URL() const { return server_.URL(); }

 private:
  void Put(const std::string& path, std::string content) {
    base::MutexLock lock(mu_);
    files_[path] = std::move(content);
  }

  // Guards the map between the test, which changes it, and the server's handler, which reads it.
  // manifestPath_ needs no guard because the handler does not use it.
  base::Mutex mu_;
  std::map<std::string, std::string> files_ GUARDED_BY(mu_);
  std::string manifestPath_;
  // Declared last, so the handler finds the mutex and the map already built, and the server is
  // destroyed before them.
  testsupport::FaultServer server_{[this](const FaultRequest& r) {
    base::MutexLock lock(mu_);
    auto it = files_.find(r.path);
    if (it == files_.end()) {
      FaultReply missing;
      missing.status = 404;
      return missing;
    }
    return testsupport::ServeContent(r, it->second);
  }};
};

class UpdateWorkerTest : public ::testing::Test {
 protected:
  // Makes a new worker for each pass. What carries over between passes is st_ and the directory,
  // which all workers share. No policy keys are given, so the pass reads the plain policy.json,
  // the one form this service publishes.
  UpdateWorker Worker(bool checkOnly) {
    return UpdateWorker{.st = &st_,
                        .updateURL = service_.URL(),
                        .allowInsecure = false,  // loopback needs no exemption
                        .headless = false,
                        .ctx = base::Context::Background(),
                        .target = "darwin-amd64",
                        .checkOnly = checkOnly,
                        .dir = dir_.Path(),
                        .policyKeys = {}};
  }
  // Names that start with a dot do not count, so a pass may leave such entries and still have
  // installed nothing.
  bool DirHasGameFiles() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
      if (!e.path().filename().string().starts_with(".")) return true;
    }
    return false;
  }

  Service service_;
  testsupport::TempDir dir_;
  SharedStatus st_;
};

// Three passes write to the same status record, each failing earlier than the one before: the
// first succeeds, the second loses its manifest, the third its policy. What a pass did not reach
// must keep its former value.
TEST_F(UpdateWorkerTest, CheckOnlyVerifiesWithoutReportsThenFailuresKeepWhatTheyMustKeep) {
  service_.Publish("1.0", {"1.0"}, {"hello"});
  Worker(true).Pass();
  status s = st_.Copy();
  // The streamed text is evaluated only if the check fails, so an empty err is not dereferenced.
  EXPECT_FALSE(s.err.has_value()) << s.err->Text();
  EXPECT_TRUE(s.ready);
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.version, "1.0");
  EXPECT_EQ(s.messages, std::vector<std::string>{"hello"});
  EXPECT_EQ(s.progress, update::Progress{});  // still "checking", nothing reported
  EXPECT_FALSE(DirHasGameFiles());

  // The new policy's messages arrive before the manifest fails; the verified version stays.
  service_.Publish("1.1", {"1.1"}, {"maintenance tonight"});
  // The policy for 1.1 is still served, so the pass gets as far as its messages and then meets a
  // 404 for the manifest.
  service_.Withdraw(service_.ManifestPath());
  Worker(true).Pass();
  s = st_.Copy();
  ASSERT_TRUE(s.err.has_value());
  EXPECT_FALSE(s.ready);
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.messages, std::vector<std::string>{"maintenance tonight"});
  // Version 1.1 was announced but not verified, so the record still says 1.0, although ready has
  // dropped to false.
  EXPECT_EQ(s.version, "1.0");

  // Without a policy the previous messages stay too.
  service_.Withdraw("/policy.json");
  Worker(true).Pass();
  s = st_.Copy();
  ASSERT_TRUE(s.err.has_value());
  EXPECT_EQ(s.messages, std::vector<std::string>{"maintenance tonight"});
}

TEST_F(UpdateWorkerTest, DisabledVersionInstallsNothing) {
  // The supported list holds near misses only. "2.0.0" and "v2.0" do not allow "2.0": versions are
  // compared as whole strings, not by meaning.
  service_.Publish("2.0", {"1.9", "2.0.0", "v2.0"}, {});
  Worker(false).Pass();
  status s = st_.Copy();
  ASSERT_TRUE(s.err.has_value());
  EXPECT_EQ(s.err->Text(), "the published version is currently disabled by the server");
  EXPECT_FALSE(s.ready);
  // The refusal comes before the version is recorded, so the field is still empty.
  EXPECT_EQ(s.version, "");
  EXPECT_FALSE(DirHasGameFiles());
}

TEST_F(UpdateWorkerTest, InstallEndsReadyAndANewPassShowsTheOldProgressUntilItsOwn) {
  service_.Publish("3.0", {"3.0"}, {});
  Worker(false).Pass();
  status s = st_.Copy();
  ASSERT_FALSE(s.err.has_value()) << s.err->Text();
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.version, "3.0");
  EXPECT_EQ(s.progress.Phase, "ready");
  EXPECT_EQ(s.progress.File, "");
  EXPECT_GT(s.progress.Total, 0);
  // After a complete install the two counts must meet; the check on Total above rules out that
  // both are simply zero.
  EXPECT_EQ(s.progress.Done, s.progress.Total);
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() + "/data/world.pak"));

  update::Progress last = s.progress;
  // Without a policy the second pass fails before it reports any progress. The record then still
  // shows the finished install, which proves that starting a pass does not clear it.
  service_.Withdraw("/policy.json");
  Worker(false).Pass();
  s = st_.Copy();
  ASSERT_TRUE(s.err.has_value());
  EXPECT_EQ(s.progress, last);
  EXPECT_EQ(s.version, "3.0");
}

}  // namespace
}  // namespace launcher
