#include "cmd/launcher-publish/upload_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "cmd/launcher-publish/encode.h"
#include "cmd/launcher-publish/signing.h"
#include "cmd/launcher-publish/tree_test_support.h"
#include "internal/fs/hash.h"

namespace publisher {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

class UploadPlanTest : public ::testing::Test, public TreeFixture {
 protected:
  void SetUp() override {
    served_ = Tree() + "/../served";
    stdfs::create_directories(served_ + "/manifests");
    Write("data/shared.pak", "shared by both releases");
    Write("data/level.pak", "level one");
    ASSERT_TRUE(Publish("1.0").has_value());
    first_ = CurrentManifest();
    // The remote serves the first release, and the tree goes on to the second.
    Serve("policy.json", testsupport::ReadAll(Tree() + "/policy.json"));
    Write("data/level.pak", "level two");
    ASSERT_TRUE(Publish("2.0").has_value());
  }
  void Serve(const std::string& name, const std::string& bytes) {
    testsupport::WriteFile(served_ + "/" + name, bytes);
  }
  // An envelope over `policy` with `serial` and no signatures: the plan reads serials only.
  static std::string EnvelopeText(std::int64_t serial, const std::string& policy) {
    release::Envelope e;
    e.Serial = serial;
    e.Policy = policy;
    return Encode(e);
  }
  base::Result<UploadPlan> Plan(std::vector<std::string> remoteFiles, bool force = false) {
    out_ = {};
    return PlanUpload(Tree(), {served_, std::move(remoteFiles)}, force, out_);
  }
  static std::string Blob(const std::string& content) { return "blobs/" + fs::HashBytes(content); }

  std::string served_, first_;
  LineCollector out_;
};

// Signed launchers keep the highest serial they saw: what the tree carries is measured against
// what the remote serves, before anything goes up.
TEST_F(UploadPlanTest, SerialsAgainstTheRemotesAreRefusedOrForced) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> tree, remote;
    bool refused;
    const char* reason;
  };
  const Case cases[] = {
      {"neither signed", std::nullopt, std::nullopt, false, ""},
      {"first signed upload", 1, std::nullopt, false, ""},
      {"next serial", 5, 4, false, ""},
      {"same serial again", 4, 4, false, ""},
      {"far ahead", 40, 4, false, ""},
      {"lower serial", 3, 4, true, "the tree's signed serial 3 is lower than the remote's 4"},
      {"unsigned over signed", std::nullopt, 4, true,
       "the remote serves policy.signed.json and the tree has none"},
  };
  const std::string policy = testsupport::ReadAll(Tree() + "/policy.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(Tree() + "/policy.signed.json");
    stdfs::remove(served_ + "/policy.signed.json");
    if (c.tree)
      testsupport::WriteFile(Tree() + "/policy.signed.json", EnvelopeText(*c.tree, policy));
    if (c.remote) Serve("policy.signed.json", EnvelopeText(*c.remote, policy));

    auto plan = Plan({});
    ASSERT_EQ(!plan.has_value(), c.refused) << (plan ? "" : plan.error().Text());
    if (c.refused) {
      EXPECT_THAT(plan.error().Text(), HasSubstr(c.reason));
      EXPECT_THAT(plan.error().Text(), HasSubstr("--force"));
      auto forced = Plan({}, true);
      ASSERT_TRUE(forced.has_value()) << forced.error().Text();
      EXPECT_THAT(out_.Lines(), Contains(AllOf(HasSubstr("warning: "), HasSubstr(c.reason))));
      plan = std::move(forced);
    } else {
      EXPECT_THAT(out_.Lines(), IsEmpty());
    }
    // The envelope goes up exactly when the tree has one, after the manifests, before the policy.
    std::vector<std::string> tail(plan->send.end() - (c.tree ? 2 : 1), plan->send.end());
    if (c.tree) {
      EXPECT_THAT(tail, ElementsAre("policy.signed.json", "policy.json"));
    } else {
      EXPECT_THAT(tail, ElementsAre("policy.json"));
    }
  }
}

// A remote envelope that does not read hides its serial: refused unless forced, and then
// nothing is removed, as what it names is unknown.
TEST_F(UploadPlanTest, UnreadableRemoteEnvelopeIsRefusedAndForcedRemovesNothing) {
  Serve("policy.signed.json", "{\"serial\": ");
  auto plan = Plan({Blob("stray")});
  ASSERT_FALSE(plan.has_value());
  EXPECT_THAT(plan.error().Text(), HasSubstr("serial is unknown"));
  testsupport::WriteFile(Tree() + "/policy.signed.json",
                         EnvelopeText(1, testsupport::ReadAll(Tree() + "/policy.json")));
  plan = Plan({Blob("stray")}, true);
  ASSERT_TRUE(plan.has_value()) << plan.error().Text();
  EXPECT_THAT(plan->remove, IsEmpty());
}

// Only what the tree's manifests list goes up, blobs first, then the manifests, then the
// policy: a note, a file in the wrong folder or a manifest under a name that is not its digest
// stays behind.
TEST_F(UploadPlanTest, SendsOnlyWhatTheTreesDocumentsName) {
  testsupport::WriteFile(Tree() + "/blobs/notes.txt", "a note");
  testsupport::WriteFile(Tree() + "/blobs/" + fs::HashBytes("litter"), "litter");
  testsupport::WriteFile(Tree() + "/manifests/" + fs::HashBytes("x") + ".json", "not it");
  testsupport::WriteFile(Tree() + "/readme.txt", "a studio's note");
  auto plan = Plan({});
  ASSERT_TRUE(plan.has_value()) << plan.error().Text();
  const std::string second = CurrentManifest();
  std::vector<std::string> blobs, manifests, documents;
  for (const auto& name : plan->send) {
    auto& to = name.starts_with("blobs/")       ? blobs
               : name.starts_with("manifests/") ? manifests
                                                : documents;
    // Nothing of a kind sent earlier follows a later kind.
    EXPECT_TRUE(&to == &documents || documents.empty()) << name;
    EXPECT_TRUE(&to != &blobs || manifests.empty()) << name;
    to.push_back(name);
  }
  EXPECT_THAT(blobs, UnorderedElementsAre(Blob("#!/bin/sh\n"), Blob("level one"), Blob("level two"),
                                          Blob("shared by both releases")));
  EXPECT_THAT(manifests, UnorderedElementsAre(first_, second));
  EXPECT_THAT(documents, ElementsAre("policy.json"));
}

// A chunk index goes up right after its blob, and only beside a blob that goes up. On the
// remote an index stays while its blob is kept, whether or not the tree has one, and goes with
// a blob that goes.
TEST_F(UploadPlanTest, IndexesGoAndStayWithTheirBlobs) {
  const std::string level = Blob("level two") + ".chunks";
  testsupport::WriteFile(Tree() + "/" + level, "an index: the plan goes by names");
  testsupport::WriteFile(Tree() + "/" + Blob("litter"), "litter");
  testsupport::WriteFile(Tree() + "/" + Blob("litter") + ".chunks", "litter's index");
  testsupport::WriteFile(Tree() + "/" + Blob("gone") + ".chunks", "an index without its blob");
  auto plan = Plan({Blob("level one"), Blob("level one") + ".chunks",
                    Blob("shared by both releases") + ".chunks", Blob("stray"),
                    Blob("stray") + ".chunks", "blobs/notes.chunks"});
  ASSERT_TRUE(plan.has_value()) << plan.error().Text();
  auto at = std::ranges::find(plan->send, level);
  ASSERT_NE(at, plan->send.end());
  EXPECT_EQ(*(at - 1), Blob("level two"));
  std::vector<std::string> indexes;
  for (const auto& name : plan->send) {
    if (name.ends_with(".chunks")) indexes.push_back(name);
  }
  EXPECT_THAT(indexes, ElementsAre(level));
  EXPECT_THAT(plan->remove,
              UnorderedElementsAre(Blob("stray"), Blob("stray") + ".chunks", "blobs/notes.chunks"));
}

// The tree has pruned the first release; the remote still holds it, with litter of its own. What
// the remote's current policy (or the policy inside an envelope left in place) names stays, with
// everything its manifest lists; the rest goes; and when a named manifest cannot be read at all,
// nothing goes.
TEST_F(UploadPlanTest, RemovesFromTheRemoteOnlyWhatNoServedPolicyNames) {
  const std::string firstPolicy = testsupport::ReadAll(served_ + "/policy.json");
  const std::string secondPolicy = testsupport::ReadAll(Tree() + "/policy.json");
  const std::string firstBytes = testsupport::ReadAll(Tree() + "/" + first_);
  stdfs::remove(Tree() + "/" + first_);
  stdfs::remove(Tree() + "/" + Blob("level one"));
  const std::string older = "manifests/" + fs::HashBytes("an older manifest") + ".json";
  const std::vector<std::string> remote{first_,
                                        older,
                                        Blob("level one"),
                                        Blob("shared by both releases"),
                                        Blob("stray"),
                                        "blobs/notes.txt",
                                        CurrentManifest()};
  const std::vector<std::string> litter{older, Blob("stray"), "blobs/notes.txt"};

  struct Case {
    const char* name;
    std::optional<std::string> servedPolicy, servedEnvelopePolicy;
    bool firstFetched;  // the remote's copy of the first manifest reached the plan
    std::vector<std::string> removed;
    bool treeSigned = false;
  };
  std::vector<std::string> allButCurrent = litter;
  allButCurrent.insert(allButCurrent.end(), {first_, Blob("level one")});
  const std::vector<Case> cases = {
      {"the remote serves the first release", firstPolicy, std::nullopt, true, litter},
      {"the first release is served, its manifest not fetched",
       firstPolicy,
       std::nullopt,
       false,
       {}},
      {"the remote serves the second release already", secondPolicy, std::nullopt, true,
       allButCurrent},
      {"a fresh remote", std::nullopt, std::nullopt, true, allButCurrent},
      {"an envelope over the first release stays behind", secondPolicy, firstPolicy, true, litter},
      {"a policy that does not read", std::string("{"), std::nullopt, true, {}},
      {"the remote's two documents disagree", secondPolicy, firstPolicy, true, litter, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(served_);
    stdfs::create_directories(served_ + "/manifests");
    if (c.servedPolicy) Serve("policy.json", *c.servedPolicy);
    if (c.servedEnvelopePolicy)
      Serve("policy.signed.json", EnvelopeText(7, *c.servedEnvelopePolicy));
    if (c.firstFetched) Serve(first_, firstBytes);
    stdfs::remove(Tree() + "/policy.signed.json");
    if (c.treeSigned) {
      testsupport::WriteFile(Tree() + "/policy.signed.json", EnvelopeText(9, secondPolicy));
    }
    auto plan = Plan(remote, c.servedEnvelopePolicy.has_value() && !c.treeSigned);
    ASSERT_TRUE(plan.has_value()) << plan.error().Text();
    EXPECT_THAT(plan->remove, UnorderedElementsAreArray(c.removed));
    if (c.removed.empty()) {
      EXPECT_THAT(out_.Lines(), Contains(HasSubstr("nothing is removed from the remote")));
    }
    EXPECT_THAT(plan->send, Not(Contains(first_)));
  }
}

}  // namespace
}  // namespace publisher
