// A release goes from a build folder through launcher-publish and nginx to a player's directory
// and arrives byte for byte and mode for mode; the next version moves only what changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "cmd/launcher-publish/publish_release.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/process.h"

namespace {

namespace stdfs = std::filesystem;
using testsupport::RunProcess;

struct Entry {
  std::string content;
  int mode;
  bool operator==(const Entry&) const = default;
};

// Every regular file under `dir` except hidden bookkeeping, with content and permission bits.
std::map<std::string, Entry> Snapshot(const std::string& dir) {
  std::map<std::string, Entry> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    std::string name = stdfs::relative(e.path(), dir).generic_string();
    if (!e.is_regular_file() || name.starts_with(".")) continue;
    std::ifstream in(e.path(), std::ios::binary);
    struct stat st {};
    stat(e.path().c_str(), &st);
    out[name] = {std::string(std::istreambuf_iterator<char>(in), {}),
                 static_cast<int>(st.st_mode & 07777)};
  }
  return out;
}

class PublishRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = work_.Path() + "/build";
    tree_ = work_.Path() + "/tree";
    game_ = work_.Path() + "/game";
  }
  void Write(const std::string& path, const std::string& content, int mode = 0644) {
    stdfs::create_directories(stdfs::path(build_ + "/" + path).parent_path());
    std::ofstream(build_ + "/" + path, std::ios::binary | std::ios::trunc) << content;
    chmod((build_ + "/" + path).c_str(), static_cast<mode_t>(mode));
  }
  void Publish(const std::string& version) {
    publisher::PublishRequest r;
    r.from = build_;
    r.to = tree_;
    r.version = version;
    r.target = "darwin-amd64";
    publisher::LineCollector out;
    auto published = publisher::PublishRelease(r, out);
    ASSERT_TRUE(published.has_value()) << published.error().Text();
  }
  testsupport::ProcessResult Launch(const testsupport::Nginx& server) {
    auto env = testsupport::CleanEnvironment({"SSL_CERT_FILE=" + server.CAFile()});
    return RunProcess({LAUNCHER_BINARY, "-headless", "-dir", game_, "-update-url", server.URL()},
                      env, false);
  }
  // The blobs fetched since the log had `from` entries.
  static std::set<std::string> BlobsFetched(const testsupport::Nginx& server, std::size_t from) {
    std::set<std::string> out;
    auto log = server.Log();
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i].path.starts_with("/blobs/")) out.insert(log[i].path.substr(7));
    }
    return out;
  }

  testsupport::TempDir work_;
  std::string build_, tree_, game_;
};

TEST_F(PublishRoundTrip, InstallsThePublishedTreeThenOnlyWhatChanged) {
  Write("quarrowen-client", "#!/bin/sh\nexit 0\n", 0755);
  Write("bin/helper", "helper", 0700);  // any execute bit makes it executable
  Write("data/maps/a.map", std::string(300'000, 'a'));
  Write("data/maps/b.map", std::string(300'000, 'a'));  // shares content with a.map
  Write("data/ñandú.txt", "unicode names travel too");
  Write("data/empty", "");
  Write("README.txt", "readme", 0600);
  Publish("1.0");

  auto server = testsupport::Nginx::Start({.docroot = tree_, .limitRate = ""});
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  auto first = Launch(**server);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Ready\n");

  auto expected = Snapshot(build_);
  // Installed modes are 0755 for executables and 0644 for the rest, whatever the build had.
  for (auto& [path, entry] : expected) entry.mode = (entry.mode & 0111) ? 0755 : 0644;
  EXPECT_EQ(Snapshot(game_), expected);

  // Version 1.1 changes two files and adds one; only their contents may travel.
  Write("data/maps/a.map", std::string(300'000, 'b'));
  Write("README.txt", "readme v2", 0600);
  Write("data/new.txt", "new");
  Publish("1.1");
  std::size_t before = (*server)->Log().size();
  auto second = Launch(**server);
  ASSERT_EQ(second.status, 0) << second.err;

  auto tree = Snapshot(tree_ + "/blobs");
  std::set<std::string> changed;
  for (const auto& [name, entry] : tree) {
    if (entry.content == std::string(300'000, 'b') || entry.content == "readme v2" ||
        entry.content == "new") {
      changed.insert(name);
    }
  }
  EXPECT_EQ(changed.size(), 3u);
  EXPECT_EQ(BlobsFetched(**server, before), changed);
  expected = Snapshot(build_);
  for (auto& [path, entry] : expected) entry.mode = (entry.mode & 0111) ? 0755 : 0644;
  EXPECT_EQ(Snapshot(game_), expected);
}

}  // namespace
