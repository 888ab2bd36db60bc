// What is reported as done survives a power cut: the launcher and the publisher run under strace,
// and the trace must show the folder flushed after the rename that completes their work (the
// installation record, the policy). Skipped where this machine cannot trace a process.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/files.h"
#include "tests/nginx_fixture.h"
#include "tests/process.h"
#include "tests/release_tree.h"

namespace testsupport {
namespace {

namespace stdfs = std::filesystem;

bool CanTrace() {
  static const bool can =
      RunProcess({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}).status == 0;
  return can;
}

// The lines of a trace of `argv`, every thread, descriptors shown with their paths. The leak
// checker of a sanitizer build cannot run under a tracer, and leaks are not what this asks.
std::vector<std::string> Trace(
    const stdfs::path& file, std::vector<std::string> argv, std::vector<std::string> env,
    const std::string& calls = "rename,renameat,renameat2,fsync,fdatasync") {
  std::erase_if(env, [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<std::string> traced = {"/usr/bin/strace", "-f", "-qq",           "-y", "-o",
                                     file.string(),     "-e", "trace=" + calls};
  traced.insert(traced.end(), argv.begin(), argv.end());
  auto run = RunProcess(traced, env, false);
  EXPECT_EQ(run.status, 0) << run.err;
  // A call that another thread interrupts is split in two lines, "PID call(args <unfinished
  // ...>" and "PID <... call resumed>rest"; each call is put back on one line, where it began.
  std::vector<std::string> lines;
  std::map<std::string, std::size_t> unfinished;  // pid -> its line
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::string pid = line.substr(0, line.find(' '));
    if (line.ends_with(" <unfinished ...>")) {
      unfinished[pid] = lines.size();
      lines.push_back(line.substr(0, line.size() - std::string_view(" <unfinished ...>").size()));
    } else if (auto resumed = line.find(" resumed>");
               resumed != std::string::npos && unfinished.contains(pid)) {
      lines[unfinished[pid]] += line.substr(resumed + std::string_view(" resumed>").size());
      unfinished.erase(pid);
    } else {
      lines.push_back(line);
    }
  }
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

// Publishes `files` as release 1.0.0 under `base`, lets `prepare` arrange the installation
// directory `base`/game, then traces a headless launcher installing the release there.
std::vector<std::string> TraceInstall(
    const stdfs::path& base, const std::vector<ReleaseFile>& files,
    const std::function<void(const std::vector<release::File>&)>& prepare = {}) {
  auto entries = WriteRelease((base / "www" / "release").string(), "1.0.0", files);
  if (!entries) {
    ADD_FAILURE() << entries.error().Text();
    return {};
  }
  if (prepare) prepare(*entries);
  auto server = Nginx::Start({(base / "www").string(), ""});
  if (!server) {
    ADD_FAILURE() << server.error().Text();
    return {};
  }
  return Trace(base / "trace.txt",
               {LAUNCHER_BINARY, "-headless", "-dir", (base / "game").string(), "-update-url",
                (*server)->URL() + "/release/"},
               CleanEnvironment({"SSL_CERT_FILE=" + (*server)->CAFile()}));
}

TEST(Durability, AnInstallFlushesItsDirectoryAfterRenamingTheRecord) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  TempDir tmp;
  const stdfs::path base = tmp.Path(), dir = base / "game";
  auto trace = TraceInstall(
      base, {Literal("quarrowen-client", "#!/bin/sh\n"), Literal("data/world.pak", "world")});
  ASSERT_EQ(ReadAll(dir / ".installed"), "1.0.0\ndarwin-amd64\n");
  EXPECT_TRUE(FlushedAfterRename(trace, dir.string(), ".installed"))
      << "no flush of " << dir << " after the record's rename";
}

// The file renamed onto `name` of folder `dir`, as a full path, when the trace shows one; every
// rename in the trace is of the form renameat(<fd path>, "from", <fd path>, "to").
std::string RenamedOnto(const std::vector<std::string>& trace, const std::string& dir,
                        const std::string& name) {
  for (const auto& line : trace) {
    if (line.find(" renameat") == std::string::npos || !line.ends_with("= 0") ||
        line.find("<" + dir + ">, \"" + name + "\")") == std::string::npos) {
      continue;
    }
    auto open = line.find('<'), close = line.find('>');
    auto quote = line.find('"', close), end = line.find('"', quote + 1);
    if (open == std::string::npos || quote == std::string::npos || end == std::string::npos) break;
    return line.substr(open + 1, close - open - 1) + "/" + line.substr(quote + 1, end - quote - 1);
  }
  return "";
}

// Whether a successful flush of `file` comes before the rename that puts it onto `name`.
bool FlushedBeforeRename(const std::vector<std::string>& trace, const std::string& file,
                         const std::string& name) {
  for (const auto& line : trace) {
    if (line.find(" renameat") != std::string::npos &&
        line.find("\"" + name + "\")") != std::string::npos) {
      return false;
    }
    if (line.find(" fsync(") != std::string::npos &&
        line.find("<" + file + ">)") != std::string::npos && line.ends_with("= 0")) {
      return true;
    }
  }
  return false;
}

TEST(Durability, EveryInstalledFileIsFlushedBeforeItIsRenamedIntoPlace) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  TempDir tmp;
  const stdfs::path base = tmp.Path(), dir = base / "game";
  // One content for two paths (a copy, then the staged file itself), one downloaded afresh, and
  // one left complete in staging by an earlier run, so never flushed by this one's download.
  auto trace =
      TraceInstall(base,
                   {Literal("quarrowen-client", "#!/bin/sh\n"), Literal("data/a.pak", "shared"),
                    Literal("data/b.pak", "shared"), Literal("data/world.pak", "world")},
                   [&](const std::vector<release::File>& entries) {
                     WriteFile(dir / ".downloads" / (entries[3].SHA256 + ".part"), "world");
                   });
  ASSERT_EQ(ReadAll(dir / ".installed"), "1.0.0\ndarwin-amd64\n");
  for (const auto& [folder, name] :
       std::vector<std::pair<stdfs::path, std::string>>{{dir, "quarrowen-client"},
                                                        {dir / "data", "a.pak"},
                                                        {dir / "data", "b.pak"},
                                                        {dir / "data", "world.pak"}}) {
    std::string source = RenamedOnto(trace, folder.string(), name);
    ASSERT_FALSE(source.empty()) << "no rename onto " << name;
    EXPECT_TRUE(FlushedBeforeRename(trace, source, name))
        << source << " was renamed onto " << name << " without a flush";
  }
}

// The calls of `trace` that flush or rename anything, or name a thread of the installation's
// download workers.
std::vector<std::string> WritesAndWorkers(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  for (const auto& line : trace) {
    if (line.find(" fsync(") != std::string::npos ||
        line.find(" fdatasync(") != std::string::npos ||
        line.find(" rename") != std::string::npos ||
        line.find("PR_SET_NAME, \"install\"") != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

// A pass that finds every file in place and the record already naming the release changes
// nothing on disk, so it has nothing to flush, and starts no download worker. The first pass,
// traced the same way, shows that the trace sees both.
TEST(Durability, ARecheckThatChangesNothingFlushesNothingAndStartsNoWorker) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  TempDir tmp;
  const stdfs::path base = tmp.Path(), dir = base / "game";
  std::vector<ReleaseFile> files = {Literal("quarrowen-client", "#!/bin/sh\n")};
  for (int i = 1; i < 10; ++i) {
    files.push_back(Literal("data/part" + std::to_string(i) + ".pak",
                            std::string(static_cast<std::size_t>(i) * 1000, 'p')));
  }
  auto entries = WriteRelease((base / "www" / "release").string(), "1.0.0", files);
  ASSERT_TRUE(entries) << entries.error().Text();
  auto server = Nginx::Start({(base / "www").string(), ""});
  ASSERT_TRUE(server) << server.error().Text();
  auto pass = [&](const std::string& name) {
    return Trace(base / name,
                 {LAUNCHER_BINARY, "-headless", "-dir", dir.string(), "-update-url",
                  (*server)->URL() + "/release/"},
                 CleanEnvironment({"SSL_CERT_FILE=" + (*server)->CAFile()}),
                 "rename,renameat,renameat2,fsync,fdatasync,prctl");
  };
  const auto first = WritesAndWorkers(pass("first.txt"));
  ASSERT_EQ(ReadAll(dir / ".installed"), "1.0.0\ndarwin-amd64\n");
  EXPECT_TRUE(std::ranges::any_of(
      first, [](const std::string& l) { return l.find(" fsync(") != std::string::npos; }));
  EXPECT_TRUE(std::ranges::any_of(
      first, [](const std::string& l) { return l.find("PR_SET_NAME") != std::string::npos; }));

  EXPECT_THAT(WritesAndWorkers(pass("again.txt")), ::testing::IsEmpty());
  EXPECT_EQ(ReadAll(dir / ".installed"), "1.0.0\ndarwin-amd64\n");
}

TEST(Durability, APublishFlushesTheTreeAfterRenamingThePolicy) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  TempDir tmp;
  const stdfs::path base = tmp.Path(), build = base / "build", tree = base / "tree";
  WriteFile(build / "quarrowen-client", "#!/bin/sh\n");
  stdfs::permissions(build / "quarrowen-client", stdfs::perms(0755));
  WriteFile(build / "data" / "world.pak", "world");
  auto trace = Trace(base / "trace.txt",
                     {LAUNCHER_PUBLISH_BINARY, "-quiet", "-from", build.string(), "-to",
                      tree.string(), "-version", "1.0.0"},
                     CleanEnvironment());
  ASSERT_TRUE(stdfs::exists(tree / "policy.json"));
  EXPECT_TRUE(FlushedAfterRename(trace, tree.string(), "policy.json"))
      << "no flush of " << tree << " after the policy's rename";
}

}  // namespace
}  // namespace testsupport
