/*
 * Checks that names resolved beneath a directory never reach outside it, on a real tree full of
 * links. The fixture builds that tree anew for each test and keeps a sibling directory whose
 * secret shows any stray write. Tests of OpenBeneath and WalkBeneath go through dirfd_ and repeat
 * for each resolver found on this system, so both must give the same answers. Tests of Root open
 * their own handle on the same tree and use the default resolver.
 */
#include "internal/fs/root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include "gtest/gtest.h"
#include "internal/fs/beneath.h"
#include "tests/files.h"

namespace fs {
namespace {

namespace stdfs = std::filesystem;
using testsupport::ReadAll;

std::string ReadFd(int fd) {
  std::string out;
  char buf[256];
  // Stops at end of file and on a read error alike, so a failed read shows up as missing content
  // in the caller's comparison.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// A tree with links of every kind beside a sibling directory that must stay untouched:
//   base/outside/secret
//   base/tree/sub/file            "inside"
//   base/tree/{in_link -> sub/file, dir_link -> sub, detour -> sub/../sub/file, self -> .}
//   base/tree/sub/{up -> .., upup -> ../.., out_rel2 -> ../../outside/secret}
//   base/tree/{out_abs -> <abs>/outside/secret, out_rel -> ../outside/secret, outdir -> ../outside}
//   base/tree/{loop -> loop, dangling -> fresh}
class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.Path();
    tree_ = base_ / "tree";
    stdfs::create_directories(base_ / "outside");
    stdfs::create_directories(tree_ / "sub");
    std::ofstream(base_ / "outside" / "secret") << "secret";
    // Set explicitly so that the umask has no say, and unlike the 0777 that OperationsStayInside
    // tries to apply through links.
    stdfs::permissions(base_ / "outside" / "secret", stdfs::perms(0640));
    std::ofstream(tree_ / "sub" / "file") << "inside";
    stdfs::create_symlink("sub/file", tree_ / "in_link");
    stdfs::create_symlink("sub", tree_ / "dir_link");
    stdfs::create_symlink("sub/../sub/file", tree_ / "detour");
    stdfs::create_symlink(".", tree_ / "self");
    stdfs::create_symlink("..", tree_ / "sub" / "up");
    stdfs::create_symlink("../..", tree_ / "sub" / "upup");
    // A relative target counts from the link's own directory: from tree/sub, two steps up is base,
    // one above the root.
    stdfs::create_symlink("../../outside/secret", tree_ / "sub" / "out_rel2");
    stdfs::create_symlink(base_ / "outside" / "secret", tree_ / "out_abs");
    stdfs::create_symlink("../outside/secret", tree_ / "out_rel");
    stdfs::create_symlink("../outside", tree_ / "outdir");
    stdfs::create_symlink("loop", tree_ / "loop");
    // The target does not exist yet: reading through this link gives ENOENT, while creating
    // through it makes tree/fresh.
    stdfs::create_symlink("fresh", tree_ / "dangling");
    dirfd_ = ::open(tree_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirfd_, 0);
  }
  void TearDown() override {
    if (dirfd_ >= 0) ::close(dirfd_);
  }

  // Nothing outside the tree changed: the secret keeps content and mode, and no file appeared.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadAll(base_ / "outside" / "secret"), "secret");
    EXPECT_EQ(stdfs::status(base_ / "outside" / "secret").permissions(), stdfs::perms(0640));
    // The count is 1 because the secret is the only entry; a file created through a link would
    // make it 2.
    EXPECT_EQ(
        std::distance(stdfs::directory_iterator(base_ / "outside"), stdfs::directory_iterator()),
        1);
  }

  testsupport::TempDir tmp_;
  stdfs::path base_, tree_;
  // Stays -1 until SetUp gets as far as opening the tree, so TearDown closes nothing that was not
  // opened.
  int dirfd_ = -1;
};

// Whether this kernel resolves names confined beneath a directory, asked directly of it.
bool KernelHasOpenat2() {
#if defined(__linux__) && defined(SYS_openat2)
  testsupport::TempDir dir;
  std::ofstream(dir.Path() + "/file") << "x";
  int root = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Must start zeroed: openat2 rejects a non-zero mode when the flags do not create a file.
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  // Called by number, without relying on a C library wrapper. Any failure, not just ENOSYS, counts
  // as not having the call, so a sandbox that blocks it leaves only the portable resolver under
  // test.
  long fd = ::syscall(SYS_openat2, root, "file", &how, sizeof how);
  if (fd >= 0) ::close(static_cast<int>(fd));
  ::close(root);
  return fd >= 0;
#else
  return false;
#endif
}

// Every resolver this system has; the tables below run through each.
std::vector<Resolver> Resolvers() {
  std::vector<Resolver> out{Resolver::kPortable};
  if (KernelHasOpenat2()) out.push_back(Resolver::kKernel);
  return out;
}

// Where the kernel confines names itself, that is what every operation uses.
TEST(DefaultResolver, IsTheKernelsWhereItHasOne) {
  if (!KernelHasOpenat2()) GTEST_SKIP() << "this kernel has no openat2";
  EXPECT_EQ(DefaultResolver(), Resolver::kKernel);
}

const char* Name(Resolver r) { return r == Resolver::kKernel ? "kernel" : "portable"; }

TEST_F(RootTest, BothResolversAgreeOnWhatOpensForReading) {
  // The code tells two refusals apart. A name that is empty, absolute or has ".." in it is EINVAL,
  // even "sub/../sub/file", which would end up inside. A link leading out is EXDEV. A ".." within
  // a link's target is fine while it stays inside: "detour" goes through sub/../sub/file and
  // opens, whereas "sub/upup" climbs from tree/sub to base and is refused.
  struct Case {
    const char* name;
    int err;  // 0: opens and reads `content`
    const char* content;
  } cases[] = {
      {"sub/file", 0, "inside"},
      {"in_link", 0, "inside"},
      {"dir_link/file", 0, "inside"},
      {"detour", 0, "inside"},
      {"self/self/sub/file", 0, "inside"},
      {"sub/up/sub/file", 0, "inside"},
      {"./sub//file", 0, "inside"},
      {"out_abs", EXDEV, nullptr},
      {"out_rel", EXDEV, nullptr},
      {"sub/out_rel2", EXDEV, nullptr},
      {"outdir/secret", EXDEV, nullptr},
      {"sub/upup/outside/secret", EXDEV, nullptr},
      {"../outside/secret", EINVAL, nullptr},
      {"sub/../sub/file", EINVAL, nullptr},
      {"/etc/hostname", EINVAL, nullptr},
      {"", EINVAL, nullptr},
      {"loop", ELOOP, nullptr},
      {"missing", ENOENT, nullptr},
      {"dangling", ENOENT, nullptr},
      {"sub/file/more", ENOTDIR, nullptr},
  };
  for (Resolver how : Resolvers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(how)) + " " + c.name);
      auto fd = OpenBeneath(dirfd_, c.name, O_RDONLY, 0, how);
      if (c.err == 0) {
        ASSERT_TRUE(fd) << fd.error().Text();
        EXPECT_EQ(ReadFd(fd->Get()), c.content);
      } else {
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error().Code(), c.err) << fd.error().Text();
      }
    }
  }
}

TEST_F(RootTest, NoFollowRefusesALinkAtTheLastSegmentOnly) {
  for (Resolver how : Resolvers()) {
    SCOPED_TRACE(Name(how));
    auto link = OpenBeneath(dirfd_, "in_link", O_RDONLY | O_NOFOLLOW, 0, how);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().Code(), ELOOP) << link.error().Text();
    // Here the link is an earlier segment, which O_NOFOLLOW does not cover, so it is still
    // followed.
    auto through = OpenBeneath(dirfd_, "dir_link/file", O_RDONLY | O_NOFOLLOW, 0, how);
    ASSERT_TRUE(through) << through.error().Text();
    EXPECT_EQ(ReadFd(through->Get()), "inside");
  }
}

TEST_F(RootTest, WritesThroughLinksNeverLeaveTheTree) {
  // The names ending in "new" would create a file outside; the others would truncate the secret,
  // as O_TRUNC takes effect at the open itself.
  const char* names[] = {"out_abs",       "out_rel",    "sub/out_rel2",
                         "outdir/secret", "outdir/new", "sub/upup/outside/new"};
  for (Resolver how : Resolvers()) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(Name(how)) + " " + name);
      auto fd = OpenBeneath(dirfd_, name, O_WRONLY | O_CREAT | O_TRUNC, 0644, how);
      EXPECT_FALSE(fd);
      ExpectOutsideUntouched();
    }
  }
}

TEST_F(RootTest, CreatesThroughLinksThatStayInside) {
  for (Resolver how : Resolvers()) {
    SCOPED_TRACE(Name(how));
    // The previous resolver's round left this file behind; without the removal the next one would
    // open it instead of creating it.
    stdfs::remove(tree_ / "fresh");
    auto fd = OpenBeneath(dirfd_, "dangling", O_WRONLY | O_CREAT | O_TRUNC, 0600, how);
    ASSERT_TRUE(fd) << fd.error().Text();
    ASSERT_EQ(::write(fd->Get(), "x", 1), 1);
    EXPECT_EQ(ReadAll(tree_ / "fresh"), "x");
    EXPECT_TRUE(stdfs::is_symlink(tree_ / "dangling"));

    // O_EXCL refuses a link at the last segment, but dir_link comes before it and may be followed.
    auto made = OpenBeneath(dirfd_, "dir_link/made", O_WRONLY | O_CREAT | O_EXCL, 0600, how);
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_TRUE(stdfs::is_regular_file(tree_ / "sub" / "made"));
    // Left in place, it would make the next resolver's O_EXCL open fail with EEXIST.
    stdfs::remove(tree_ / "sub" / "made");
  }
}

TEST_F(RootTest, WalkLeavesTheLastLinkAloneUnlessAsked) {
  for (Resolver how : Resolvers()) {
    SCOPED_TRACE(Name(how));
    // Only the last segment is left alone: dir_link is followed into sub, and the link "up" is
    // returned by its own name.
    auto kept = WalkBeneath(dirfd_, "dir_link/up", false, how);
    ASSERT_TRUE(kept) << kept.error().Text();
    EXPECT_EQ(kept->name, "up");
    auto followed = WalkBeneath(dirfd_, "in_link", true, how);
    ASSERT_TRUE(followed) << followed.error().Text();
    EXPECT_EQ(followed->name, "file");
    // The link leads back to the root, which has no name inside the tree, so the leaf is "." in
    // the root's own descriptor. MkdirAll relies on this to skip such a prefix.
    auto top = WalkBeneath(dirfd_, "sub/up", true, how);
    ASSERT_TRUE(top) << top.error().Text();
    EXPECT_EQ(top->name, ".");
    EXPECT_EQ(top->dir, dirfd_);
    auto escape = WalkBeneath(dirfd_, "sub/upup", true, how);
    ASSERT_FALSE(escape);
    EXPECT_EQ(escape.error().Code(), EXDEV);
  }
}

TEST_F(RootTest, OperationsStayInside) {
  auto root = Root::Open(tree_.string());
  ASSERT_TRUE(root) << root.error().Text();
  EXPECT_EQ(root->Path(), tree_.string());

  // Refused: every way out through a link.
  EXPECT_FALSE(root->Chmod("out_rel", 0777));
  EXPECT_FALSE(root->Chmod("out_abs", 0777));
  // Fails at the first prefix, "outdir", before any directory is made.
  EXPECT_FALSE(root->MkdirAll("outdir/made/deeper", 0755));
  // The source resolves, but the target is walked before renameat is called, so sub/file must
  // still be in place below.
  EXPECT_FALSE(root->Rename("sub/file", "outdir/stolen"));
  EXPECT_FALSE(root->Stat("out_rel"));
  EXPECT_FALSE(root->Remove("outdir/secret"));
  ExpectOutsideUntouched();
  EXPECT_EQ(ReadAll(tree_ / "sub" / "file"), "inside");

  // Rename and Remove act on a link itself, never on where it points.
  std::ofstream(tree_ / "new") << "replacement";
  // The target is walked without following its last link, so the new file takes the place of
  // out_rel and the secret it pointed to keeps its content.
  ASSERT_TRUE(root->Rename("new", "out_rel"));
  EXPECT_FALSE(stdfs::is_symlink(tree_ / "out_rel"));
  EXPECT_EQ(ReadAll(tree_ / "out_rel"), "replacement");
  ASSERT_TRUE(root->Remove("out_abs"));
  // symlink_status asks about the link itself rather than the secret it pointed to.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tree_ / "out_abs")));
  ExpectOutsideUntouched();
}

TEST_F(RootTest, MkdirAllStatChmodRemove) {
  auto root = Root::Open(tree_.string());
  ASSERT_TRUE(root);
  ::umask(022);
  ASSERT_TRUE(root->MkdirAll("a/b/c", 0755));
  EXPECT_TRUE(stdfs::is_directory(tree_ / "a" / "b" / "c"));
  // mkdirat now reports EEXIST for a, a/b and a/b/c; each is accepted because it is found to be a
  // directory.
  ASSERT_TRUE(root->MkdirAll("a/b/c", 0755)) << "existing directories are fine";
  ASSERT_TRUE(root->MkdirAll("dir_link/x/y", 0755)) << "inside links are followed";
  EXPECT_TRUE(stdfs::is_directory(tree_ / "sub" / "x" / "y"));

  // The prefix "sub/file" exists but is a regular file, so the call ends there and z is never
  // tried.
  auto onFile = root->MkdirAll("sub/file/z", 0755);
  ASSERT_FALSE(onFile);
  EXPECT_EQ(onFile.error().Code(), ENOTDIR);

  auto st = root->Stat("in_link");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(S_ISREG(st->st_mode));
  // The size of the "inside" text in sub/file; the link's own target, "sub/file", is 8 characters
  // long.
  EXPECT_EQ(st->st_size, 6);

  ASSERT_TRUE(root->Chmod("in_link", 0751));
  EXPECT_EQ(stdfs::status(tree_ / "sub" / "file").permissions(), stdfs::perms(0751));

  EXPECT_TRUE(root->Remove("never-was")) << "a missing name is not an error";
  // Here the parents are missing as well, so the walk finds no directory to unlink from; Remove
  // takes its ENOENT as success too.
  EXPECT_TRUE(root->Remove("no/such/dir/file"));
  ASSERT_TRUE(root->Remove("sub/file"));
  EXPECT_FALSE(stdfs::exists(tree_ / "sub" / "file"));
  // unlinkat is called without AT_REMOVEDIR, so it refuses a directory.
  EXPECT_FALSE(root->Remove("a")) << "directories are not removed";
}

TEST_F(RootTest, ErrorsNameTheOperationAndKeepTheCode) {
  auto root = Root::Open(tree_.string());
  ASSERT_TRUE(root);
  auto fd = root->OpenFile("missing", O_RDONLY);
  ASSERT_FALSE(fd);
  // The operation and the caller's name come first, then the system's text; wrapping must leave
  // the code readable through Is.
  EXPECT_EQ(fd.error().Text(), "open missing: No such file or directory");
  EXPECT_TRUE(fd.error().Is(ENOENT));
  auto out = root->OpenFile("out_rel", O_RDONLY);
  ASSERT_FALSE(out);
  // The name shown is the link as the caller gave it, not the target it leads to.
  EXPECT_EQ(out.error().Text(), "open out_rel: name leads outside the directory");

  auto none = Root::Open((base_ / "nothing").string());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ENOENT));
}

}  // namespace
}  // namespace fs
