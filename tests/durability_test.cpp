// What is reported as done survives a power cut: the launcher and the publisher run under strace,
// and the trace must show the folder flushed after the rename that completes their work (the
// installation record, the policy). Skipped where this machine cannot trace a process.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/process.h"
#include "tests/release_tree.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

bool CanTrace() {
  static const bool can =
      RunProcess({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status == 0;
  return can;
}

// The lines of a trace of `argv`, every thread, descriptors shown with their paths. The leak
// checker of a sanitizer build cannot run under a tracer, and leaks are not what this asks.
std::vector<std::string> Trace(const fs::path& file, std::vector<std::string> argv,
                               std::vector<std::string> env) {
  std::erase_if(env, [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<std::string> traced = {"/usr/bin/strace",
                                     "-f",
                                     "-qq",
                                     "-y",
                                     "-o",
                                     file.string(),
                                     "-e",
                                     "trace=rename,renameat,renameat2,fsync,fdatasync"};
  traced.insert(traced.end(), argv.begin(), argv.end());
  auto run = RunProcess(traced, env, false);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether a successful rename onto `name` (the last segment of the target) is followed by a
// successful flush of the folder `dir`.
bool FlushedAfterRename(const std::vector<std::string>& trace, const std::string& dir,
                        const std::string& name) {
  auto succeeded = [](const std::string& line) { return line.ends_with("= 0"); };
  bool renamed = false;
  for (const auto& line : trace) {
    if (line.find(" rename") != std::string::npos && succeeded(line) &&
        (line.find("/" + name + "\"") != std::string::npos ||
         line.find(", \"" + name + "\")") != std::string::npos)) {
      renamed = true;
    }
    if (renamed && line.find(" fsync(") != std::string::npos &&
        line.find("<" + dir + ">)") != std::string::npos && succeeded(line)) {
      return true;
    }
  }
  return false;
}

TEST(Durability, AnInstallFlushesItsDirectoryAfterRenamingTheRecord) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  TempDir tmp;
  const fs::path base = tmp.Path(), dir = base / "game";
  auto entries = WriteRelease(
      (base / "www" / "release").string(), "1.0.0",
      {Literal("quarrowen-client", "#!/bin/sh\n"), Literal("data/world.pak", "world")});
  ASSERT_TRUE(entries) << entries.error().Text();
  auto server = Nginx::Start({(base / "www").string(), ""});
  ASSERT_TRUE(server) << server.error().Text();
  auto trace = Trace(base / "trace.txt",
                     {LAUNCHER_BINARY, "-headless", "-dir", dir.string(), "-update-url",
                      (*server)->URL() + "/release/"},
                     CleanEnvironment({"SSL_CERT_FILE=" + (*server)->CAFile()}));
  ASSERT_EQ(ReadAll(dir / ".installed"), "1.0.0\ndarwin-amd64\n");
  EXPECT_TRUE(FlushedAfterRename(trace, dir.string(), ".installed"))
      << "no flush of " << dir << " after the record's rename";
}

TEST(Durability, APublishFlushesTheTreeAfterRenamingThePolicy) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  TempDir tmp;
  const fs::path base = tmp.Path(), build = base / "build", tree = base / "tree";
  WriteFile(build / "quarrowen-client", "#!/bin/sh\n");
  fs::permissions(build / "quarrowen-client", fs::perms(0755));
  WriteFile(build / "data" / "world.pak", "world");
  auto trace = Trace(base / "trace.txt",
                     {LAUNCHER_PUBLISH_BINARY, "-quiet", "-from", build.string(), "-to",
                      tree.string(), "-version", "1.0.0"},
                     CleanEnvironment());
  ASSERT_TRUE(fs::exists(tree / "policy.json"));
  EXPECT_TRUE(FlushedAfterRename(trace, tree.string(), "policy.json"))
      << "no flush of " << tree << " after the policy's rename";
}

}  // namespace
}  // namespace testsupport
