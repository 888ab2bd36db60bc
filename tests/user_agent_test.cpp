// Every request either program sends names it, so that a studio reading its service's logs can
// tell this launcher's traffic (and which build sent it) from the rest; the headers the
// requests carried before stay exactly as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/release/documents.h"
#include "tests/fault_server.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/process.h"
#include "tests/release_tree.h"

namespace {

namespace stdfs = std::filesystem;
using testsupport::FaultReply;
using testsupport::FaultRequest;

// Serves the tree under `root` as a static file server would.
testsupport::FaultServer::Handler ServeTree(const std::string& root) {
  return [root](const FaultRequest& r) {
    const stdfs::path file = stdfs::path(root) / r.path.substr(1);
    if (r.path.find("..") != std::string::npos || !stdfs::is_regular_file(file)) {
      FaultReply missing;
      missing.status = 404;
      return missing;
    }
    return testsupport::ServeContent(r, testsupport::ReadAll(file));
  };
}

TEST(UserAgent, EveryRequestOfEitherProgramCarriesIt) {
  testsupport::TempDir tmp;
  const std::string tree = tmp.Path() + "/tree";
  auto files =
      testsupport::WriteRelease(tree, "1.0.0",
                                {testsupport::Literal("quarrowen-client", "#!/bin/sh\nexit 0\n"),
                                 testsupport::Generated("data/level.pak", 300 << 10, 7),
                                 testsupport::Generated("data/music.pak", 100 << 10, 8)});
  ASSERT_TRUE(files.has_value()) << files.error().Text();
  testsupport::FaultServer server(ServeTree(tree));
  const std::string game = tmp.Path() + "/game";
  const std::vector<std::string> env = testsupport::CleanEnvironment();
  // The version is the one -version prints, the target the one the launcher installs.
  auto version = testsupport::RunProcess({LAUNCHER_BINARY, "-version"}, env, false);
  ASSERT_EQ(version.status, 0);
  ASSERT_TRUE(version.out.ends_with("\n"));
  const std::string agent = "temberyl-launcher/" + version.out.substr(0, version.out.size() - 1) +
                            " (" + std::string(release::kLauncherTarget) + ")";

  struct Case {
    std::string name;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"a headless install",
       {LAUNCHER_BINARY, "-headless", "-dir", game, "-update-url", server.URL()}},
      {"a check of an installed game",
       {LAUNCHER_BINARY, "-headless", "-check", "-dir", game, "-update-url", server.URL()}},
      {"the publisher's check of a service",
       {LAUNCHER_PUBLISH_BINARY, "-verify", "-to", server.URL()}},
  };
  // The headers a request carried before it named its sender; anything else is new.
  const std::set<std::string> known = {"Host", "Accept-Encoding", "Cache-Control", "Range",
                                       "User-Agent"};
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testsupport::RunProcess(c.argv, env, false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto requests = server.Requests();
    ASSERT_GT(requests.size(), seen);
    for (std::size_t i = seen; i < requests.size(); ++i) {
      const auto& q = requests[i];
      EXPECT_EQ(q.Header("User-Agent"), agent) << q.target;
      EXPECT_EQ(q.Header("Accept-Encoding"), "identity") << q.target;
      std::size_t agents = 0;
      for (const auto& [name, value] : q.headers) {
        EXPECT_TRUE(known.contains(name)) << name << " on " << q.target;
        if (name == "User-Agent") ++agents;
      }
      EXPECT_EQ(agents, 1u) << q.target;
    }
    seen = requests.size();
  }
}

}  // namespace
