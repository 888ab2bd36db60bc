#include "cmd/launcher-publish/publish_release.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/distribution/file_lock.h"
#include "tests/files.h"

namespace publisher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.Path();
    build_ = root_ + "/build";
    tree_ = root_ + "/tree";
    Reset();
  }
  // A fresh build of a client and one data file, and no tree.
  void Reset() {
    fs::remove_all(build_);
    fs::remove_all(tree_);
    Write("quarrowen-client", "#!/bin/sh\n", 0755);
    Write("data/world.pak", "world", 0644);
  }

  void Write(const std::string& path, const std::string& content, mode_t mode) {
    fs::create_directories(fs::path(build_ + "/" + path).parent_path());
    std::ofstream(build_ + "/" + path, std::ios::binary) << content;
    chmod((build_ + "/" + path).c_str(), mode);
  }
  base::Status Publish(std::string version = "1.0") {
    PublishRequest r{build_, tree_, std::move(version), "darwin-amd64", "", {}, {}};
    return PublishRelease(r, [](std::string_view) {});
  }

  testsupport::TempDir tmp_;
  std::string root_, build_, tree_;
};

TEST_F(PublishTest, RefusesWhatALauncherWouldRefuseAndWritesNothing) {
  struct Case {
    std::string path;  // added to the build; empty: the client is removed instead
    std::string message;
  } cases[] = {
      {"settings.json", "invalid release file \"settings.json\""},
      {"dataClient/userdata/save.dat", "invalid release file \"dataClient/userdata/save.dat\""},
      {".hidden/x", "invalid release file \".hidden/x\""},
      {"data/CON.txt", "invalid release file \"data/CON.txt\""},
      {"data/trailing.", "invalid release file \"data/trailing.\""},
      {"Data/World.pak", "invalid release file"},  // same name as data/world.pak but for case
      {"", "release exceeds size budget or lacks client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reset();
    if (c.path.empty()) {
      fs::remove(build_ + "/quarrowen-client");
    } else {
      Write(c.path, "x", 0644);
    }
    auto published = Publish();
    ASSERT_FALSE(published.has_value());
    EXPECT_THAT(published.error().Text(), StartsWith(c.message));
    EXPECT_FALSE(fs::exists(tree_)) << "a refused build must leave the tree alone";
  }
}

TEST_F(PublishTest, SymbolicLinksInTheBuildAreRefused) {
  fs::create_symlink("/etc/passwd", build_ + "/data/link");
  auto published = Publish();
  ASSERT_FALSE(published.has_value());
  EXPECT_THAT(published.error().Text(), HasSubstr("not a regular file: \"data/link\""));
}

TEST_F(PublishTest, SecondPublisherOnTheSameTreeGetsTheLockMessage) {
  auto held = distribution::Lock(tree_);
  ASSERT_TRUE(held.has_value());
  auto published = Publish();
  ASSERT_FALSE(published.has_value());
  EXPECT_THAT(published.error().Text(),
              StartsWith("another game, launcher or publisher is using this directory: "));
  EXPECT_FALSE(fs::exists(tree_ + "/policy.json"));
}

TEST_F(PublishTest, DamagedBlobIsRewritten) {
  ASSERT_TRUE(Publish().has_value());
  std::string blob;
  for (const auto& e : fs::directory_iterator(tree_ + "/blobs")) {
    if (fs::file_size(e.path()) == 5) blob = e.path();
  }
  ASSERT_FALSE(blob.empty());
  std::ofstream(blob, std::ios::binary) << "WORLD";
  ASSERT_TRUE(Publish("1.1").has_value());
  std::ifstream in(blob, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "world");
}

}  // namespace
}  // namespace publisher
