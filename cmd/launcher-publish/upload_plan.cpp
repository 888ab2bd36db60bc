#include "cmd/launcher-publish/upload_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "cmd/launcher-publish/chunk_index_file.h"
#include "cmd/launcher-publish/read_text.h"
#include "cmd/launcher-publish/signing.h"
#include "cmd/launcher-publish/tree_files.h"
#include "internal/base/io.h"
#include "internal/fs/atomic_file.h"
#include "internal/fs/hash.h"
#include "internal/fs/regular_file.h"
#include "internal/release/decode.h"
#include "internal/release/validate.h"

namespace publisher {
namespace {

constexpr std::string_view kPolicyName = "policy.json";

// The file's bytes, at most `limit` + 1 of them (decoding refuses a longer text), nothing when it
// does not exist, or why it cannot be read.
base::Result<std::optional<std::string>> ReadIfThere(const std::string& path, std::int64_t limit) {
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) {
    if (fd.error().Is(ENOENT)) return std::nullopt;
    return base::FailWrap(path, fd.error());
  }
  base::FdReader in(fd->Get());
  std::string bytes;
  char buffer[65536];
  while (static_cast<std::int64_t>(bytes.size()) <= limit) {
    auto n = in.Read(buffer);
    if (!n) return base::FailWrap(path, n.error());
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  return std::optional<std::string>(std::move(bytes));
}

base::Result<release::Policy> DecodePolicy(const std::string& bytes, const std::string& where) {
  release::Policy policy;
  base::MemoryReader in(bytes);
  if (auto decoded = release::Decode(in, release::kPolicyLimit, policy); !decoded) {
    return base::FailWrap(where, decoded.error());
  }
  if (auto valid = release::Validate(policy); !valid) return base::FailWrap(where, valid.error());
  return policy;
}

// The blob digests a manifest lists, when the file at `path` is a manifest named by the digest
// `name` carries (manifests/<sha256>.json); nothing for any other file.
std::optional<std::vector<std::string>> ManifestBlobs(const std::string& path,
                                                      std::string_view name) {
  if (!name.ends_with(".json") || !release::DigestOK(name.substr(0, name.size() - 5))) {
    return std::nullopt;
  }
  auto bytes = ReadIfThere(path, release::kManifestLimit);
  if (!bytes || !*bytes || fs::HashBytes(**bytes) != name.substr(0, name.size() - 5)) {
    return std::nullopt;
  }
  release::Manifest manifest;
  base::MemoryReader in(**bytes);
  if (!release::Decode(in, release::kManifestLimit, manifest) || !release::Validate(manifest)) {
    return std::nullopt;
  }
  std::vector<std::string> blobs;
  for (const auto& f : manifest.Files) blobs.push_back(f.SHA256.str());
  return blobs;
}

bool PlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The tree's side: what it sends, with the manifests its policy names checked to be among them.
base::Status PlanSend(const std::string& tree, const release::Policy& policy, bool signedTree,
                      UploadPlan& plan) {
  auto files = RegularFiles(tree + "/manifests");
  if (!files) return std::unexpected(files.error());
  std::set<std::string> blobs, manifests;
  for (const TreeFile& file : *files) {
    const std::string& name = file.name;
    auto listed = ManifestBlobs(tree + "/manifests/" + name, name);
    if (!listed) continue;
    manifests.insert("manifests/" + name);
    blobs.insert(listed->begin(), listed->end());
  }
  for (const auto& [target, release] : *policy.Releases) {
    if (!manifests.contains(release.Manifest)) {
      return base::Fail(release.Manifest + ", which the tree's policy names for " + target +
                        ", is missing or not sound; run -verify");
    }
  }
  for (const auto& digest : blobs) {
    // A blob only a manifest kept for its grace lists may be gone; the verified policy's are not.
    if (!PlainFile(tree + "/blobs/" + digest)) continue;
    plan.send.push_back("blobs/" + digest);
    // Its chunk index goes with it, when it has one.
    std::string index = "blobs/" + ChunkIndexName(digest);
    if (PlainFile(tree + "/" + index)) plan.send.push_back(std::move(index));
  }
  plan.send.insert(plan.send.end(), manifests.begin(), manifests.end());
  if (signedTree) plan.send.emplace_back(kEnvelopeName);
  plan.send.emplace_back(kPolicyName);
  return {};
}

// Adds to `kept` every manifest `policy` names and the blobs it lists, read from the tree or the
// copies of the remote's. False when one of them reads from neither.
bool KeepNamed(const std::string& tree, const std::string& served, const release::Policy& policy,
               std::set<std::string>& kept, Reporter& out) {
  bool all = true;
  for (const auto& [target, release] : *policy.Releases) {
    std::string name = release.Manifest.substr(release.Manifest.find('/') + 1);
    auto blobs = ManifestBlobs(tree + "/" + release.Manifest, name);
    if (!blobs) blobs = ManifestBlobs(served + "/" + release.Manifest, name);
    if (!blobs) {
      out.Line("the remote's policy names " + release.Manifest +
               ", which cannot be read; nothing is removed from the remote");
      all = false;
      continue;
    }
    kept.insert(release.Manifest);
    for (const auto& digest : *blobs) kept.insert("blobs/" + digest);
  }
  return all;
}

// The serial check. The remote's envelope, decoded, or nothing when it has none.
base::Result<std::optional<release::Envelope>> CheckSerials(
    const std::optional<release::Envelope>& mine, const std::string& served, bool force,
    Reporter& out) {
  auto theirs = LoadEnvelope(served);
  std::string problem;
  if (!theirs) {
    problem = "the remote's " + std::string(kEnvelopeName) +
              " cannot be read, so its serial is unknown (" + theirs.error().Text() + ")";
  } else if (*theirs && !mine) {
    problem = "the remote serves " + std::string(kEnvelopeName) +
              " and the tree has none: launchers that check signatures would stay on the "
              "remote's release; publish with -sign-key";
  } else if (*theirs && mine && mine->Serial < (*theirs)->Serial) {
    problem = "the tree's signed serial " + std::to_string(mine->Serial) +
              " is lower than the remote's " + std::to_string((*theirs)->Serial) +
              ": launchers that saw the remote's would refuse it as a rollback";
  }
  if (!problem.empty()) {
    if (!force) return base::Fail("upload refused: " + problem + " (--force uploads it anyway)");
    out.Line("warning: " + problem + "; uploading it anyway, as --force asks");
  }
  if (!theirs) return std::nullopt;
  return std::move(*theirs);
}

}  // namespace

base::Result<UploadPlan> PlanUpload(const std::string& tree, const ServedState& remote, bool force,
                                    Reporter& out) {
  auto policyBytes = ReadIfThere(tree + "/" + std::string(kPolicyName), release::kPolicyLimit);
  if (!policyBytes) return std::unexpected(policyBytes.error());
  if (!*policyBytes)
    return base::Fail(tree + " has no policy.json; publish a release into it first");
  auto policy = DecodePolicy(**policyBytes, tree + "/policy.json");
  if (!policy) return std::unexpected(policy.error());
  auto mine = LoadEnvelope(tree);
  if (!mine) return std::unexpected(mine.error());
  auto theirs = CheckSerials(*mine, remote.served, force, out);
  if (!theirs) return std::unexpected(theirs.error());

  UploadPlan plan;
  RETURN_IF_ERROR(PlanSend(tree, *policy, mine->has_value(), plan));

  std::set<std::string> kept(plan.send.begin(), plan.send.end());
  bool known = true;
  std::vector<std::string> servedPolicies;
  auto servedBytes =
      ReadIfThere(remote.served + "/" + std::string(kPolicyName), release::kPolicyLimit);
  if (!servedBytes) return std::unexpected(servedBytes.error());
  if (*servedBytes) servedPolicies.push_back(**servedBytes);
  // Signed launchers follow the envelope, which an upload cut short between the two documents
  // left ahead of policy.json, and which a tree without one, forced over it, leaves in place.
  if (*theirs && (!*servedBytes || (*theirs)->Policy != **servedBytes)) {
    servedPolicies.push_back((*theirs)->Policy);
  }
  // An envelope without its policy, or one forced over unread, leaves what is served unclear.
  if ((!*servedBytes && *theirs) || (!*theirs && PlainFile(remote.served + "/" + kEnvelopeName))) {
    out.Line("what the remote's policy names is unclear; nothing is removed from the remote");
    known = false;
  }
  for (const auto& bytes : servedPolicies) {
    auto served = DecodePolicy(bytes, "the remote's policy");
    if (!served) {
      out.Line(served.error().Text() + "; nothing is removed from the remote");
      known = false;
      continue;
    }
    known = KeepNamed(tree, remote.served, *served, kept, out) && known;
  }
  if (!known) return plan;
  for (const auto& name : remote.files) {
    if (!name.starts_with("blobs/") && !name.starts_with("manifests/")) continue;
    // An index stays while its blob does, whether or not the tree has one.
    auto indexed = IndexedDigest(std::string_view(name).substr(6));
    if (name.starts_with("blobs/") && indexed && kept.contains("blobs/" + std::string(*indexed))) {
      continue;
    }
    if (!kept.contains(name)) plan.remove.push_back(name);
  }
  return plan;
}

base::Status WriteUploadPlan(const std::string& tree, const std::string& dir, bool force,
                             Reporter& out) {
  ServedState remote{dir + "/served", {}};
  auto listing = ReadText(dir + "/remote-files");
  if (!listing) return base::FailWrap("cannot read " + dir + "/remote-files", listing.error());
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) remote.files.push_back(line);
  }
  auto plan = PlanUpload(tree, remote, force, out);
  if (!plan) return std::unexpected(plan.error());
  for (auto [name, list] : {std::pair{"/send", &plan->send}, std::pair{"/remove", &plan->remove}}) {
    std::string text;
    for (const auto& line : *list) text += line + '\n';
    // Errors name the file and the system's reason.
    RETURN_IF_ERROR(fs::AtomicFile(dir + name, text, 0644));
  }
  return {};
}

}  // namespace publisher
