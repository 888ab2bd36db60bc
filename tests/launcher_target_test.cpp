// The launcherTarget build setting: a launcher asks for its own target's release and for no
// other, and its -h says which target that is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/fs/hash.h"
#include "tests/fault_server.h"
#include "tests/files.h"
#include "tests/process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::FaultReply;
using testsupport::FaultRequest;
using testsupport::RunProcess;

// A release service whose policy names one release, for `target` only; a check-only pass needs
// no more than the policy and the manifest.
class OneTargetService {
 public:
  // Builds the strings in dependency order: the manifest, then its digest, which the policy
  // carries twice, as the manifest's file name and as its expected sha256. The file entry is
  // consistent, since "client" is 6 bytes long and is the text being hashed. The target is pasted
  // in unescaped, so it must hold no quotes or backslashes.
  explicit OneTargetService(const std::string& target)
      : manifest_(R"({"schema":1,"version":"1.0.0","target":")" + target +
                  R"(","files":[{"path":"quarrowen-client","sha256":")" + fs::HashBytes("client") +
                  R"(","size":6,"executable":true}]})"),
        digest_(fs::HashBytes(manifest_)),
        policy_(R"({"schema":1,"releases":{")" + target +
                R"(":{"version":"1.0.0","manifest":"manifests/)" + digest_ +
                R"(.json","sha256":")" + digest_ + R"("}},"supported":{")" + target +
                R"(":["1.0.0"]},"messages":[]})"),
        server_([this](const FaultRequest& r) { return Serve(r); }) {}
  std::string URL() const { return server_.URL(); }

 private:
  FaultReply Serve(const FaultRequest& r) const {
    FaultReply reply;
    if (r.path == "/policy.json") {
      reply.body = policy_;
    } else if (r.path == "/manifests/" + digest_ + ".json") {
      reply.body = manifest_;
    } else {
      // Any other path ends here, the client file included, so a pass that tried to download it
      // would get a 404.
      reply.status = 404;
    }
    return reply;
  }
  // Declaration order is initialization order, so each string must stay above those computed from
  // it. The server comes last because its handler reads the others through this; it is also
  // destroyed first, before the strings go.
  std::string manifest_;
  std::string digest_;
  std::string policy_;
  testsupport::FaultServer server_;
};

testsupport::ProcessResult RunLauncher(const std::string& binary, std::vector<std::string> args,
                                       const std::string& home) {
  args.insert(args.begin(), binary);
  // Both variables are removed before HOME is added, so the child sees a single HOME and no
  // inherited XDG_CONFIG_HOME that points outside it.
  auto env = testsupport::EnvironmentWithout({"HOME", "XDG_CONFIG_HOME"});
  env.push_back("HOME=" + home);
  return RunProcess(args, env, false);
}

struct Build {
  const char* binary;
  std::string target;
};
// The first pair comes from build macros, the second is fixed to linux-amd64; if the setting is
// linux-amd64 too, its cases run twice.
const Build kBuilds[] = {
    {LAUNCHER_BINARY, LAUNCHER_TARGET_SETTING},
    {LINUX_LAUNCHER_BINARY, "linux-amd64"},
};

TEST(LauncherTarget, PassSucceedsOnlyAgainstTheBuildsOwnTarget) {
  for (const Build& build : kBuilds) {
    // For a linux-amd64 build only the middle round takes the success branch; the other two must
    // be refused.
    for (const std::string served : {"darwin-amd64", "linux-amd64", "linux-arm64"}) {
      SCOPED_TRACE(build.target + " launcher against a " + served + " release");
      OneTargetService service(served);
      testsupport::TempDir home;
      auto r = RunLauncher(build.binary,
                           {"-headless", "-check", "-allow-insecure", "-update-url", service.URL(),
                            "-dir", home.Path() + "/game"},
                           home.Path());
      if (served == build.target) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("no release")));
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("no release for " + build.target));
      }
    }
  }
}

TEST(LauncherTarget, HelpNamesTheTargetAndOptionErrorsDoNot) {
  for (const Build& build : kBuilds) {
    SCOPED_TRACE(build.target);
    testsupport::TempDir home;
    const std::string line =
        "Installs the release for " + build.target + " (build setting launcherTarget).\n";
    auto help = RunLauncher(build.binary, {"-h"}, home.Path());
    EXPECT_EQ(help.status, 0);
    // Matched as one unbroken string, so the target line must directly follow the -version entry.
    EXPECT_THAT(help.err, HasSubstr("  -version\n    \tprint launcher version\n" + line));
    auto misuse = RunLauncher(build.binary, {"-nope"}, home.Path());
    EXPECT_EQ(misuse.status, 2);
    EXPECT_THAT(misuse.err, Not(HasSubstr("launcherTarget")));
  }
}

}  // namespace
