/*
 * Publishes a build into a release tree, amends the tree's policy without a new build, and prunes
 * the tree. Publishing and amending run in two passes: the request is first judged without the
 * lock, with refusals gathered in one Problems list, then the tree is locked and the policy is
 * loaded and judged again, since another run may have changed it. A publication then moves from
 * the scanned manifest to hashes, blobs, the manifest file and finally the policy, so whatever a
 * document names is in place before that document. Pruning comes last, by the policy in force at
 * that point.
 */
#include "cmd/launcher-publish/publish_release.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "cmd/launcher-publish/blob_store.h"
#include "cmd/launcher-publish/build_check.h"
#include "cmd/launcher-publish/channel.h"
#include "cmd/launcher-publish/chunk_index_file.h"
#include "cmd/launcher-publish/cut_hints.h"
#include "cmd/launcher-publish/encode.h"
#include "cmd/launcher-publish/policy_change.h"
#include "cmd/launcher-publish/prior_versions.h"
#include "cmd/launcher-publish/problems.h"
#include "cmd/launcher-publish/prune.h"
#include "cmd/launcher-publish/release_diff.h"
#include "cmd/launcher-publish/scan.h"
#include "cmd/launcher-publish/signing.h"
#include "cmd/launcher-publish/tree_policy.h"
#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/base/log.h"
#include "internal/base/quote.h"
#include "internal/fs/atomic_file.h"
#include "internal/fs/file_lock.h"
#include "internal/fs/hash.h"
#include "internal/fs/regular_file.h"
#include "internal/release/validate.h"

namespace publisher {
namespace {

using release::File;
using release::Manifest;
using release::Policy;
using release::Release;

// A target that no policy has an entry for. Comparing against it is how the code below decides to
// skip signing, channel, policy and diff work.
constexpr std::string_view kAndroidContent = "android-content";

// The separator depends on whether anything has been joined yet, so no items give an empty string
// and {"1.0", "2.0"} gives "1.0, 2.0".
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// The options on their own, before the build or the tree is looked at.
void CheckRequest(const PublishRequest& r, bool publishing, Problems& problems) {
  bool android = r.target == kAndroidContent;
  // Android content passes only while publishing. AmendPolicy calls with `publishing` false and so
  // refuses it, as there is no policy entry to amend.
  if (!release::ValidTarget(r.target) && !(android && publishing)) {
    problems.Add("-target " + base::QuoteShort(r.target) +
                 ": not a target; use one of darwin-amd64, darwin-arm64, linux-386, linux-amd64, "
                 "linux-arm, linux-arm64, windows-386, windows-amd64, windows-arm, windows-arm64" +
                 (publishing ? std::string(", or android-content") : std::string()));
  }
  if (publishing) {
    if (auto p = VersionProblem("-version", r.version); !p.empty()) problems.Add(p);
    // A missing client version is acceptable for an ordinary target, but a given one must be well
    // formed for either kind.
    if (!r.clientVersion.empty()) {
      if (auto p = VersionProblem("-client-version", r.clientVersion); !p.empty()) problems.Add(p);
    } else if (android) {
      problems.Add("-client-version: Android content must name the client build it is for");
    }
  }
  // 0 passes because it means that -keep was not given, which is also how the Android check below
  // reads it. Negative values and values above the limit are refused.
  if (r.keep < 0 || r.keep > static_cast<std::int64_t>(release::kMaxVersionsPerTarget)) {
    problems.Add("-keep " + std::to_string(r.keep) + ": keep from 1 to " +
                 std::to_string(release::kMaxVersionsPerTarget) + " versions");
  }
  if (android && (!r.withdraw.empty() || r.keep != 0 || r.messages || !r.signKeys.empty())) {
    problems.Add(
        "-withdraw, -keep, -messages and -sign-key concern the policy, which Android "
        "content is not part of");
  }
}

// The -cut-hints file, read and judged with the rest of the request.
CutHints Hints(const PublishRequest& r, const Manifest& manifest, Problems& problems) {
  if (r.cutHints.empty()) return {};
  // The set holds copies of the build's paths so that ReadCutHints can refuse a hint for a file
  // that is not in the build, such as "7 data/missing.pak".
  std::set<std::string, std::less<>> paths;
  for (const File& f : manifest.Files) paths.insert(f.Path.str());
  return ReadCutHints(r.cutHints, paths, problems);
}

// An empty `release` describes a change that publishes nothing and only withdraws, trims or sets
// messages.
PolicyChange ChangeOf(const PublishRequest& r, std::optional<Release> release) {
  return {r.target, std::move(release), r.withdraw, r.keep, r.messages, r.messagesFile};
}

// The tree's policy with the change applied, every way the change is not allowed added to
// `problems`. A tree without a policy starts from an empty one when `fresh` is allowed. A signed
// tree whose policy.json fell behind its envelope starts from the envelope's policy, and
// `behind` gets the envelope's serial. `before`, when given, gets the policy as it was.
base::Result<Policy> Amended(const PublishRequest& r, std::optional<Release> release, bool fresh,
                             const std::optional<Signer>& signer, Problems& problems,
                             Applied& applied, std::optional<std::int64_t>& behind,
                             std::optional<Policy>* before = nullptr) {
  // Two kinds of failure leave here: an error result ends the run at once, while entries in
  // `problems` let the judging go on so that they can be reported together.
  auto loaded = LoadTreePolicy(r.to, signer, problems);
  if (!loaded) return std::unexpected(loaded.error());
  if (!loaded->policy && !fresh) {
    return base::Fail("no policy.json in " + base::Quote(r.to) + "; publish a release first");
  }
  behind = loaded->behind;
  // Copies the loaded policy, so the change below leaves `loaded->policy` as it was for `before`.
  // On a tree without a policy, `before` becomes empty even though `policy` starts as an empty
  // document.
  Policy policy = loaded->policy.value_or(EmptyPolicy());
  if (before) *before = loaded->policy;
  // The policy is returned even when the change was refused. A caller must find `problems` empty
  // before it writes or relies on the result.
  applied = ApplyChange(policy, ChangeOf(r, std::move(release)), problems);
  return policy;
}

// A release entry to judge the policy change by before the manifest's digest is known.
Release Placeholder(const PublishRequest& r) {
  // 64 digits is the length of a SHA-256 in hex, so the entry has the same form as a real one and
  // its path and digest agree with each other.
  std::string zero(64, '0');
  return Release{r.clientVersion, r.version, "manifests/" + zero + ".json", zero};
}

// Reads through MeteredReader so that progress moves with the bytes. The size hashed must equal
// the size the scan recorded in `entry`: a file scanned at 1000 bytes that now yields 1200 fails
// here instead of giving a manifest whose size and digest disagree.
base::Result<std::string> HashFile(const std::string& path, const File& entry, Reporter& out) {
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) return base::FailWrap("open " + path, fd.error());
  base::FdReader file(fd->Get());
  MeteredReader in(file, out, entry.Path.view());
  auto h = fs::Hash(in);
  if (h.err) return base::FailWrap(path, *h.err);
  if (h.size != entry.Size) return base::Fail(path + ": changed while it was being published");
  return h.digest;
}

// Fills in the digest of each entry in place. It has to run before the manifest is encoded and
// before Contents, which groups files by digest. On failure the manifest is left partly filled and
// must not be used.
base::Status HashBuild(const std::string& from, Manifest& manifest, Reporter& out) {
  // The total is summed beforehand because the progress display is given its end at Begin. Begin
  // is matched by End on the failure path too.
  std::int64_t total = 0;
  for (const File& f : manifest.Files) total += f.Size;
  out.Begin("hashing", total);
  for (File& f : manifest.Files) {
    auto digest = HashFile(from + "/" + f.Path, f, out);
    if (!digest) {
      out.End();
      return std::unexpected(digest.error());
    }
    f.SHA256 = *digest;
  }
  out.End();
  return {};
}

// Counts for the closing line. `written` never exceeds `distinct`, and the difference is reported
// as reused. `indexes` is counted apart, since a blob that was already present can still get an
// index.
struct Stored {
  std::size_t distinct = 0, written = 0, indexes = 0;
  std::int64_t writtenBytes = 0;
};

// A distinct content of the release and the paths that hold it.
struct Content {
  // Points into the manifest's Files, as the paths do. The manifest must outlive this and its
  // Files must not be resized meanwhile.
  const File* file = nullptr;
  std::vector<std::string_view> paths;  // into the manifest's entries
};

// Groups the files by digest. If data/a.pak and data/b.pak hold the same bytes, they become one
// entry with two paths, whose `file` is whichever comes first in the manifest. Any of the files
// would serve as the source, as equal digests mean equal bytes and size.
std::map<std::string, Content> Contents(const Manifest& manifest) {
  std::map<std::string, Content> out;
  for (const File& f : manifest.Files) {
    Content& c = out[f.SHA256.str()];
    if (c.file == nullptr) c.file = &f;
    c.paths.push_back(f.Path.view());
  }
  return out;
}

// The contents that get a chunk index written: large enough, and without a sound one in the
// tree already (the same blob cuts into the same chunks).
std::set<std::string> ToIndex(const PublishRequest& r, const std::map<std::string, Content>& all) {
  std::set<std::string> out;
  // A threshold of zero or less turns chunk indexes off altogether.
  if (r.chunkMinSize <= 0) return out;
  for (const auto& [digest, c] : all) {
    // The threshold itself qualifies: with 262144, a file of 262144 bytes is considered and one of
    // 262143 is not.
    if (c.file->Size < r.chunkMinSize) continue;
    // An index that exists but is not sound for this digest and size is treated like a missing
    // one, so it is written again.
    if (!IndexSound(r.to + "/blobs/" + ChunkIndexName(digest), digest, c.file->Size)) {
      out.insert(digest);
    }
  }
  return out;
}

// The manifest the target publishes now, tree-relative, or nothing.
std::string CurrentRelease(const std::optional<Policy>& before, const std::string& target) {
  // No policy, a policy without releases and a target without an entry all give the empty string,
  // as on a first publication.
  if (!before || !before->Releases) return "";
  auto it = before->Releases->find(target);
  return it == before->Releases->end() ? "" : it->second.Manifest;
}

// Call this after StoreBlob: the chunk count in `index` starts at 0 and is only known once the
// blob has been read. A content held by several paths is named by its first one.
std::string IndexLine(const Content& c, const IndexRequest& index) {
  return "indexed " + std::string(c.paths.front()) + ": " + Count(index.chunks, "chunk") + ", " +
         Count(index.cuts.size(), "forced cut") + ", " +
         Count(index.priors.size(), "prior version");
}

// Stores each distinct content once and writes the chunk indexes that are due. `before` must be
// the policy from before this release was applied, because it names the version that comes first
// among the priors.
base::Result<Stored> StoreBlobs(const PublishRequest& r, const Manifest& manifest,
                                const CutHints& hints, const std::optional<Policy>& before,
                                Reporter& out) {
  const auto contents = Contents(manifest);
  const auto indexed = ToIndex(r, contents);
  std::optional<PriorVersions> priors;
  // Earlier releases are read only when some index is to be written. The paths of all those
  // contents are collected first, so one Load serves the whole loop.
  if (!indexed.empty()) {
    std::set<std::string, std::less<>> paths;
    for (const auto& digest : indexed) {
      const auto& held = contents.at(digest).paths;
      paths.insert(held.begin(), held.end());
    }
    auto loaded = PriorVersions::Load(r.to, CurrentRelease(before, r.target), paths);
    if (!loaded) return std::unexpected(loaded.error());
    priors = std::move(*loaded);
  }
  // Counts each distinct content once, so two identical files of 10 MB add 10 MB to the progress
  // total, not 20.
  std::int64_t total = 0;
  for (const auto& [digest, c] : contents) total += c.file->Size;
  Stored stored{contents.size(), 0, 0, 0};
  out.Begin("storing", total);
  for (const auto& [digest, c] : contents) {
    const File& f = *c.file;
    std::optional<IndexRequest> index;
    // A digest in `indexed` means the set is not empty, so `priors` was loaded above and may be
    // dereferenced. Cuts and priors are looked up by all paths of the content, since hints and
    // earlier versions belong to paths, not to digests.
    if (indexed.contains(digest)) {
      index = IndexRequest{CutsOf(hints, c.paths, static_cast<std::uint64_t>(f.Size)),
                           priors->For(c.paths, digest), 0};
    }
    // A null index pointer asks for the blob alone. Otherwise StoreBlob completes the request it
    // points to, which IndexLine reads afterwards.
    auto outcome = StoreBlob(r.to, r.from + "/" + f.Path, f, out, index ? &*index : nullptr);
    if (!outcome) {
      out.End();
      return std::unexpected(outcome.error());
    }
    // Only the blob's own outcome is counted here. A reused blob adds nothing to the written
    // figures but may still add an index below.
    if (*outcome == BlobOutcome::kWritten) {
      ++stored.written;
      stored.writtenBytes += f.Size;
    }
    if (index) {
      ++stored.indexes;
      out.Line(IndexLine(c, *index));
    }
  }
  out.End();
  return stored;
}

// Warnings go to the log rather than the reporter. The callers run this before they return any
// gathered problems, so warnings appear even when the request is refused.
void WarnAbout(const std::optional<Signer>& signer) {
  if (signer) {
    for (const auto& warning : signer->warnings) base::LogLine("warning: " + warning);
  }
}

// The envelope goes first: a launcher that checks signatures reads only the envelope, and one
// that does not reads only policy.json, so each sees the new policy once its own file is in
// place, and neither ever sees a policy naming content that is not there yet.
base::Status WritePolicy(const std::string& tree, const Policy& policy,
                         const std::optional<Signer>& signer, Reporter& out) {
  // An invalid policy is refused before either file is touched.
  RETURN_IF_ERROR(release::Validate(policy));
  // Encoded once, so the envelope signs exactly the bytes that policy.json receives.
  const std::string bytes = publisher::Encode(policy);
  if (signer) {
    auto envelope = WriteEnvelope(tree, bytes, *signer);
    if (!envelope) return std::unexpected(envelope.error());
    out.Line(
        std::string("wrote ") + kEnvelopeName + " (serial " + std::to_string(envelope->Serial) +
        ", " + Count(envelope->Signatures.size(), "signature") +
        (envelope->Expires.empty() ? "" : ", expires " + envelope->Expires) +
        (envelope->Channel == release::kDefaultChannel ? "" : ", channel " + envelope->Channel) +
        ")");
  }
  // If this write fails after the envelope was written, the tree is left with policy.json behind
  // the envelope. The next change picks that up through `behind` and starts from the envelope's
  // policy.
  RETURN_IF_ERROR(fs::AtomicFile(tree + "/policy.json", bytes, 0644));
  out.Line("wrote policy.json");
  return {};
}

// Lists only the versions that fell out through -keep. Versions named by -withdraw are not
// included.
void ReportDropped(const PublishRequest& r, const Applied& applied, Reporter& out) {
  if (!applied.dropped.empty()) {
    out.Line("withdrew " + Join(applied.dropped) + " from " + r.target + " (-keep " +
             std::to_string(r.keep) + ")");
  }
}

// What the release changes against the target's current one in `before`, as lines.
base::Status ReportDiff(const PublishRequest& r, const std::optional<Policy>& before,
                        const Manifest& manifest, Reporter& out) {
  // Stays empty when there is no policy, and the new manifest is then compared with nothing. The
  // old policy is used because the amended one already names the new release, whose manifest is
  // not in the tree yet.
  std::optional<Manifest> previous;
  if (before) {
    auto current = CurrentManifest(r.to, *before, r.target);
    if (!current) return std::unexpected(current.error());
    previous = std::move(*current);
  }
  for (const auto& line : DiffLines(DiffReleases(previous, manifest))) out.Line(line);
  return {};
}

// A publication judged and hashed but not carried out: what it would change, and nothing
// written, not even the tree's lock file.
base::Status DryRun(const PublishRequest& r, Manifest& manifest,
                    const std::optional<Policy>& before, bool signing, Reporter& out) {
  RETURN_IF_ERROR(HashBuild(r.from, manifest, out));
  RETURN_IF_ERROR(release::Validate(manifest));
  // Computed from the same encoding as in a real publication, so the manifest path printed is the
  // one a real run on the same build would write.
  const std::string digest = fs::HashBytes(publisher::Encode(manifest));
  if (r.target != kAndroidContent) RETURN_IF_ERROR(ReportDiff(r, before, manifest, out));
  const auto distinct = Contents(manifest);
  std::size_t toWrite = 0;
  std::int64_t toWriteBytes = 0;
  for (const auto& [blob, c] : distinct) {
    // A lookup error makes exists() return false, so the blob counts as one to write. That also
    // covers a tree that does not exist yet. A blob that is present counts as reused by its name
    // alone, without being read.
    std::error_code ignored;
    if (std::filesystem::exists(r.to + "/blobs/" + blob, ignored)) continue;
    ++toWrite;
    toWriteBytes += c.file->Size;
  }
  const std::size_t indexes = ToIndex(r, distinct).size();
  // Builds a list such as "1 chunk index, manifests/<digest>.json and policy.json". Android
  // content ends at the manifest, and a signed tree also names the envelope.
  std::string documents = indexes == 0 ? "" : CountIndexes(indexes) + ", ";
  documents += "manifests/" + digest + ".json";
  if (r.target != kAndroidContent) {
    documents += signing ? std::string(", ") + kEnvelopeName + " and policy.json"
                         : std::string(" and policy.json");
  }
  out.Line("dry run: would publish " + r.version + " for " + r.target + ": " +
           Count(manifest.Files.size(), "file") + ", " + Count(distinct.size(), "distinct blob") +
           ", " + std::to_string(toWrite) + " to write (" + FormatBytes(toWriteBytes) + "), " +
           std::to_string(distinct.size() - toWrite) + " reused; would write " + documents +
           "; nothing written");
  return {};
}

// The work that follows every locked change: stale temporaries at the start, the prune at the
// end.
base::Status PruneIfAsked(const PublishRequest& r, const Policy& policy, Reporter& out) {
  if (!r.prune) return {};
  return Prune(r.to, policy, r.grace, out);
}

}  // namespace

// Publishes the build at `from` into the tree at `to`. Nothing is written to the tree until every
// problem found in the first pass has been ruled out. After that each step relies on the one
// before it, so their order must be kept.
base::Status PublishRelease(const PublishRequest& r, Reporter& out) {
  const bool android = r.target == kAndroidContent;
  Problems problems;
  CheckRequest(r, true, problems);
  auto scan = ScanBuild(r.from, r.exclude, problems);
  if (!scan) return std::unexpected(scan.error());
  // Only the file list is moved out of `scan`; its skipped names and excluded count are still
  // reported below.
  Manifest manifest{r.clientVersion, 1, r.version, r.target, std::move(scan->files)};
  CheckBuild(manifest, problems);
  const CutHints hints = Hints(r, manifest, problems);
  auto signer =
      LoadSigner(r.signKeys, r.expires, r.serial, std::chrono::system_clock::now(), problems);
  if (!android) CheckSigning(r.to, signer, problems);
  WarnAbout(signer);
  if (!android) ChooseChannel(r.to, r.channel, signer, problems);
  // Judged on the policy as it stands now, without the lock, so that a refusal writes nothing,
  // not even the lock file; judged again under the lock once the digest is known.
  Applied applied;
  std::optional<std::int64_t> behind;
  std::optional<Policy> before;
  // An invalid target is already among the problems, so there is no policy entry to judge. For a
  // valid one, only `problems` and `before` matter from this call, as the policy it builds is
  // dropped.
  if (!android && release::ValidTarget(r.target)) {
    auto policy = Amended(r, Placeholder(r), true, signer, problems, applied, behind, &before);
    if (!policy) return std::unexpected(policy.error());
  }
  if (!problems.Empty()) return std::unexpected(problems.ToError());
  for (const auto& skipped : scan->skipped) out.Line("skipped " + skipped + " (platform litter)");
  if (scan->excluded > 0) {
    out.Line("skipped " + std::to_string(scan->excluded) + " files and folders matching -exclude");
  }
  // Returns before the lock is taken. The diff it prints therefore rests on `before` as read
  // without the lock.
  if (r.dryRun) return DryRun(r, manifest, before, signer.has_value(), out);

  auto lock = fs::Lock(r.to);
  if (!lock) return std::unexpected(lock.error());
  RETURN_IF_ERROR(RemoveStaleTemporaries(r.to, r.grace, out));
  // The digests must be known before the second Amended, because the release entry carries the
  // manifest's digest.
  RETURN_IF_ERROR(HashBuild(r.from, manifest, out));
  RETURN_IF_ERROR(release::Validate(manifest));
  const std::string manifestBytes = publisher::Encode(manifest);
  // The manifest is named by the hash of its own bytes, and those same bytes are written below.
  // Encoding it again or changing it in between could break the match between name and content.
  const std::string digest = fs::HashBytes(manifestBytes);
  const std::string manifestPath = "manifests/" + digest + ".json";

  std::optional<Policy> policy;
  if (!android) {
    Release release{r.clientVersion, r.version, manifestPath, digest};
    // Replaces `applied`, `behind` and `before` with what the tree says under the lock. `problems`
    // was empty on entry, so anything in it now arose since the first pass.
    auto amended = Amended(r, release, true, signer, problems, applied, behind, &before);
    if (!amended) return std::unexpected(amended.error());
    if (!problems.Empty()) return std::unexpected(problems.ToError());
    if (behind) out.Line(BehindNote(*behind));
    policy = std::move(*amended);
    RETURN_IF_ERROR(release::Validate(*policy));
    // Has to come before the prune, which may remove the manifest of the previous release that
    // this compares against.
    RETURN_IF_ERROR(ReportDiff(r, before, manifest, out));
  }

  // Blobs go before the manifest that lists them, and the manifest before the policy that names
  // it. A run that stops between these steps leaves unused files, not a document pointing at
  // missing content.
  auto stored = StoreBlobs(r, manifest, hints, before, out);
  if (!stored) return std::unexpected(stored.error());
  if (auto written = fs::AtomicFile(r.to + "/" + manifestPath, manifestBytes, 0644); !written) {
    return written;
  }
  out.Line("wrote " + manifestPath);
  if (policy) {
    // Before the policy lets go of it, so a prune can never see it old and unnamed.
    if (!applied.retired.empty()) {
      if (auto retired = Retire(r.to, applied.retired); !retired) return retired;
    }
    // The prune waits until the new policy is in place. Pruning by it any earlier could remove a
    // manifest that the policy on disk still names.
    RETURN_IF_ERROR(WritePolicy(r.to, *policy, signer, out));
    ReportDropped(r, applied, out);
    RETURN_IF_ERROR(PruneIfAsked(r, *policy, out));
  } else if (r.prune) {
    // Android content has no policy entry of its own; the tree's policies decide all the same.
    auto live = LivePolicies(r.to);
    if (!live) return std::unexpected(live.error());
    // With no policy to name anything, a prune would keep only Android content and what is within
    // its grace, so it is refused.
    if (live->empty())
      return base::Fail("no policy.json in " + base::Quote(r.to) + "; nothing to prune by");
    RETURN_IF_ERROR(Prune(r.to, *live, r.grace, out));
  }
  // Reused is derived: 5 distinct blobs with 2 written are reported as 3 reused.
  out.Line("published " + r.version + " for " + r.target + ": " +
           Count(manifest.Files.size(), "file") + ", " + Count(stored->distinct, "distinct blob") +
           ", " + std::to_string(stored->written) + " written (" +
           FormatBytes(stored->writtenBytes) + "), " +
           std::to_string(stored->distinct - stored->written) + " reused" +
           (stored->indexes == 0 ? "" : ", " + CountIndexes(stored->indexes) + " written"));
  // A failure to close the lock becomes the result of the run.
  return lock->Close();
}

// Changes the policy without a release, such as withdrawing versions, trimming to -keep or setting
// messages. Unlike a publication it needs an existing policy, so it passes `fresh` as false and
// fails on a tree that has none.
base::Status AmendPolicy(const PublishRequest& r, Reporter& out) {
  Problems problems;
  CheckRequest(r, false, problems);
  auto signer =
      LoadSigner(r.signKeys, r.expires, r.serial, std::chrono::system_clock::now(), problems);
  CheckSigning(r.to, signer, problems);
  WarnAbout(signer);
  ChooseChannel(r.to, r.channel, signer, problems);
  Applied applied;
  std::optional<std::int64_t> behind;
  if (release::ValidTarget(r.target)) {
    auto policy = Amended(r, std::nullopt, false, signer, problems, applied, behind);
    if (!policy) return std::unexpected(policy.error());
  }
  if (!problems.Empty()) return std::unexpected(problems.ToError());

  auto lock = fs::Lock(r.to);
  if (!lock) return std::unexpected(lock.error());
  RETURN_IF_ERROR(RemoveStaleTemporaries(r.to, r.grace, out));
  // Loads and applies the change afresh under the lock. Writing the policy judged above could undo
  // a change that another run made in between.
  auto policy = Amended(r, std::nullopt, false, signer, problems, applied, behind);
  if (!policy) return std::unexpected(policy.error());
  if (!problems.Empty()) return std::unexpected(problems.ToError());
  if (behind) out.Line(BehindNote(*behind));
  RETURN_IF_ERROR(WritePolicy(r.to, *policy, signer, out));
  if (r.messages) out.Line("messages: " + std::to_string(r.messages->size()));
  if (!r.withdraw.empty()) out.Line("withdrew " + Join(r.withdraw) + " from " + r.target);
  ReportDropped(r, applied, out);
  RETURN_IF_ERROR(PruneIfAsked(r, *policy, out));
  return lock->Close();
}

// Prunes by whatever policies the tree holds and uses only the tree path and the grace from the
// request. The first read, before the lock, turns away a tree without a policy before the lock
// file is touched.
base::Status PruneTree(const PublishRequest& r, Reporter& out) {
  auto live = LivePolicies(r.to);
  if (!live) return std::unexpected(live.error());
  if (live->empty())
    return base::Fail("no policy.json in " + base::Quote(r.to) + "; nothing to prune by");
  auto lock = fs::Lock(r.to);
  if (!lock) return std::unexpected(lock.error());
  RETURN_IF_ERROR(RemoveStaleTemporaries(r.to, r.grace, out));
  // Read again under the lock: a publish may have finished in between.
  live = LivePolicies(r.to);
  if (!live) return std::unexpected(live.error());
  if (live->empty())
    return base::Fail("no policy.json in " + base::Quote(r.to) + "; nothing to prune by");
  // More than one live policy means that the envelope and policy.json disagree. The prune then
  // keeps what either names, because launchers may be reading either.
  if (live->size() > 1) out.Line(DisagreeNote());
  RETURN_IF_ERROR(Prune(r.to, *live, r.grace, out));
  return lock->Close();
}

}  // namespace publisher
