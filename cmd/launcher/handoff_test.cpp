/*
 * Tests how the launcher builds the client's environment, finds its own path, writes the location
 * file and starts the client. The program plays two parts: a static initializer looks at the name
 * it was started under and, if that is the client's, records what it was given and exits before
 * main. The hand-off test links this program into a temporary directory under that name, calls
 * HandOff and waits for the record to appear. Other tests compare results against tables or work
 * on real files and child processes.
 */
#include "cmd/launcher/handoff.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cmd/launcher/self_path.h"
#include "internal/fs/file_lock.h"
#include "tests/files.h"

extern char** environ;

namespace launcher {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Started under the client's name, this test program is the stub client: it records what the
// launcher gave it (working directory, standard streams, open descriptors, whether the
// directory lock was free, its environment) into probe.txt in its working directory and stops
// before any test runs.
void RecordAsClient() {
  // The descriptors are listed before probe.tmp or the lock file is opened, so neither can show up
  // in the list.
  DIR* d = ::opendir("/proc/self/fd");
  std::string fds;
  for (dirent* e; d != nullptr && (e = ::readdir(d)) != nullptr;) {
    // Skips the dot entries and the descriptor that opendir itself holds, which was not inherited.
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d)) continue;
    fds += std::string(fds.empty() ? "" : ",") + e->d_name;
  }
  if (d != nullptr) ::closedir(d);
  // Written under a temporary name because WaitForProbe takes the mere existence of probe.txt as
  // proof that the record is complete.
  std::ofstream out("probe.tmp");
  char cwd[4096];
  out << "cwd " << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  for (int fd = 0; fd < 3; ++fd) {
    char link[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    // readlink adds no terminating zero, so the string is built from the returned length.
    out << "std" << fd << " " << (n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "closed")
        << "\n";
  }
  out << "fds " << fds << "\n";
  int lock = ::open(fs::kLockFileName, O_RDWR | O_CLOEXEC);
  // LOCK_NB makes a held lock show as a failure instead of a wait. The file is opened without
  // O_CREAT, so a missing lock file is recorded as held too.
  out << "lock " << (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 ? "free" : "held") << "\n";
  for (char** e = environ; *e != nullptr; ++e) out << "env " << *e << "\n";
  // Closed by hand so that the text is flushed before the rename; _exit would run no destructor to
  // do it.
  out.close();
  std::rename("probe.tmp", "probe.txt");
  ::_exit(0);
}

// Initialized before main, so the stub never reaches the test runner. The short name is the part
// of argv[0] after the last slash, and StartProcess passes the client's path as argv[0], so a link
// with the client's name is enough to switch parts.
[[maybe_unused]] const bool kIsClient = [] {
  if (std::string_view(program_invocation_short_name) == "quarrowen-client") RecordAsClient();
  return false;
}();

struct Probe {
  std::string cwd;
  std::string std[3];
  std::string fds;
  std::string lock;
  std::vector<std::string> env;
};

// Waits at most 200 times 25 ms, about five seconds, for the stub to finish. Gives nullopt if the
// record cannot be opened after that.
std::optional<Probe> WaitForProbe(const stdfs::path& dir) {
  for (int i = 0; i < 200 && !stdfs::exists(dir / "probe.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::ifstream in(dir / "probe.txt");
  if (!in) return std::nullopt;
  Probe p;
  for (std::string line; std::getline(in, line);) {
    // Splits at the first space only, so a value may hold spaces: "env A=b c" gives the key "env"
    // and the value "A=b c".
    auto sp = line.find(' ');
    std::string key = line.substr(0, sp), value = line.substr(sp + 1);
    if (key == "cwd") p.cwd = value;
    // The digit after "std" is the index: "std2" fills std[2].
    if (key.starts_with("std")) p.std[key[3] - '0'] = value;
    if (key == "fds") p.fds = value;
    if (key == "lock") p.lock = value;
    if (key == "env") p.env.push_back(value);
  }
  return p;
}

class HandOffTest : public ::testing::Test {
 protected:
  // Must stay ahead of dir_, which is initialized from it; members are initialized in the order of
  // their declaration.
  testsupport::TempDir tmp_;
  const stdfs::path dir_ = tmp_.Path();
};

TEST(ClientEnvironmentTest, AppendsTheThreeEntriesReplacingInheritedOnes) {
  const std::string dir = "/games/t";
  struct Case {
    const char* name;
    std::vector<std::string> inherited;
    std::string auth;
    std::vector<std::string> want;
  };
  // The wanted lists fix the order as well: kept entries first, as inherited, then launcher path,
  // data folder and auth URL. In the last case the bare QUARROWEN_CLIENT_DATA_DIR is kept because
  // an entry matches a name only when an equals sign follows it.
  const Case cases[] = {
      {"plain",
       {"HOME=/home/p", "PATH=/bin"},
       "https://auth.example/x",
       {"HOME=/home/p", "PATH=/bin", "QUARROWEN_LAUNCHER_PATH=/opt/launcher",
        "QUARROWEN_CLIENT_DATA_DIR=/games/t/dataClient",
        "TEMBERYL_AUTH_URL=https://auth.example/x"}},
      {"no auth entry for an empty URL",
       {"A=1"},
       "",
       {"A=1", "QUARROWEN_LAUNCHER_PATH=/opt/launcher",
        "QUARROWEN_CLIENT_DATA_DIR=/games/t/dataClient"}},
      {"inherited entries of the same names are replaced, not duplicated",
       {"QUARROWEN_CLIENT_DATA_DIR=/old", "B=2", "QUARROWEN_LAUNCHER_PATH=/old/l",
        "TEMBERYL_AUTH_URL=http://old"},
       "https://new",
       {"B=2", "QUARROWEN_LAUNCHER_PATH=/opt/launcher",
        "QUARROWEN_CLIENT_DATA_DIR=/games/t/dataClient", "TEMBERYL_AUTH_URL=https://new"}},
      {"an inherited auth URL passes through when none is given",
       {"TEMBERYL_AUTH_URL=http://inherited", "C=3"},
       "",
       {"TEMBERYL_AUTH_URL=http://inherited", "C=3", "QUARROWEN_LAUNCHER_PATH=/opt/launcher",
        "QUARROWEN_CLIENT_DATA_DIR=/games/t/dataClient"}},
      {"names that only begin alike are kept",
       {"QUARROWEN_LAUNCHER_PATHS=x", "QUARROWEN_CLIENT_DATA_DIR", "TEMBERYL_AUTH_URL_OLD=y"},
       "u",
       {"QUARROWEN_LAUNCHER_PATHS=x", "QUARROWEN_CLIENT_DATA_DIR", "TEMBERYL_AUTH_URL_OLD=y",
        "QUARROWEN_LAUNCHER_PATH=/opt/launcher", "QUARROWEN_CLIENT_DATA_DIR=/games/t/dataClient",
        "TEMBERYL_AUTH_URL=u"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(ClientEnvironment(c.inherited, "/opt/launcher", dir, c.auth),
                ElementsAreArray(c.want))
        << c.name;
  }
}

TEST(SelfPathTest, RelativeReportsJoinTheStartDirectory) {
  struct Case {
    const char* reported;
    const char* base;
    std::optional<std::string> want;
  };
  // One leading "./" is dropped and nothing more is normalized: "././launcher" on /home/p keeps
  // its second "./", and "../" stays as it is. A base that ends in a slash gets no second one. An
  // absolute report ignores the base.
  const Case cases[] = {
      {"/usr/bin/launcher", "/home/p", "/usr/bin/launcher"},
      {"/usr/bin/launcher", "", "/usr/bin/launcher"},
      {"./launcher", "/home/p", "/home/p/launcher"},
      {"bin/launcher", "/home/p/", "/home/p/bin/launcher"},
      {"./launcher", "/", "/launcher"},
      {"././launcher", "/home/p", "/home/p/./launcher"},
      {".//launcher", "/home/p", "/home/p//launcher"},
      {"../launcher", "/home/p", "/home/p/../launcher"},
      {".launcher", "/home/p", "/home/p/.launcher"},
      {"", "/home/p", ""},
      // No start directory: a relative report names no file that can be found again.
      {"./launcher", "", std::nullopt},
      {"launcher", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AbsoluteAgainst(c.reported, c.base), c.want)
        << "\"" << c.reported << "\" against \"" << c.base << "\"";
  }
  auto self = SelfPath();
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, stdfs::canonical("/proc/self/exe").string());
}

#if defined(__linux__)
// A launcher that updates itself replaces its own file while it runs; the path it hands on must
// still be the one the player starts. Copies of sleep stand in for the running launcher.
TEST(SelfPathTest, ReplacedExecutableKeepsItsPath) {
  testsupport::TempDir tmp;
  const stdfs::path sleep = "/bin/sleep";
  struct Case {
    const char* name;  // the running copy's file name
    bool replace;      // whether a new file is renamed over it while it runs
  };
  const Case cases[] = {
      {"launcher", false},
      {"launcher", true},
      // A name that merely ends like the kernel's mark is kept, replaced or not.
      {"launcher (deleted)", false},
      {"launcher (deleted)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.replace ? ", replaced" : ""));
    // Directory and name together give each of the four cases its own path, so no copy lands on a
    // file left by an earlier case.
    const stdfs::path dir = stdfs::path(tmp.Path()) / (c.replace ? "replaced" : "kept");
    stdfs::create_directories(dir);
    const stdfs::path exe = dir / c.name;
    stdfs::copy_file(sleep, exe, stdfs::copy_options::overwrite_existing);
    std::string exeText = exe.string();
    // Should the test stop before the kill below, the child still ends by itself after 30 seconds.
    char arg[] = "30";
    char* argv[] = {exeText.data(), arg, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // posix_spawn returns once the child runs the copy.
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    if (c.replace) {
      testsupport::WriteFile(dir / "next", "the next launcher");
      // The rename gives the name to a new file while the child goes on running the old one, which
      // is what makes the kernel add its mark. Writing into the running file would be refused on
      // Linux.
      stdfs::rename(dir / "next", exe);
      EXPECT_EQ(stdfs::read_symlink(link).string(), exe.string() + " (deleted)")
          << "the kernel's mark";
    }
    // For the copy named "launcher (deleted)", the link ends in one mark when kept and in two when
    // replaced. Just the kernel's own may be removed, so the ending of the text alone cannot
    // decide.
    EXPECT_EQ(ExecutablePath(link), exe.string());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}
#endif

TEST_F(HandOffTest, LocationFileHoldsExactlyTheLauncherPath) {
  ASSERT_TRUE(WriteLocationFile(dir_, "/old/and/longer/path/to/launcher"));
  ASSERT_TRUE(WriteLocationFile(dir_));
  const stdfs::path file = dir_ / ".launcher-location";
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, *SelfPath()) << "no line end, nothing of the older, longer content";
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask 07777 takes in the set-id and sticky bits, so these must be clear as well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  stdfs::remove(file);
  EXPECT_TRUE(WriteLocationFile(dir_, std::nullopt));
  EXPECT_FALSE(stdfs::exists(file)) << "an unknown own path writes nothing";

  // Turns the target name into a directory, which a file cannot replace. Unlike a permission bit,
  // this also stops a test run as root.
  stdfs::create_directories(file / "in-the-way");
  EXPECT_FALSE(WriteLocationFile(dir_, "/x")) << "a failed write is reported";
}

TEST_F(HandOffTest, ClientStartsUnlockedInItsDirectoryWithItsEnvironment) {
  stdfs::create_symlink(stdfs::canonical("/proc/self/exe"), dir_ / "quarrowen-client");
  auto lock = fs::Lock(dir_.string());
  ASSERT_TRUE(lock);
  ::setenv("QUARROWEN_CLIENT_DATA_DIR", "/stale", 1);
  ::setenv("HANDOFF_TEST_MARK", "kept", 1);
  // A descriptor without close-on-exec, as a careless library might leave one.
  int leaky = ::open("/dev/zero", O_RDONLY);
  // Below 3 the descriptor would be replaced by the null device in the child, and the check on
  // leaked descriptors would prove nothing.
  ASSERT_GE(leaky, 3);
  // Taken after both setenv calls, so it holds the stale entry that must be replaced and the mark
  // that must pass through.
  std::vector<std::string> before;
  for (char** e = environ; *e != nullptr; ++e) before.emplace_back(*e);

  // The lock object outlives this call, so a "free" in the record shows that HandOff released the
  // lock, not the object's destructor.
  auto handed = HandOff(dir_.string(), "https://auth.test/login", *lock);
  ::close(leaky);
  ::unsetenv("QUARROWEN_CLIENT_DATA_DIR");
  ::unsetenv("HANDOFF_TEST_MARK");
  ASSERT_TRUE(handed) << handed.error().Text();

  auto p = WaitForProbe(dir_);
  ASSERT_TRUE(p) << "the stub client never ran";
  EXPECT_EQ(p->cwd, dir_.string());
  EXPECT_THAT(p->std, ElementsAre("/dev/null", "/dev/null", "/dev/null"));
  EXPECT_EQ(p->fds, "0,1,2") << "no other descriptor of the launcher reaches the client";
  EXPECT_EQ(p->lock, "free");

  std::vector<std::string> want;
  for (const std::string& e : before) {
    if (!e.starts_with("QUARROWEN_CLIENT_DATA_DIR=")) want.push_back(e);
  }
  want.push_back("QUARROWEN_LAUNCHER_PATH=" + *SelfPath());
  want.push_back("QUARROWEN_CLIENT_DATA_DIR=" + (dir_ / "dataClient").string());
  want.push_back("TEMBERYL_AUTH_URL=https://auth.test/login");
  EXPECT_THAT(p->env, ElementsAreArray(want));
  EXPECT_FALSE(stdfs::exists(dir_ / "dataClient")) << "the launcher does not make the data folder";
}

TEST_F(HandOffTest, StartFailuresAreReportedWithTheLockReleased) {
  struct Case {
    const char* name;
    void (*plant)(const stdfs::path& client);
    int code;
  };
  // The second file has no execute bit for anyone, so starting it fails with EACCES even for root.
  const Case cases[] = {
      {"missing client", [](const stdfs::path&) {}, ENOENT},
      {"client may not be run",
       [](const stdfs::path& client) {
         std::ofstream(client) << "#!/bin/sh\n";
         stdfs::permissions(client, stdfs::perms::owner_read | stdfs::perms::owner_write);
       },
       EACCES},
  };
  for (const Case& c : cases) {
    const stdfs::path client = dir_ / "quarrowen-client";
    // Clears the file of the previous case; removing a name that does not exist is no error.
    stdfs::remove(client);
    c.plant(client);
    auto lock = fs::Lock(dir_.string());
    ASSERT_TRUE(lock) << c.name;
    auto handed = HandOff(dir_.string(), "", *lock);
    ASSERT_FALSE(handed) << c.name;
    EXPECT_TRUE(handed.error().Is(c.code)) << c.name << ": " << handed.error().Text();
    EXPECT_THAT(handed.error().Text(), ::testing::StartsWith(client.string() + ": ")) << c.name;
    auto again = fs::Lock(dir_.string());
    EXPECT_TRUE(again) << c.name << ": the lock stays released after a failed start";
  }
}

}  // namespace
}  // namespace launcher
