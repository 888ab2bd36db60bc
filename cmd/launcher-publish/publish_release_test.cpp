/*
 * Runs the publisher on real folders and compares the tree, the error text and the reported lines
 * with what is expected. The fixture makes a small build under a temporary folder and leaves the
 * tree absent, so a test's first publish creates it. Refusal tests take a snapshot of the tree
 * before the call and compare it afterwards. Other tests publish one or more times, often with a
 * changed request, and read back the policy, a manifest or the blobs. Loops over cases call Reset
 * themselves, because SetUp runs once per test and not once per case.
 */
#include "cmd/launcher-publish/publish_release.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "internal/base/io.h"
#include "internal/fs/file_lock.h"
#include "internal/release/decode.h"
#include "tests/files.h"
#include "tests/size_limit.h"

namespace publisher {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Everything under a folder, dot files included, down to the modification time, so that a
// refusal that touched anything shows.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // A missing folder and an empty one both give an empty map, so a caller that cares about the
  // difference has to test for the folder itself.
  std::map<std::string, std::string> out;
  if (!stdfs::exists(dir)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    // lstat describes a link itself and not its target, so a file replaced by a link shows as a
    // changed mode.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // Other kinds of entry get no content: a folder has none to read, and opening a FIFO could
    // block.
    std::string content = S_ISREG(st.st_mode) ? testsupport::ReadAll(e.path()) : "";
    // A file holding "world" with mode 0644 gives "world|33188|" followed by the time, 33188 being
    // octal 100644 in decimal. The time reveals a file rewritten with the same bytes.
    out[stdfs::relative(e.path(), dir).string()] = content + "|" + std::to_string(st.st_mode) +
                                                   "|" + std::to_string(st.st_mtim.tv_sec) + "." +
                                                   std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

// Owns a temporary folder with the build and the tree inside it. The helpers are public because
// the case tables hand the fixture to lambdas as a PublishTest&, and a derived test class cannot
// reach protected members through a reference to its base.
class PublishTest : public ::testing::Test {
 public:
  void SetUp() override {
    build_ = tmp_.Path() + "/build";
    tree_ = tmp_.Path() + "/tree";
    Reset();
  }
  // A fresh build of a client and one data file, and no tree.
  void Reset() {
    stdfs::remove_all(build_);
    stdfs::remove_all(tree_);
    Write("quarrowen-client", "#!/bin/sh\n", 0755);
    Write("data/world.pak", "world", 0644);
  }
  // chmod sets the exact mode whatever the umask is, and does so on an existing file too: writing
  // quarrowen-client again with 0644 takes away the execute bit that Reset gave it.
  void Write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    testsupport::WriteFile(build_ + "/" + path, content);
    ::chmod((build_ + "/" + path).c_str(), mode);
  }
  // The build folder, for the cases that spoil it.
  const std::string& Build() const { return build_; }
  // A request that is accepted as it stands, with no exclusions, keys, -keep bound or prune, so a
  // test changes just the fields it is about.
  PublishRequest Request(std::string version = "1.0") {
    PublishRequest r;
    r.from = build_;
    r.to = tree_;
    r.version = std::move(version);
    r.target = "darwin-amd64";
    return r;
  }
  // Drops the reported lines; a test that reads them calls PublishRelease with a collector of its
  // own.
  base::Status Publish(std::string version = "1.0") {
    LineCollector out;
    return PublishRelease(Request(std::move(version)), out);
  }
  // A failed decode is recorded without ending the test, since ASSERT macros need a function that
  // returns void.
  release::Policy ReadPolicy() {
    release::Policy policy;
    std::string bytes = testsupport::ReadAll(tree_ + "/policy.json");
    base::MemoryReader in(bytes);
    EXPECT_TRUE(release::Decode(in, release::kPolicyLimit, policy).has_value());
    return policy;
  }

 protected:
  testsupport::TempDir tmp_;
  std::string build_, tree_;
};

// Each refusal names the path or option and the rule, in the publisher's words, and leaves the
// tree exactly as it was: missing when there was none, untouched when a release was there.
TEST_F(PublishTest, RefusalsGiveTheReasonAndWriteNothing) {
  // `change` may spoil the build, the request or both, and `reason` is a part of the expected
  // error text.
  struct Case {
    std::string name;
    std::function<void(PublishTest&, PublishRequest&)> change;
    std::string reason;
  };
  // Captures by copy, because the returned lambda outlives the parameters of this call.
  auto add = [](std::string path, mode_t mode = 0644) {
    return [=](PublishTest& t, PublishRequest&) { t.Write(path, "x", mode); };
  };
  // Serves as a name to be quoted in the error; the file is not created, as the cases fill
  // r.messages directly.
  const std::string messages = tmp_.Path() + "/messages.txt";
  const Case cases[] = {
      {"protected", add("settings.json"), "\"settings.json\": a player file the launcher protects"},
      {"user data", add("dataClient/userdata/save.dat"),
       "\"dataClient/userdata/save.dat\": a player file the launcher protects"},
      {"hidden file", add("data/.hidden"), "\"data/.hidden\": a hidden name (\".hidden\")"},
      {"hidden folder", add(".git/config"),
       "\".git/\": a hidden name; leave the folder out of the build or skip it with -exclude "
       "\".git\""},
      {"device", add("data/aux.txt"), "\"data/aux.txt\": a reserved device name (\"aux.txt\")"},
      {"trailing dot", add("data/trailing."),
       "\"data/trailing.\": a trailing dot or blank (\"trailing.\")"},
      {"trailing blank", add("maps /a"), "\"maps /a\": a trailing dot or blank (\"maps \")"},
      {"letter case", add("Data/World.pak"),
       "\"data/world.pak\": a letter-case clash with \"Data/World.pak\""},
      {"file inside a file", add("Data"),
       "\"data/world.pak\": a file inside \"Data\", which is also a file"},
      {"symbolic link",
       [](PublishTest& t, PublishRequest&) {
         // The link leads to a plain file, so a scan that followed links would see nothing wrong
         // with it.
         stdfs::create_symlink("/etc/passwd", t.Build() + "/data/link");
       },
       "\"data/link\": a symbolic link; a release carries plain files only"},
      {"named pipe",
       [](PublishTest& t, PublishRequest&) { ::mkfifo((t.Build() + "/data/pipe").c_str(), 0644); },
       "\"data/pipe\": a named pipe; a release carries plain files only"},
      {"no client",
       [](PublishTest& t, PublishRequest&) { stdfs::remove(t.Build() + "/quarrowen-client"); },
       "no client at the top: the build needs \"quarrowen-client\" directly in the build folder"},
      {"client in a folder",
       [](PublishTest& t, PublishRequest&) {
         // The refusal for a missing client also says where a file of that name was found.
         stdfs::create_directory(t.Build() + "/bin");
         stdfs::rename(t.Build() + "/quarrowen-client", t.Build() + "/bin/quarrowen-client");
       },
       "(found \"bin/quarrowen-client\")"},
      {"client not executable", add("quarrowen-client", 0644),
       "\"quarrowen-client\": the client is not executable, so players could not start it; run "
       "chmod +x on it"},
      {"file over 8 GiB",
       [](PublishTest& t, PublishRequest&) {
         t.Write("data/huge.pak", "");
         // One byte past 8 GiB, which still prints as 8.00 GiB. The file is extended without
         // writing data, so it takes next to no space where the file system supports sparse files.
         stdfs::resize_file(t.Build() + "/data/huge.pak", (std::uintmax_t{8} << 30) + 1);
       },
       "\"data/huge.pak\": over the size limit of 8 GiB per file (8.00 GiB)"},
      {"release over 64 GiB",
       [](PublishTest& t, PublishRequest&) {
         // Nine files of exactly 8 GiB come to 72 GiB; the few bytes of the other two files vanish
         // in the rounding.
         for (int i = 0; i < 9; ++i) {
           std::string path = "data/part" + std::to_string(i) + ".pak";
           t.Write(path, "");
           stdfs::resize_file(t.Build() + "/" + path, std::uintmax_t{8} << 30);
         }
       },
       "the build is over the size limit of 64 GiB per release (72.0 GiB)"},
      {"version", [](PublishTest&, PublishRequest& r) { r.version = "1.0 beta"; },
       "-version \"1.0 beta\": a version text that is not allowed; use 1 to 64 ASCII letters, "
       "digits, \".\", \"_\" and \"-\", beginning with a letter or digit"},
      {"target", [](PublishTest&, PublishRequest& r) { r.target = "darwin"; },
       "-target \"darwin\": not a target; use one of darwin-amd64,"},
      {"withdraw the version published",
       [](PublishTest&, PublishRequest& r) { r.withdraw = {"1.1"}; },
       "-withdraw \"1.1\": the version being published; withdrawing it would stop every player"},
      {"withdraw an unknown version",
       [](PublishTest&, PublishRequest& r) { r.withdraw = {"9.9.9"}; },
       "-withdraw \"9.9.9\": not a supported version of darwin-amd64 (supported: "},
      {"too many messages",
       [&](PublishTest&, PublishRequest& r) {
         r.messages = std::vector<std::string>(25, "hello");
         r.messagesFile = messages;
       },
       "-messages \"" + messages + "\": 25 messages; a policy may carry at most 20"},
      {"message too long",
       [&](PublishTest&, PublishRequest& r) {
         // Messages are numbered from 1, so the second entry, one byte over the limit, is reported
         // as message 2.
         r.messages = std::vector<std::string>{"short", std::string(2001, 'm')};
         r.messagesFile = messages;
       },
       "message 2 has 2001 bytes; a message may have at most 2000"},
      {"keep out of range", [](PublishTest&, PublishRequest& r) { r.keep = 101; },
       "-keep 101: keep from 1 to 100 versions"},
      {"android content carries no executable",
       [](PublishTest& t, PublishRequest& r) {
         r.target = "android-content";
         r.clientVersion = "7";
         // With the data file and the client gone, the executable image is the one file left in
         // the build.
         stdfs::remove(t.Build() + "/data/world.pak");
         stdfs::remove(t.Build() + "/quarrowen-client");
         t.Write("visuals/a.png", "png", 0755);
       },
       "\"visuals/a.png\": an executable file, which Android content may not carry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs into no tree and then over a published 1.0. Reset has to come first, since
    // the previous round spoiled the build, and 1.0 is published before `change` spoils it again.
    for (bool existing : {false, true}) {
      Reset();
      if (existing) {
        ASSERT_TRUE(Publish("1.0").has_value());
      }
      auto before = Snapshot(tree_);
      // The case that withdraws "1.1" relies on this version text.
      PublishRequest r = Request("1.1");
      c.change(*this, r);
      LineCollector out;
      auto published = PublishRelease(r, out);
      ASSERT_FALSE(published.has_value()) << (existing ? "over a release" : "into no tree");
      // Matches a part of the text, because a refusal may list other problems around the expected
      // one.
      EXPECT_THAT(published.error().Text(), HasSubstr(c.reason));
      EXPECT_EQ(Snapshot(tree_), before) << "a refused publish must leave the tree alone";
      // Needed beside the snapshot, which is empty both for a missing tree and for an empty
      // folder.
      EXPECT_EQ(stdfs::exists(tree_), existing);
    }
  }
}

// A refusal quotes an over-long option value or path by its start, so that the message stays
// one readable line whatever was passed.
TEST_F(PublishTest, LongValuesAreQuotedByTheirStart) {
  // 1 << 20 is 1,048,576 bytes, while the whole message has to stay under 1,000.
  const std::string huge(1 << 20, 'v');
  std::string deep;  // 3,750 bytes: within what the system allows, far over a release's limit
  // Each folder name has 249 letters, within the 255 bytes that common file systems allow for one
  // name; it is the path as a whole that is too long.
  for (int i = 0; i < 15; ++i) deep += std::string(249, 'd') + "/";
  struct Case {
    std::string name;
    std::function<void(PublishTest&, PublishRequest&)> change;
    std::string start;
  } cases[] = {
      {"version", [&](PublishTest&, PublishRequest& r) { r.version = huge; }, "-version \"vvvv"},
      {"target", [&](PublishTest&, PublishRequest& r) { r.target = huge; }, "-target \"vvvv"},
      {"withdraw", [&](PublishTest&, PublishRequest& r) { r.withdraw = {huge}; },
       "-withdraw \"vvvv"},
      {"path", [&](PublishTest& t, PublishRequest&) { t.Write(deep + "f", "x"); }, "\"dddd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    PublishRequest r = Request("1.1");
    c.change(*this, r);
    LineCollector out;
    auto published = PublishRelease(r, out);
    ASSERT_FALSE(published.has_value());
    const std::string& text = published.error().Text();
    EXPECT_THAT(text, HasSubstr(c.start));
    // A shortened value ends with the closing quote, three dots and the colon that leads to the
    // reason.
    EXPECT_THAT(text, HasSubstr("\"...: "));
    // On failure this prints the first 200 bytes, not a text that may be a megabyte long.
    EXPECT_LT(text.size(), 1'000u) << text.substr(0, 200);
  }
}

// Every fault of a build is found in one run; twenty are listed and the rest counted.
TEST_F(PublishTest, ListsTwentyProblemsAndCountsTheRest) {
  // The names "x0." to "x22." all end in a dot and are spread over ten folders, con0 to con9. That
  // makes 23 faults, and the missing client is the 24th.
  for (int i = 0; i < 23; ++i)
    Write("data/con" + std::to_string(i % 10) + "/x" + std::to_string(i) + ".", "x");
  stdfs::remove(build_ + "/quarrowen-client");
  auto published = Publish();
  ASSERT_FALSE(published.has_value());
  const std::string& text = published.error().Text();
  EXPECT_THAT(text, StartsWith("24 problems; nothing was written:\n  "));
  EXPECT_THAT(text, ::testing::EndsWith("\n  and 4 more"));
  // One line break after the heading, 19 between the 20 listed problems and one before the closing
  // line make 21.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
  EXPECT_FALSE(stdfs::exists(tree_));
}

TEST_F(PublishTest, SecondPublisherOnTheSameTreeGetsTheLockMessage) {
  auto held = fs::Lock(tree_);
  ASSERT_TRUE(held.has_value());
  auto published = Publish();
  ASSERT_FALSE(published.has_value());
  EXPECT_THAT(published.error().Text(),
              StartsWith("another game, launcher or publisher is using this directory: "));
  EXPECT_FALSE(stdfs::exists(tree_ + "/policy.json"));
}

// Nothing outside the tree is created through a link planted at the lock file's name.
TEST_F(PublishTest, ALinkAtTheLockFileIsRefusedAndNothingIsMadeOutside) {
  stdfs::create_directories(tree_);
  const std::string outside = tmp_.Path() + "/outside";
  // The link dangles, so opening the lock file for creation through it would make a file at
  // `outside`.
  stdfs::create_symlink(outside, tree_ + "/.temberyl.lock");
  auto published = Publish();
  ASSERT_FALSE(published.has_value());
  EXPECT_THAT(published.error().Text(),
              StartsWith("another game, launcher or publisher is using this directory: "));
  // symlink_status does not follow links, so even a dangling link at that name would count as
  // something made there.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(outside)));
  EXPECT_FALSE(stdfs::exists(tree_ + "/policy.json"));
}

// A FIFO planted at the policy stops the publication at once with its name, instead of waiting
// on it while the tree is locked.
TEST_F(PublishTest, AFifoAtThePolicyIsRefusedNotWaitedOn) {
  // Creates the tree and a valid policy, whose name the FIFO then takes.
  ASSERT_TRUE(Publish("1.0").has_value());
  const std::string fifo = tree_ + "/policy.json";
  ASSERT_TRUE(testsupport::PlantFifo(fifo));
  // A default status means success, so the ASSERT_FALSE below also fails if the publish never
  // delivers a result.
  base::Status published;
  EXPECT_TRUE(testsupport::ReturnsWithin(std::chrono::seconds(5), fifo,
                                         [&] { published = Publish("1.1"); }));
  ASSERT_FALSE(published.has_value());
  // Compares the whole text: a policy that cannot be loaded comes back by itself, with no list of
  // problems around it.
  EXPECT_EQ(published.error().Text(), "open " + fifo + ": not a regular file");
}

// A tree that runs out of room (here a file-size limit, as on a full disk) is named, not the
// build's file that was being copied.
TEST_F(PublishTest, AFullTreeIsNamedInTheError) {
  // 64 KiB against a limit of 16 KiB: the client and world.pak, 10 and 5 bytes long, fit under it,
  // and this file does not.
  Write("data/big.pak", std::string(64 * 1024, 'b'));
  std::string err = testsupport::ErrorUnderSizeLimit(16 * 1024, [&] { return Publish(); });
  EXPECT_THAT(err, StartsWith("write " + tree_ + "/blobs/"));
  // This is the system's text for EFBIG, the error of a write that passes the file-size limit.
  EXPECT_THAT(err, ::testing::EndsWith(": File too large"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr(build_)));
}

// Whether a blob can be reused has to depend on its content. The second publish has the same build
// and so needs the same blob, and it would keep the damaged file if it looked at the name or size
// alone.
TEST_F(PublishTest, DamagedBlobIsRewritten) {
  ASSERT_TRUE(Publish().has_value());
  std::string blob;
  for (const auto& e : stdfs::directory_iterator(tree_ + "/blobs")) {
    // The 5 bytes of "world" tell its blob from that of the client script, which has 10.
    if (stdfs::file_size(e.path()) == 5) blob = e.path();
  }
  ASSERT_FALSE(blob.empty());
  // Keeps the length of "world", so a comparison of sizes would miss the damage.
  testsupport::WriteFile(blob, "WORLD");
  ASSERT_TRUE(Publish("1.1").has_value());
  EXPECT_EQ(testsupport::ReadAll(blob), "world");
}

// Platform litter is skipped with a note each, -exclude patterns leave out more, and neither
// reaches the manifest.
TEST_F(PublishTest, LitterAndExcludedPathsStayOut) {
  // This name is hidden as well, but as litter it is skipped with a note, where a name like
  // data/.hidden is a refusal.
  Write(".DS_Store", "mac");
  Write("data/Thumbs.db", "windows");
  Write("data/desktop.ini", "windows");
  // The folder is skipped whole and gives one note, with none for the file inside it.
  Write("__MACOSX/data/._world.pak", "mac");
  Write("bin/client.pdb", "symbols");
  Write("client.pdb", "symbols");
  Write("logs/today/run.log", "log");
  Write("data/keep.log", "kept: the pattern names the logs folder only");
  PublishRequest r = Request();
  // The first pattern matches client.pdb at the top as well as bin/client.pdb, and the whole logs
  // branch counts once, which gives the 3 in the note.
  r.exclude = {"**/*.pdb", "logs/**"};
  LineCollector out;
  ASSERT_TRUE(PublishRelease(r, out).has_value());
  EXPECT_THAT(out.Lines(), ::testing::IsSupersetOf({
                               "skipped .DS_Store (platform litter)",
                               "skipped __MACOSX/ (platform litter)",
                               "skipped data/Thumbs.db (platform litter)",
                               "skipped data/desktop.ini (platform litter)",
                               "skipped 3 files and folders matching -exclude",
                           }));
  // Finds the manifest through the policy, since its file name is a digest the test does not know
  // beforehand.
  std::string manifest =
      testsupport::ReadAll(tree_ + "/" + ReadPolicy().Releases->at("darwin-amd64").Manifest);
  release::Manifest m;
  base::MemoryReader in(manifest);
  ASSERT_TRUE(release::Decode(in, release::kManifestLimit, m).has_value());
  std::vector<std::string> paths;
  for (const auto& f : m.Files) paths.push_back(f.Path.str());
  // ElementsAre also checks the order: the manifest lists its files sorted by path.
  EXPECT_THAT(paths, ElementsAre("data/keep.log", "data/world.pak", "quarrowen-client"));
  // The tree was new and the three contents differ, so all three blobs are written and none is
  // reused.
  EXPECT_THAT(out.Lines().back(),
              StartsWith("published 1.0 for darwin-amd64: 3 files, 3 distinct blobs, 3 written ("));
}

// Nightly builds: 150 publications with -keep 50 all succeed and leave the last 50, in order of
// publication. Without the bound, the 101st is refused with the way out named.
TEST_F(PublishTest, KeepBoundsTheSupportedVersions) {
  std::vector<std::string> published;
  for (int i = 1; i <= 150; ++i) {
    std::string version = "nightly." + std::to_string(i);
    // New content for each version gives every publish a blob and a manifest of its own.
    Write("data/world.pak", version);
    PublishRequest r = Request(version);
    r.keep = 50;
    LineCollector out;
    ASSERT_TRUE(PublishRelease(r, out).has_value()) << version;
    // The 51st publish is the first to pass the bound of 50, and the oldest version leaves the
    // list.
    if (i == 51) {
      EXPECT_THAT(out.Lines(),
                  ::testing::Contains("withdrew nightly.1 from darwin-amd64 (-keep 50)"));
    }
    published.push_back(version);
  }
  // These are nightly.101 to nightly.150, compared in order.
  std::vector<std::string> last50(published.end() - 50, published.end());
  EXPECT_EQ(ReadPolicy().Supported->at("darwin-amd64"), last50);

  // Removes the tree as well, so the list of versions starts again from none.
  Reset();
  // One hundred versions fill the list exactly. Request leaves `keep` at 0, so nothing is dropped
  // to make room for the next one.
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(Publish("v" + std::to_string(i)).has_value());
  auto refused = Publish("v101");
  ASSERT_FALSE(refused.has_value());
  // A lone problem comes back as its bare text, without the count that heads a longer list.
  EXPECT_EQ(refused.error().Text(),
            "darwin-amd64 would list 101 supported versions; a policy may list at most 100: "
            "withdraw old ones with -withdraw, or keep the newest with -keep N");
}

// Republishing a version makes it the newest, so -keep never drops the version a target
// publishes.
TEST_F(PublishTest, RepublishedVersionMovesToTheEnd) {
  // Two publishes make the list 1.0, 1.1. Publishing 1.0 again turns it into 1.1, 1.0, and the
  // bound of 1 then drops 1.1. Had 1.0 kept its old place, the bound would have dropped the
  // version being published.
  ASSERT_TRUE(Publish("1.0").has_value());
  ASSERT_TRUE(Publish("1.1").has_value());
  Write("data/world.pak", "hotfix");
  PublishRequest r = Request("1.0");
  r.keep = 1;
  LineCollector out;
  ASSERT_TRUE(PublishRelease(r, out).has_value());
  EXPECT_THAT(ReadPolicy().Supported->at("darwin-amd64"), ElementsAre("1.0"));
}

// Messages and withdrawals change the policy alone: no build, nothing hashed, the manifests
// and blobs untouched; the published version cannot be withdrawn that way either.
TEST_F(PublishTest, PolicyOnlyAmendments) {
  ASSERT_TRUE(Publish("1.0").has_value());
  ASSERT_TRUE(Publish("1.1").has_value());
  auto before = Snapshot(tree_ + "/blobs");
  auto manifests = Snapshot(tree_ + "/manifests");
  // With the build gone, an amendment that tried to read it would fail.
  stdfs::remove_all(build_);

  // The empty version is accepted, because version texts are judged for a publish and not for an
  // amendment.
  PublishRequest r = Request("");
  r.from.clear();
  r.withdraw = {"1.0"};
  r.messages = std::vector<std::string>{"maintenance at 18:00"};
  LineCollector out;
  ASSERT_TRUE(AmendPolicy(r, out).has_value());
  auto policy = ReadPolicy();
  EXPECT_THAT(policy.Supported->at("darwin-amd64"), ElementsAre("1.1"));
  EXPECT_THAT(policy.Messages, ElementsAre("maintenance at 18:00"));
  // Withdrawing the older version leaves the published entry as it was.
  EXPECT_EQ(policy.Releases->at("darwin-amd64").Version, "1.1");
  EXPECT_EQ(Snapshot(tree_ + "/blobs"), before);
  EXPECT_EQ(Snapshot(tree_ + "/manifests"), manifests);

  // Taken after the first amendment, so the refused one is compared with the tree as already
  // amended.
  auto snapshot = Snapshot(tree_);
  // The request still carries its messages; one withdrawal that is not allowed refuses the whole
  // change.
  r.withdraw = {"1.1"};
  auto refused = AmendPolicy(r, out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            "-withdraw \"1.1\": the version darwin-amd64 currently publishes; withdrawing it "
            "would stop every player; publish a newer release first");
  EXPECT_EQ(Snapshot(tree_), snapshot);

  // Without a withdrawal in the request, the absent policy is what is left to refuse. An amendment
  // never starts a tree, unlike a publish.
  PublishRequest empty = r;
  empty.to = tmp_.Path() + "/nothing";
  empty.withdraw.clear();
  auto none = AmendPolicy(empty, out);
  ASSERT_FALSE(none.has_value());
  EXPECT_THAT(none.error().Text(), HasSubstr("publish a release first"));
}

}  // namespace
}  // namespace publisher
