// The command itself: exit statuses, what it prints, and -quiet.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "internal/distribution/hash.h"
#include "tests/files.h"

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

struct Outcome {
  int status;
  std::string out, err;
};

class PublishCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = tmp_.Path() + "/build";
    tree_ = tmp_.Path() + "/tree";
    testsupport::WriteFile(build_ + "/quarrowen-client", "#!/bin/sh\n");
    ::chmod((build_ + "/quarrowen-client").c_str(), 0755);
    testsupport::WriteFile(build_ + "/data/world.pak", "world");
  }
  // Arguments are single words without quoting needs (the paths here are mkdtemp's).
  Outcome Publisher(const std::string& args) {
    std::string out = tmp_.Path() + "/out", err = tmp_.Path() + "/err";
    int raw = std::system((std::string(PUBLISH_BINARY) + " " + args + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testsupport::ReadAll(out), testsupport::ReadAll(err)};
  }

  testsupport::TempDir tmp_;
  std::string build_, tree_;
};

TEST_F(PublishCommand, PublishesVerifiesAndAmends) {
  Outcome quiet = Publisher("-quiet -from " + build_ + " -to " + tree_ + " -version 1.0");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");

  testsupport::WriteFile(build_ + "/data/world.pak", "world 2");
  Outcome loud = Publisher("-from " + build_ + " -to " + tree_ + " -version 1.1");
  EXPECT_EQ(loud.status, 0) << loud.err;
  EXPECT_THAT(loud.out, EndsWith("published 1.1 for darwin-amd64: 2 files, 2 distinct blobs, 1 "
                                 "written (7 B), 1 reused\n"));

  testsupport::WriteFile(tmp_.Path() + "/notes", "servers restart at 18:00\n");
  Outcome amend = Publisher("-to " + tree_ + " -messages " + tmp_.Path() + "/notes -withdraw 1.0");
  EXPECT_EQ(amend.status, 0) << amend.err;
  EXPECT_THAT(testsupport::ReadAll(tree_ + "/policy.json"),
              HasSubstr("\"supported\":{\"darwin-amd64\":[\"1.1\"]},\"messages\":[\"servers restart at 18:00\"]"));

  Outcome good = Publisher("-verify -to " + tree_);
  EXPECT_EQ(good.status, 0);
  EXPECT_THAT(good.out, EndsWith(": no faults\n"));
  fs::remove(tree_ + "/blobs/" + distribution::HashBytes("world 2"));
  Outcome bad = Publisher("-verify -to " + tree_);
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.out, HasSubstr(": missing (listed by manifests/"));
}

TEST_F(PublishCommand, RefusalsAndUsage) {
  fs::remove(build_ + "/data/world.pak");
  testsupport::WriteFile(build_ + "/data/aux.txt", "x");
  Outcome refused = Publisher("-from " + build_ + " -to " + tree_ + " -version 1.0");
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} \"data/aux.txt\": a "
                                        "reserved device name \\(\"aux.txt\"\\)\n"));
  EXPECT_FALSE(fs::exists(tree_));

  for (const char* args : {"", "-from x -to y", "-verify -to y -prune", "-to y", "-to y -version 1"}) {
    EXPECT_EQ(Publisher(args).status, 2) << args;
  }
}

}  // namespace
