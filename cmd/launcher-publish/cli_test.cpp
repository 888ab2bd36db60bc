// The command itself: exit statuses, what it prints, and -quiet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "internal/fs/hash.h"
#include "internal/release/identity.h"
#include "tests/files.h"

namespace {

namespace stdfs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// `status` is the exit status, or -1 when the command did not exit by itself.
struct Outcome {
  int status;
  std::string out, err;
};

// Gives each test a fresh temporary folder with a two-file build and a tree path that does not
// exist yet, so that a test can tell whether a run made the tree.
class PublishCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    build_ = tmp_.Path() + "/build";
    tree_ = tmp_.Path() + "/tree";
    // The client is 10 bytes and world.pak 5; the byte counts and the index threshold in the tests
    // below follow from these lengths.
    testsupport::WriteFile(build_ + "/quarrowen-client", "#!/bin/sh\n");
    ::chmod((build_ + "/quarrowen-client").c_str(), 0755);
    testsupport::WriteFile(build_ + "/data/world.pak", "world");
  }
  // Arguments are single words without quoting needs (the paths here are mkdtemp's).
  Outcome Publisher(const std::string& args) {
    std::string out = tmp_.Path() + "/out", err = tmp_.Path() + "/err";
    // system() returns a wait status, not an exit code, so it is unpacked below. The shell's >
    // empties both files first, so a run's output does not mix with the last one's.
    int raw =
        std::system((std::string(PUBLISH_BINARY) + " " + args + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testsupport::ReadAll(out),
            testsupport::ReadAll(err)};
  }

  testsupport::TempDir tmp_;
  std::string build_, tree_;
};

TEST_F(PublishCommand, PublishesVerifiesAndAmends) {
  Outcome quiet = Publisher("-quiet -from " + build_ + " -to " + tree_ + " -version 1.0");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");

  // Only world.pak changes, to 7 bytes, so the second publication writes that one blob and reuses
  // the client's.
  testsupport::WriteFile(build_ + "/data/world.pak", "world 2");
  Outcome loud = Publisher("-from " + build_ + " -to " + tree_ + " -version 1.1");
  EXPECT_EQ(loud.status, 0) << loud.err;
  EXPECT_THAT(loud.out, EndsWith("published 1.1 for darwin-amd64: 2 files, 2 distinct blobs, 1 "
                                 "written (7 B), 1 reused\n"));

  // The carriage return and the blank line after the text must not reach the policy, which holds
  // the bare message. The same run withdraws 1.0, so only 1.1 remains supported.
  testsupport::WriteFile(tmp_.Path() + "/notes", "servers restart at 18:00\r\n\r\n");
  Outcome amend = Publisher("-to " + tree_ + " -messages " + tmp_.Path() + "/notes -withdraw 1.0");
  EXPECT_EQ(amend.status, 0) << amend.err;
  EXPECT_THAT(testsupport::ReadAll(tree_ + "/policy.json"),
              HasSubstr("\"supported\":{\"darwin-amd64\":[\"1.1\"]},\"messages\":[\"servers "
                        "restart at 18:00\"]"));

  Outcome good = Publisher("-verify -to " + tree_);
  EXPECT_EQ(good.status, 0);
  EXPECT_THAT(good.out, EndsWith(": no faults\n"));
  // The blob's name is the digest of its content, so hashing the text finds the file to remove.
  // The manifest of 1.1 still lists it, which makes the missing blob a fault and the exit status
  // 1.
  stdfs::remove(tree_ + "/blobs/" + fs::HashBytes("world 2"));
  Outcome bad = Publisher("-verify -to " + tree_);
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.out, HasSubstr(": missing (listed by manifests/"));
}

TEST_F(PublishCommand, RefusalsAndUsage) {
  // Leaves aux.txt as the one faulty path in the build. The name is refused in spite of its
  // extension.
  stdfs::remove(build_ + "/data/world.pak");
  testsupport::WriteFile(build_ + "/data/aux.txt", "x");
  Outcome refused = Publisher("-from " + build_ + " -to " + tree_ + " -version 1.0");
  EXPECT_EQ(refused.status, 1);
  // MatchesRegex covers the whole of stderr, so this also proves that the one problem is reported
  // once, on a single dated line, with nothing after it.
  EXPECT_THAT(refused.err, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} \"data/aux.txt\": a "
                                        "reserved device name \\(\"aux.txt\"\\)\n"));
  // The refusal comes before anything is written, so not even the tree's folder exists.
  EXPECT_FALSE(stdfs::exists(tree_));

  // Misuse of the options exits with 2, apart from the 1 of a build that was refused.
  for (const char* args :
       {"", "-from x -to y", "-verify -to y -prune", "-to y", "-to y -version 1"}) {
    EXPECT_EQ(Publisher(args).status, 2) << args;
  }
}

// -version alone prints the program's version; -h says what each mode does before the
// options; a mistake gets its one-line problem and a pointer to -h, not the whole listing.
TEST_F(PublishCommand, VersionHelpAndMisuse) {
  const std::string pointer = "run launcher-publish -h for the options\n";
  struct Case {
    std::string args;
    int status;
    std::string out, err;  // whole
  } cases[] = {
      {"-version", 0, std::string(release::kProgramVersion) + "\n", ""},
      {"--version", 0, std::string(release::kProgramVersion) + "\n", ""},
      {"-nope", 2, "", "flag provided but not defined: -nope\n" + pointer},
      {"-to " + tree_ + " -version", 2, "", "flag needs an argument: -version\n" + pointer},
      {"-to " + tree_, 2, "",
       "nothing to do: give -from, -messages, -withdraw, -keep, -sign-key, -prune, -verify or "
       "-gen-key\n" +
           pointer},
      {"-from " + build_ + " -to " + tree_, 2, "", "-from needs -version\n" + pointer},
      {"-verify -to " + tree_ + " -prune", 2, "", "-verify takes -to alone\n" + pointer},
      {"-to " + tree_ + " -cut-hints hints.txt", 2, "",
       "-version, -client-version, -exclude, -cut-hints and -chunk-min-size need -from\n" +
           pointer},
      {"-to " + tree_ + " -chunk-min-size 1MiB", 2, "",
       "-version, -client-version, -exclude, -cut-hints and -chunk-min-size need -from\n" +
           pointer},
      {"-from " + build_ + " -to " + tree_ + " -version 1.0 -chunk-min-size 16MB", 2, "",
       "-chunk-min-size: not a size; give bytes (16777216) or KiB, MiB or GiB (16MiB), at most 1 "
       "TiB, or off\n" +
           pointer},
  };
  // Whole streams are compared, so a mistake may print nothing on stdout and nothing beyond the
  // problem and the pointer on stderr.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = Publisher(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
  // Several rows name the tree; a mistake in the options must be found before the tree is made.
  EXPECT_FALSE(stdfs::exists(tree_));

  Outcome help = Publisher("-h");
  EXPECT_EQ(help.status, 0);
  for (const char* mode :
       {"publish a build folder", "change the tree's policy", "remove blobs and manifests",
        "check a tree or a live service", "plan an upload", "make a signing key",
        "print this program's version"}) {
    EXPECT_THAT(help.err, HasSubstr(mode));
  }
  // The modes come first, the full option listing after them.
  EXPECT_LT(help.err.find("publish a build folder"), help.err.find("\nOptions:\n"));
  EXPECT_THAT(help.err, HasSubstr("  -withdraw string\n"));
}

// Every file of the tree with its bytes and modification time: what "nothing written" means.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  // A tree that does not exist gives an empty map, so its absence can be compared like any other
  // state.
  if (!stdfs::exists(dir)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    std::string key = e.path().string();
    // Whatever is not a regular file is recorded by path alone; a folder that appears or goes
    // still changes the map.
    if (!e.is_regular_file()) {
      out[key] = "dir";
      continue;
    }
    // The time shows up a file rewritten with the bytes it already had, which its content alone
    // would hide.
    auto when = stdfs::last_write_time(e.path()).time_since_epoch().count();
    out[key] = testsupport::ReadAll(e.path()) + "@" + std::to_string(when);
  }
  return out;
}

// A publish lists what it changed against the target's previous release; -dry-run lists the
// same after judging and hashing, and leaves the tree (or its absence) exactly as it was.
TEST_F(PublishCommand, DryRunAndTheSummaryListWhatChanges) {
  // With no earlier release to compare, both files count as new: 10 + 5 = 15 bytes to write.
  Outcome fresh = Publisher("-dry-run -from " + build_ + " -to " + tree_ + " -version 1.0");
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_THAT(fresh.out, HasSubstr("added data/world.pak (5 B)\n"));
  EXPECT_THAT(fresh.out, HasSubstr("dry run: would publish 1.0 for darwin-amd64: 2 files, 2 "
                                   "distinct blobs, 2 to write (15 B), 0 reused; would write "
                                   "manifests/"));
  EXPECT_FALSE(stdfs::exists(tree_)) << "a dry run made the tree";

  ASSERT_EQ(Publisher("-from " + build_ + " -to " + tree_ + " -version 1.0").status, 0);
  // world.pak grows from 5 to 13 bytes and new.pak adds 3, hence 16 B new or changed; with the
  // untouched 10-byte client the release is 26 B in 3 files.
  testsupport::WriteFile(build_ + "/data/world.pak", "world, larger");
  testsupport::WriteFile(build_ + "/data/new.pak", "new");
  const auto before = Snapshot(tree_);

  // The rows share one tree, so their order matters: the row that publishes comes last, because
  // the ones before it are compared with the snapshot. Its change list repeats the dry run's,
  // which shows that the dry run foretold the real one.
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> out;  // lines present in order, ...
    std::string absent;            // ... and a text that must not be there
    bool writes;
  } cases[] = {
      {"-dry-run -from " + build_ + " -version 1.1",
       0,
       {"added data/new.pak (3 B)", "changed data/world.pak (5 B -> 13 B)",
        "against 1.0: 1 added, 1 changed, 0 removed (16 B new or changed, 0 B gone); the release "
        "is 26 B in 3 files",
        "dry run: would publish 1.1 for darwin-amd64: 3 files, 3 distinct blobs, 2 to write "
        "(16 B), 1 reused; would write manifests/"},
       "wrote ",
       false},
      // Refusals are judged as for a real publish.
      {"-dry-run -from " + build_ + " -version 1.1 -target nowhere", 1, {}, "dry run", false},
      {"-dry-run -to " + tree_, 2, {}, "dry run", false},
      {"-from " + build_ + " -version 1.1",
       0,
       {"added data/new.pak (3 B)", "changed data/world.pak (5 B -> 13 B)",
        "against 1.0: 1 added, 1 changed, 0 removed (16 B new or changed, 0 B gone); the release "
        "is 26 B in 3 files",
        "published 1.1 for darwin-amd64: 3 files, 3 distinct blobs, 2 written (16 B), 1 reused"},
       "dry run",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = Publisher("-to " + tree_ + " " + c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    // The search resumes after the last line found, which is what checks the order. A line not
    // found leaves `at` where it was, so the ones after it are still looked for.
    std::size_t at = 0;
    for (const auto& line : c.out) {
      auto found = o.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\nin:\n" << o.out;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_THAT(o.out, Not(HasSubstr(c.absent)));
    if (!c.writes) {
      EXPECT_EQ(Snapshot(tree_), before);
    }
  }
  // Shows that Snapshot does notice a publication; otherwise the equal snapshots above would prove
  // nothing.
  EXPECT_NE(Snapshot(tree_), before);
}

// -chunk-min-size reaches the publication: the 10-byte client gets an index and the 5-byte
// world does not; -verify then checks it.
TEST_F(PublishCommand, ChunkMinSizeChoosesTheIndexedBlobs) {
  // The threshold of 6 lies between the two files: 10 bytes reach it and 5 do not.
  Outcome o = Publisher("-from " + build_ + " -to " + tree_ + " -version 1.0 -chunk-min-size 6B");
  ASSERT_EQ(o.status, 0) << o.err;
  // So small a blob is a single chunk; without -cut-hints and an earlier release there are no
  // forced cuts and no prior versions.
  EXPECT_THAT(o.out, HasSubstr("\nindexed quarrowen-client: 1 chunk, 0 forced cuts, 0 prior "
                               "versions\n"));
  EXPECT_THAT(o.out, EndsWith(", 0 reused, 1 chunk index written\n"));
  EXPECT_TRUE(stdfs::exists(tree_ + "/blobs/" + fs::HashBytes("#!/bin/sh\n") + ".chunks"));
  EXPECT_FALSE(stdfs::exists(tree_ + "/blobs/" + fs::HashBytes("world") + ".chunks"));
  Outcome verified = Publisher("-verify -to " + tree_);
  EXPECT_EQ(verified.status, 0);
  EXPECT_THAT(verified.out, EndsWith(", 1 chunk index: no faults\n"));
}

// A file the command cannot read or write is named with the system's reason.
TEST_F(PublishCommand, FileProblemsSayWhy) {
  ASSERT_EQ(Publisher("-from " + build_ + " -to " + tree_ + " -version 1.0").status, 0);
  const std::string plan = tmp_.Path() + "/plan";
  // The plan folder exists but is empty, so the error must name the remote-files missing inside
  // it.
  stdfs::create_directories(plan);
  testsupport::WriteFile(tmp_.Path() + "/locked-notes", "hello");
  ::chmod((tmp_.Path() + "/locked-notes").c_str(), 0);
  const bool root = ::geteuid() == 0;  // root reads a file of mode 0 all the same
  struct Case {
    std::string args, err;
  } cases[] = {
      {"-messages " + tmp_.Path() + "/nonexist.txt",
       "cannot read messages file " + tmp_.Path() + "/nonexist.txt: No such file or directory\n"},
      {"-messages " + build_, "cannot read messages file " + build_ + ": Is a directory\n"},
      {"-upload-plan " + plan,
       "cannot read " + plan + "/remote-files: No such file or directory\n"},
      {"-messages " + tmp_.Path() + "/locked-notes",
       root ? ""
            : "cannot read messages file " + tmp_.Path() + "/locked-notes: Permission denied\n"},
  };
  for (const auto& c : cases) {
    // As root the locked file can be read, so its row has no error to expect and is passed over.
    if (c.err.empty()) continue;
    SCOPED_TRACE(c.args);
    Outcome o = Publisher("-to " + tree_ + " " + c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, EndsWith(c.err));
  }
}

// -gen-key writes a private key only its owner reads and prints the public key as policyKeys
// and -trust take it; a key made by openssl signs as well.
TEST_F(PublishCommand, GeneratedAndOpensslKeysSignAndVerify) {
  const std::string ours = tmp_.Path() + "/ours.pem", theirs = tmp_.Path() + "/theirs.pem";
  Outcome made = Publisher("-gen-key " + ours);
  ASSERT_EQ(made.status, 0) << made.err;
  // A public key of 32 bytes is 44 characters of base64, the last of them padding.
  EXPECT_THAT(made.out, MatchesRegex("[A-Za-z0-9+/]{43}=\n"));
  struct stat st {};
  ASSERT_EQ(::stat(ours.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Publisher("-gen-key " + ours).status, 1) << "an existing key is never replaced";
  ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -out " + theirs).c_str()), 0);

  std::string publicKey = made.out.substr(0, made.out.size() - 1);
  // Two different keys give two signatures; one by a trusted key is enough for -verify, which is
  // given only the first below.
  Outcome published = Publisher("-from " + build_ + " -to " + tree_ + " -version 1.0 -sign-key " +
                                ours + " -sign-key " + theirs + " -expires 24h");
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_THAT(published.out,
              HasSubstr("wrote policy.signed.json (serial 1, 2 signatures, expires "));
  EXPECT_EQ(Publisher("-verify -to " + tree_ + " -trust " + publicKey).status, 0);
  // This key is well formed but signed nothing here, so the tree is at fault and the status is 1;
  // text that is no key at all is a misuse and gives 2.
  Outcome other =
      Publisher("-verify -to " + tree_ + " -trust 0EqyMnQrtKs6E2i9RhXk5tAiSrcaAWuvhSCjMsl3hzc=");
  EXPECT_EQ(other.status, 1);
  EXPECT_THAT(other.out, HasSubstr("policy.signed.json: no signature by a trusted key"));
  EXPECT_EQ(Publisher("-verify -to " + tree_ + " -trust notakey").status, 2);

  // Once the tree holds a signed policy, publishing without a key is refused rather than done
  // beside it.
  Outcome unsigned_ = Publisher("-from " + build_ + " -to " + tree_ + " -version 1.1");
  EXPECT_EQ(unsigned_.status, 1);
  EXPECT_THAT(unsigned_.err, HasSubstr("policy.signed.json is in the tree"));
}

// -pubkey gives back what -gen-key printed, for openssl's keys too; -trust refuses a key under
// which anyone can forge; a signing key others may read is named on every use.
TEST_F(PublishCommand, PubkeyPrintsThePublicKeyAndWeakOrSharedKeysAreCalledOut) {
  const std::string ours = tmp_.Path() + "/ours.pem", theirs = tmp_.Path() + "/theirs.pem";
  Outcome made = Publisher("-gen-key " + ours);
  ASSERT_EQ(made.status, 0) << made.err;
  Outcome shown = Publisher("-pubkey " + ours);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, made.out);
  // The option takes its value after an equals sign as well as in the next argument.
  EXPECT_EQ(Publisher("-pubkey=" + ours).out, made.out);
  ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -out " + theirs).c_str()), 0);
  Outcome openssl = Publisher("-pubkey " + theirs);
  EXPECT_EQ(openssl.status, 0) << openssl.err;
  EXPECT_THAT(openssl.out, MatchesRegex("[A-Za-z0-9+/]{43}=\n"));
  EXPECT_NE(openssl.out, made.out);
  Outcome missing = Publisher("-pubkey " + tmp_.Path() + "/none.pem");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(Publisher("-pubkey " + ours + " -to " + tree_).status, 2);

  ASSERT_EQ(::chmod(ours.c_str(), 0644), 0);
  // The key is given twice on purpose: it signs once, so the policy has 1 signature. Its loose
  // mode only brings a warning, and the publication still succeeds.
  Outcome shared = Publisher("-from " + build_ + " -to " + tree_ + " -version 1.0 -sign-key " +
                             ours + " -sign-key " + ours);
  ASSERT_EQ(shared.status, 0) << shared.err;
  EXPECT_THAT(shared.err, HasSubstr("warning: -sign-key \"" + ours +
                                    "\": mode 0644 lets others use the private key; chmod 600 it"));
  EXPECT_THAT(shared.out, HasSubstr("wrote policy.signed.json (serial 1, 1 signature)"));

  for (const std::string weak : {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                                 "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}) {
    // Status 2 puts these keys with the mistakes in the options, not with the faults of a tree.
    Outcome refused = Publisher("-verify -to " + tree_ + " -trust " + weak);
    EXPECT_EQ(refused.status, 2) << weak;
    EXPECT_THAT(refused.err, HasSubstr("a key of small order"));
  }
}

// -channel through the command: recorded by the first signing, checked by -verify, and refused
// where nothing signs.
TEST_F(PublishCommand, ChannelIsSignedRecordedAndVerified) {
  const std::string key = tmp_.Path() + "/key.pem";
  ASSERT_EQ(Publisher("-gen-key " + key).status, 0);
  // This first signing writes the channel into the envelope, which the rows below rely on.
  Outcome published = Publisher("-from " + build_ + " -to " + tree_ +
                                " -version 1.0 -channel beta -sign-key " + key);
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_THAT(published.out,
              HasSubstr("wrote policy.signed.json (serial 1, 1 signature, channel beta)"));
  EXPECT_THAT(testsupport::ReadAll(tree_ + "/policy.signed.json"),
              HasSubstr("\"channel\":\"beta\""));

  // The rows run in order on the same tree. Signing again without -channel keeps beta and raises
  // the serial from 1 to 2; the last two rows are refused, one for want of a key and one for
  // naming another channel.
  struct Case {
    std::string args;
    int status;
    std::string out, err;  // parts of each
  } cases[] = {
      {"-verify -channel beta", 0, ": no faults\n", ""},
      {"-verify", 0, ": no faults\n", ""},
      {"-verify -channel live", 1, "policy.signed.json: signed for channel \"beta\", not \"live\"",
       ""},
      {"-sign-key " + key, 0, "(serial 2, 1 signature, channel beta)", ""},
      {"-channel beta", 1, "", "-channel needs -sign-key: only a signed policy names its channel"},
      {"-channel live -sign-key " + key, 1, "",
       "-channel \"live\": the tree is signed for channel \"beta\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome o = Publisher("-to " + tree_ + " " + c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_THAT(o.out, HasSubstr(c.out));
    EXPECT_THAT(o.err, HasSubstr(c.err));
  }
}

}  // namespace
