/*
 * Pins down the release rules and the exact error text of each by taking a policy or manifest that
 * passes, altering it and comparing what Validate says. The Good and Android builders give a fresh
 * document per case, so no change leaks into the next one, and Message turns the outcome into one
 * string the tables can compare. Rows that break two rules at once fix the order in which rules
 * are judged, so reordering checks in Validate shows up here. Larger generated manifests cover the
 * count limit and long lists, and the last tests cover ValidManifest and the absence of an error
 * cause.
 */
#include "internal/release/validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace release {
namespace {

// 64 lower-case hex characters that start with digits, so the cases that put capitals at the front
// change the letter case without changing the length.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Held in 64 bits because the tests multiply it: 8 * kGiB is 8589934592, beyond a 32-bit int.
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// The manifest path repeats the digest because the rules tie the two together; a case that changes
// one must rebuild the other or it fails for the mismatch instead. ClientVersion stays empty,
// which a policy accepts.
Release GoodRelease() {
  Release r;
  r.Version = "1.2.0";
  r.Manifest = "manifests/" + kDigest + ".json";
  r.SHA256 = kDigest;
  return r;
}

Policy GoodPolicy() {
  Policy p;
  p.Schema = 1;
  // An absent map and an empty one are different inputs here, so the map has to be made present
  // before it is dereferenced below.
  p.Releases.emplace();
  (*p.Releases)["darwin-amd64"] = GoodRelease();
  p.Supported.emplace();
  (*p.Supported)["darwin-amd64"] = {"1.1.0", "1.2.0"};
  p.Messages = {"Welcome back"};
  return p;
}

// "valid" stands for success, so one expected string per row covers both outcomes.
std::string Message(const base::Status& s) { return s ? "valid" : s.error().Text(); }

// The ten targets a policy may use as keys. "android-content" is left out on purpose: manifests
// accept it, policies refuse it.
const char* const kTargets[] = {"darwin-amd64", "darwin-arm64", "linux-386",   "linux-amd64",
                                "linux-arm",    "linux-arm64",  "windows-386", "windows-amd64",
                                "windows-arm",  "windows-arm64"};

TEST(ValidatePolicy, Rules) {
  struct Case {
    const char* name;
    std::function<void(Policy&)> change;
    std::string want;
  } cases[] = {
      {"good", [](Policy&) {}, "valid"},
      {"empty maps, no messages",
       [](Policy& p) {
         // clear() empties the maps but leaves them present, unlike the reset() of the absent
         // cases, which is refused.
         p.Releases->clear();
         p.Supported->clear();
         p.Messages.clear();
       },
       "valid"},
      {"schema 2", [](Policy& p) { p.Schema = 2; }, "invalid policy"},
      {"schema 0", [](Policy& p) { p.Schema = 0; }, "invalid policy"},
      {"releases absent", [](Policy& p) { p.Releases.reset(); }, "invalid policy"},
      {"supported absent", [](Policy& p) { p.Supported.reset(); }, "invalid policy"},
      {"10 releases, 10 supported",
       [](Policy& p) {
         // GoodPolicy already holds "darwin-amd64", so this loop overwrites that entry and ends at
         // exactly ten keys in each map, the largest count allowed.
         for (auto t : kTargets) {
           (*p.Releases)[t] = GoodRelease();
           (*p.Supported)[t] = {"1.0"};
         }
       },
       "valid"},
      {"11 releases",
       [](Policy& p) {
         // Ten known targets plus "extra" make eleven. The key is unknown as well, yet the
         // expected text is the general one, so the count is judged before the keys.
         for (auto t : kTargets) (*p.Releases)[t] = GoodRelease();
         (*p.Releases)["extra"] = GoodRelease();
       },
       "invalid policy"},
      {"11 supported",
       [](Policy& p) {
         // Empty version lists are valid on their own, which leaves the eleventh key to cause the
         // failure.
         for (auto t : kTargets) (*p.Supported)[t] = {};
         (*p.Supported)["extra"] = {};
       },
       "invalid policy"},
      {"20 messages", [](Policy& p) { p.Messages.assign(20, "hi"); }, "valid"},
      {"21 messages", [](Policy& p) { p.Messages.assign(21, "hi"); }, "invalid policy"},
      {"message of 2000 bytes", [](Policy& p) { p.Messages = {std::string(2000, 'm')}; }, "valid"},
      {"message of 2001 bytes", [](Policy& p) { p.Messages = {std::string(2001, 'm')}; },
       "message too long"},
      {"1000 two-byte characters",
       [](Policy& p) {
         std::string m;
         // Each "ñ" takes two bytes in UTF-8, so 1000 of them fill the 2000-byte limit exactly.
         for (int i = 0; i < 1000; ++i) m += "ñ";
         p.Messages = {m};
       },
       "valid"},
      {"1001 two-byte characters",
       [](Policy& p) {
         std::string m;
         for (int i = 0; i < 1001; ++i) m += "ñ";
         // 1001 characters are 2002 bytes: within 2000 if characters were counted, over it in
         // bytes. The short message in front shows that later messages are checked too.
         p.Messages = {"short", m};
       },
       "message too long"},
      {"release under android-content",
       [](Policy& p) { (*p.Releases)["android-content"] = GoodRelease(); },
       "invalid release policy for android-content"},
      {"release under unknown target",
       [](Policy& p) { (*p.Releases)["Darwin-amd64"] = GoodRelease(); },
       "invalid release policy for Darwin-amd64"},
      {"upper-case digest repeated in manifest path",
       [](Policy& p) {
         auto& r = (*p.Releases)["darwin-amd64"];
         // Swaps the leading "012345" for six capitals, keeping 64 valid hex digits.
         r.SHA256 = "ABCDEF" + kDigest.substr(6);
         // The path is rebuilt from the new digest so that the two still agree and only the letter
         // case can be at fault.
         r.Manifest = "manifests/" + r.SHA256 + ".json";
       },
       "invalid release policy for darwin-amd64"},
      {"manifest without folder",
       [](Policy& p) { (*p.Releases)["darwin-amd64"].Manifest = kDigest + ".json"; },
       "invalid release policy for darwin-amd64"},
      {"manifest without ending",
       [](Policy& p) { (*p.Releases)["darwin-amd64"].Manifest = "manifests/" + kDigest; },
       "invalid release policy for darwin-amd64"},
      {"manifest of another digest",
       [](Policy& p) {
         (*p.Releases)["darwin-amd64"].Manifest = "manifests/" + std::string(64, 'a') + ".json";
       },
       "invalid release policy for darwin-amd64"},
      {"bad version", [](Policy& p) { (*p.Releases)["darwin-amd64"].Version = "-1"; },
       "invalid release policy for darwin-amd64"},
      {"client version with a blank",
       [](Policy& p) { (*p.Releases)["darwin-amd64"].ClientVersion = "7 beta"; },
       "invalid release policy for darwin-amd64"},
      {"good client version, bad version",
       [](Policy& p) {
         auto& r = (*p.Releases)["darwin-amd64"];
         // A good client version does not make up for the empty version set next.
         r.ClientVersion = "7";
         r.Version = "";
       },
       "invalid release policy for darwin-amd64"},
      {"client version set", [](Policy& p) { (*p.Releases)["darwin-amd64"].ClientVersion = "7"; },
       "valid"},
      {"supported under unknown target", [](Policy& p) { (*p.Supported)["android-content"] = {}; },
       "invalid supported versions"},
      {"100 versions",
       [](Policy& p) { (*p.Supported)["linux-arm"] = std::vector<std::string>(100, "1.0"); },
       "valid"},
      {"101 versions",
       [](Policy& p) { (*p.Supported)["linux-arm"] = std::vector<std::string>(101, "1.0"); },
       "invalid supported versions"},
      {"101 bad versions",  // the count is judged before the versions
       [](Policy& p) { (*p.Supported)["linux-arm"] = std::vector<std::string>(101, ""); },
       "invalid supported versions"},
      {"empty version",
       [](Policy& p) {
         (*p.Supported)["linux-arm"] = {"1.0", ""};
       },
       "invalid version"},
      {"empty list", [](Policy& p) { (*p.Supported)["linux-arm"] = {}; }, "valid"},
      {"release rule before supported rule",
       [](Policy& p) {
         (*p.Supported)["linux-arm"] = {""};
         (*p.Releases)["darwin-amd64"].Version = "";
       },
       "invalid release policy for darwin-amd64"},
      {"supported rule before message rule",
       [](Policy& p) {
         (*p.Supported)["linux-arm"] = {""};
         // This alone would give "message too long"; getting "invalid version" proves the
         // supported lists are judged first.
         p.Messages = {std::string(3000, 'm')};
       },
       "invalid version"},
  };
  for (auto& c : cases) {
    Policy p = GoodPolicy();
    c.change(p);
    EXPECT_EQ(Message(Validate(p)), c.want) << c.name;
  }
}

// All files share one digest, which is allowed: duplicates are judged by path. The small default
// size keeps the total far from the budget unless a case sets its own.
File GoodFile(std::string path, std::int64_t size = 10) {
  return File{.Path = path, .SHA256 = kDigest, .Size = size};
}

Manifest GoodManifest() {
  Manifest m;
  m.Schema = 1;
  m.Version = "1.2.0";
  m.Target = "darwin-amd64";
  // The cases address these by position: index 0 is the client, index 1 an ordinary data file
  // whose path appears in many expected errors.
  m.Files = {GoodFile("quarrowen-client"), GoodFile("data/world.pak")};
  m.Files[0].Executable = true;
  return m;
}

// Content for Android differs from the other targets in three ways: it must declare a client
// version, needs no client file, and may hold only non-executable resources.
Manifest AndroidManifest() {
  Manifest m;
  m.Schema = 1;
  m.ClientVersion = "7";
  m.Version = "1.2.0";
  m.Target = "android-content";
  m.Files = {GoodFile("visuals/trees/oak.glb"), GoodFile("market_items.json")};
  return m;
}

TEST(ValidateManifest, Rules) {
  struct Case {
    const char* name;
    // Builds a whole manifest rather than changing a given one, since the rows start from two
    // different bases.
    std::function<Manifest()> make;
    std::string want;
  } cases[] = {
      {"good", GoodManifest, "valid"},
      {"schema 2",
       [] {
         auto m = GoodManifest();
         m.Schema = 2;
         return m;
       },
       "invalid release manifest"},
      {"bad version",
       [] {
         auto m = GoodManifest();
         m.Version = "1.0\n";
         return m;
       },
       "invalid release manifest"},
      {"bad client version",
       [] {
         auto m = GoodManifest();
         m.ClientVersion = ".7";
         return m;
       },
       "invalid release manifest"},
      {"unknown target",
       [] {
         auto m = GoodManifest();
         m.Target = "darwin-AMD64";
         return m;
       },
       "invalid release manifest"},
      {"no files",
       [] {
         auto m = GoodManifest();
         m.Files.clear();
         return m;
       },
       "invalid release manifest"},
      {"bad path",
       [] {
         auto m = GoodManifest();
         m.Files[1].Path = "data/../x";
         return m;
       },
       "invalid release file \"data/../x\""},
      {"path quoted with escapes",
       [] {
         auto m = GoodManifest();
         // The path holds a quote, a backslash and a line feed. The raw string expected below
         // shows each one escaped, which keeps the error on a single line.
         m.Files[1].Path = "a\"b\\c\nd";
         return m;
       },
       R"(invalid release file "a\"b\\c\nd")"},
      {"protected path",
       [] {
         auto m = GoodManifest();
         m.Files[1].Path = "Settings.json";
         return m;
       },
       "invalid release file \"Settings.json\""},
      {"upper-case digest",
       [] {
         auto m = GoodManifest();
         m.Files[1].SHA256 = "A" + m.Files[1].SHA256.str().substr(1);
         return m;
       },
       "invalid release file \"data/world.pak\""},
      {"size of 8 GiB",
       [] {
         auto m = GoodManifest();
         // With the 10-byte client the total is just over 8 GiB, far below the 64 GiB budget, so
         // only the per-file limit is tested.
         m.Files[1].Size = 8 * kGiB;
         return m;
       },
       "valid"},
      {"size of 8 GiB + 1",
       [] {
         auto m = GoodManifest();
         m.Files[1].Size = 8 * kGiB + 1;
         return m;
       },
       "invalid release file \"data/world.pak\""},
      {"size 0",
       [] {
         auto m = GoodManifest();
         m.Files[1].Size = 0;
         return m;
       },
       "valid"},
      {"negative size",
       [] {
         auto m = GoodManifest();
         m.Files[1].Size = -1;
         return m;
       },
       "invalid release file \"data/world.pak\""},
      {"case-folded duplicate names the later entry",
       [] {
         auto m = GoodManifest();
         // Folds to "data/world.pak", the path at index 1. The error quotes the later entry as it
         // was written, not its folded form.
         m.Files.push_back(GoodFile("DATA/World.pak"));
         return m;
       },
       "invalid release file \"DATA/World.pak\""},
      {"duplicate by Unicode lower-casing",
       [] {
         auto m = GoodManifest();
         m.Files.push_back(GoodFile("mapas/ÑANDÚ.pak"));
         // Equal to the entry before only if Ñ and Ú are lowered too; folding ASCII letters alone
         // would let both through.
         m.Files.push_back(GoodFile("mapas/ñandú.pak"));
         return m;
       },
       "invalid release file \"mapas/ñandú.pak\""},
      {"file rules before duplicates: first failing entry wins",
       [] {
         auto m = GoodManifest();
         // The bad path sits at index 2 and the duplicate at index 3, so the earlier entry is the
         // one named.
         m.Files.push_back(GoodFile("bad//path"));
         m.Files.push_back(GoodFile("data/world.pak"));
         return m;
       },
       "invalid release file \"bad//path\""},
      {"file/directory conflict",
       [] {
         auto m = GoodManifest();
         m.Files.push_back(GoodFile("data"));
         return m;
       },
       "file/directory conflict"},
      {"deep file/directory conflict",
       [] {
         auto m = GoodManifest();
         m.Files.push_back(GoodFile("a/b/c/d"));
         // "a/b" is two levels above the file "a/b/c/d", so checking only the immediate parent
         // "a/b/c" would miss the conflict. The folder user also comes first in the list, so list
         // order must not matter.
         m.Files.push_back(GoodFile("a/b"));
         return m;
       },
       "file/directory conflict"},
      {"file/directory conflict in another case",
       [] {
         auto m = GoodManifest();
         m.Files.push_back(GoodFile("DATA/World.pak/inner"));
         return m;
       },
       "file/directory conflict"},
      {"common prefix is no conflict",
       [] {
         auto m = GoodManifest();
         m.Files.push_back(GoodFile("data2/x"));
         // "dat" and "data/world" are leading text of "data/world.pak" but not whole folders of
         // it. Conflicts go by complete path segments.
         m.Files.push_back(GoodFile("dat"));
         m.Files.push_back(GoodFile("data/world"));
         return m;
       },
       "valid"},
      {"total of 64 GiB",
       [] {
         auto m = GoodManifest();
         m.Files.clear();
         // Eight files of 8 GiB make exactly 64 GiB, each at its own limit; the client's size then
         // decides whether the total stays within budget.
         for (int i = 0; i < 8; ++i)
           m.Files.push_back(GoodFile("big" + std::to_string(i), 8 * kGiB));
         m.Files.push_back(GoodFile("quarrowen-client", 0));
         return m;
       },
       "valid"},
      {"total of 64 GiB + 1",
       [] {
         auto m = GoodManifest();
         m.Files.clear();
         for (int i = 0; i < 8; ++i)
           m.Files.push_back(GoodFile("big" + std::to_string(i), 8 * kGiB));
         m.Files.push_back(GoodFile("quarrowen-client", 1));
         return m;
       },
       "release exceeds size budget or lacks client"},
      {"no client",
       [] {
         auto m = GoodManifest();
         m.Files.erase(m.Files.begin());
         return m;
       },
       "release exceeds size budget or lacks client"},
      {"client not executable",
       [] {
         auto m = GoodManifest();
         m.Files[0].Executable = false;
         return m;
       },
       "valid"},
      {"client with capital Q",
       [] {
         auto m = GoodManifest();
         // The client name is compared exactly, although duplicates and conflicts ignore case.
         m.Files[0].Path = "Quarrowen-client";
         return m;
       },
       "release exceeds size budget or lacks client"},
      {"client inside a folder",
       [] {
         auto m = GoodManifest();
         m.Files[0].Path = "bin/quarrowen-client";
         return m;
       },
       "release exceeds size budget or lacks client"},
      {"windows without .exe",
       [] {
         auto m = GoodManifest();
         m.Target = "windows-amd64";
         return m;
       },
       "release exceeds size budget or lacks client"},
      {"windows with .exe",
       [] {
         auto m = GoodManifest();
         m.Target = "windows-amd64";
         m.Files[0].Path = "quarrowen-client.exe";
         return m;
       },
       "valid"},
      {"android: content only", AndroidManifest, "valid"},
      {"android: no client version",
       [] {
         auto m = AndroidManifest();
         m.ClientVersion.clear();
         // A wrong schema alone gives "invalid release manifest", so the expected text shows which
         // rule ran first.
         m.Schema = 5;  // the client version rule comes first
         return m;
       },
       "Android content must declare its client version"},
      {"android: bad client version",
       [] {
         auto m = AndroidManifest();
         m.ClientVersion = "7 ";
         return m;
       },
       "Android content must declare its client version"},
      {"android: executable file",
       [] {
         auto m = AndroidManifest();
         m.Files[1].Executable = true;
         return m;
       },
       "invalid Android resource \"market_items.json\""},
      {"android: not a resource",
       [] {
         auto m = AndroidManifest();
         m.Files.push_back(GoodFile("quarrowen-client"));
         return m;
       },
       "invalid Android resource \"quarrowen-client\""},
      {"android: path rule before resource rule",
       [] {
         auto m = AndroidManifest();
         // The folder is one that resources may use, but the hidden name breaks the general path
         // rule, whose error differs from the resource one.
         m.Files.push_back(GoodFile("visuals/.hidden.png"));
         return m;
       },
       "invalid release file \"visuals/.hidden.png\""},
  };
  for (auto& c : cases) EXPECT_EQ(Message(Validate(c.make())), c.want) << c.name;
}

// Builds a manifest of `n` distinct files (one of them the client) at depth three, the shape of
// a real release, so the duplicate set and the conflict walk see real work.
Manifest ManyFiles(std::size_t n) {
  Manifest m = GoodManifest();
  m.Files.clear();
  m.Files.reserve(n);
  m.Files.push_back(GoodFile("quarrowen-client"));
  // Starts at 1 because the client takes index 0. Entry i is then the file "f<i>", which lets
  // later tests predict a path from its index.
  for (std::size_t i = 1; i < n; ++i) {
    // The remainder spreads the files over the 97 folders d0 to d96: both 1 and 98 land in
    // "data/d1". The number in the file name keeps every path distinct.
    m.Files.push_back(GoodFile("data/d" + std::to_string(i % 97) + "/f" + std::to_string(i)));
  }
  return m;
}

TEST(ValidateManifest, FileCountLimit) {
  Manifest m = ManyFiles(200'000);
  EXPECT_EQ(Message(Validate(m)), "valid");
  // The limit is inclusive: 200,000 files pass and one more fails with the general error, not one
  // that names a file.
  m.Files.push_back(GoodFile("one/more"));
  EXPECT_EQ(Message(Validate(m)), "invalid release manifest");
}

TEST(ValidateManifest, ConflictFoundAmongManyFiles) {
  Manifest m = ManyFiles(50'000);
  m.Files.push_back(GoodFile("data/D13"));  // the folder of other entries, in another case
  EXPECT_EQ(Message(Validate(m)), "file/directory conflict");
}

// Entries are judged on several threads in a long list; the fault named is still the first in
// document order, whichever kind it is.
TEST(ValidateManifest, FirstFaultAmongManyFilesIsNamed) {
  struct Case {
    // Indexes of the entry given a bad path and of the one made a duplicate. Whichever is lower
    // must be reported, and the last row puts them at nearly opposite ends of the list.
    std::size_t bad, duplicate;
    std::string want;
  } cases[] = {
      {40'000, 10'000, "invalid release file \"data/d1/f1\""},
      {10'000, 40'000, "invalid release file \"data/../f10000\""},
      {49'999, 2, "invalid release file \"data/d1/f1\""},
  };
  for (const auto& c : cases) {
    Manifest m = ManyFiles(50'000);
    m.Files[c.bad].Path = "data/../f" + std::to_string(c.bad);
    // Index 1 keeps its path, so the fault belongs to the later copy. In the first row that is
    // 10,000, ahead of the bad path at 40,000.
    m.Files[c.duplicate].Path = m.Files[1].Path;  // a second "data/d1/f1"
    EXPECT_EQ(Message(Validate(m)), c.want) << c.bad << " " << c.duplicate;
  }
}

// Only a manifest that passes validation becomes a ValidManifest, unchanged.
TEST(ValidManifest, HoldsOnlyWhatValidates) {
  auto good = ValidManifest::Check(GoodManifest());
  ASSERT_TRUE(good) << good.error().Text();
  EXPECT_EQ(good->get().Files.size(), GoodManifest().Files.size());
  Manifest bad = GoodManifest();
  // Repeats the last entry, which makes the manifest fail as a duplicate.
  bad.Files.push_back(bad.Files.back());
  // Passes a copy, so `bad` is still whole when it is validated directly below for comparison.
  auto refused = ValidManifest::Check(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), Message(Validate(bad)));
}

TEST(Validate, ErrorsArePlainMessages) {
  Policy p = GoodPolicy();
  p.Schema = 3;
  auto s = Validate(p);
  ASSERT_FALSE(s);
  // A broken rule is a fault of the document itself, so the error carries only its text and wraps
  // no underlying error. The manifest half below expects the same.
  EXPECT_EQ(s.error().Cause(), nullptr);
  Manifest m = GoodManifest();
  m.Files[1].Size = -5;
  auto t = Validate(m);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Cause(), nullptr);
}

}  // namespace
}  // namespace release
