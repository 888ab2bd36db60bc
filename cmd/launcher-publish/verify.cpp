#include "cmd/launcher-publish/verify.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "cmd/launcher-publish/chunk_index_file.h"
#include "cmd/launcher-publish/signing.h"
#include "cmd/launcher-publish/tree_files.h"
#include "internal/base/io.h"
#include "internal/base/quote.h"
#include "internal/base/unique_fd.h"
#include "internal/fs/file_lock.h"
#include "internal/fs/hash.h"
#include "internal/fs/regular_file.h"
#include "internal/release/base64.h"
#include "internal/release/chunk_index.h"
#include "internal/release/chunking.h"
#include "internal/release/decode.h"
#include "internal/release/ed25519.h"
#include "internal/release/envelope.h"
#include "internal/release/validate.h"

namespace publisher {
namespace {

// A blob to check and what became of it.
struct Blob {
  std::string digest;
  std::int64_t size = 0;
  std::string listedAs;  // "manifests/<m>.json as \"path\"", for the fault line
  std::string fault;     // empty when the blob is sound
  // A chunk index of the blob's name is in blobs/, and is checked on the read of the blob.
  bool indexed = false;
  std::string indexFault;
};

constexpr std::string_view kInUse = "another game, launcher or publisher is using this directory";

// Takes the tree's lock through an existing lock file opened for reading, so that verifying
// writes nothing, not even the lock file. Without one that opens, nothing is locked; one that is
// not a regular file is refused, as a publisher's lock refuses it.
base::Result<base::UniqueFd> LockForReading(const std::string& tree) {
  std::string path = tree + "/" + fs::kLockFileName;
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) {
    if (fd.error().Is(EINVAL)) return base::FailWrap(kInUse, base::Error::Wrap(path, fd.error()));
    return base::UniqueFd();
  }
  if (::flock(fd->Get(), LOCK_EX | LOCK_NB) != 0) {
    return base::FailWrap(kInUse, base::Error::FromErrno(errno));
  }
  return fd;
}

// The whole file, up to `limit` + 1 bytes, or a fault text.
std::optional<std::string> ReadSmall(const std::string& path, std::int64_t limit,
                                     std::string& fault) {
  auto fd = fs::OpenRegularForReading(path);
  if (!fd) {
    fault = fd.error().Is(ENOENT) ? "missing" : fd.error().Text();
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  base::FdReader in(fd->Get());
  while (static_cast<std::int64_t>(bytes.size()) <= limit) {
    auto n = in.Read(buffer);
    if (!n) {
      fault = n.error().Text();
      return std::nullopt;
    }
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  return bytes;
}

// The fault of an index against the chunks its blob cut into at the index's forced cuts.
std::string ChunksMismatch(const release::ChunkIndex& index,
                           const std::vector<release::Chunk>& cut) {
  const auto& listed = index.Chunks;
  for (std::size_t i = 0; i < std::min(listed.size(), cut.size()); ++i) {
    if (listed[i] == cut[i]) continue;
    return "chunk " + std::to_string(i + 1) + " of " + std::to_string(listed.size()) +
           " (at byte " + std::to_string(listed[i].Offset) +
           ") is not the blob's, cut at the index's " + Count(index.Top.Cuts.size(), "forced cut");
  }
  if (listed.size() != cut.size()) {
    return Count(listed.size(), "chunk") + "; the blob, cut at the index's " +
           Count(index.Top.Cuts.size(), "forced cut") + ", has " + std::to_string(cut.size());
  }
  return "";
}

// The index beside a blob of the right size, decoded, when it decodes and names that blob;
// otherwise nothing, and the blob's indexFault says why.
std::optional<release::ChunkIndex> LoadIndex(const std::string& tree, Blob& blob) {
  auto index = ReadChunkIndex(tree + "/blobs/" + ChunkIndexName(blob.digest));
  if (!index) {
    blob.indexFault = index.error().Text();
    return std::nullopt;
  }
  blob.indexFault = IndexMismatch(index->Top, blob.digest, blob.size);
  if (!blob.indexFault.empty()) return std::nullopt;
  return std::move(*index);
}

void CheckBlob(const std::string& tree, Blob& blob, Reporter& out) {
  std::string path = tree + "/blobs/" + blob.digest;
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd) {
    blob.fault = errno == ENOENT ? "missing" : base::Error::FromErrno(errno).Text();
    return;
  }
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    blob.fault = "not a plain file";
    return;
  }
  if (st.st_size != blob.size) {
    blob.fault =
        "size " + std::to_string(st.st_size) + ", the manifest lists " + std::to_string(blob.size);
    out.Advance(blob.size, blob.digest);
    return;
  }
  // The index is checked by cutting the blob as the index says it was cut, on this same read.
  std::optional<release::ChunkIndex> index;
  if (blob.indexed) index = LoadIndex(tree, blob);
  std::optional<release::Chunker> chunker;
  if (index) chunker.emplace(index->Top.Cuts);
  base::FdReader file(fd.Get());
  const std::string name = "blobs/" + blob.digest;
  MeteredReader metered(file, out, name);
  ChunkingReader in(metered, chunker ? &*chunker : nullptr);
  auto h = fs::Hash(in);
  if (h.err) {
    blob.fault = h.err->Text();
  } else if (h.digest != blob.digest || h.size != blob.size) {
    blob.fault = "content does not match its name (SHA-256 " + h.digest + ")";
  } else if (chunker) {
    chunker->Finish();
    blob.indexFault = ChunksMismatch(*index, chunker->Chunks());
  }
}

// Marks the blobs that have an index beside them, adds the blobs that no manifest the policy
// names lists but that have an index (the index is checked against them all the same), and
// collects the indexes without any blob. The number of indexes found.
base::Result<std::size_t> FindIndexes(const std::string& tree, std::map<std::string, Blob>& blobs,
                                      std::vector<std::string>& stray) {
  auto files = RegularFiles(tree + "/blobs");
  if (!files) return std::unexpected(files.error());
  std::map<std::string, std::int64_t, std::less<>> sizes;
  for (const TreeFile& e : *files) sizes.emplace(e.name, e.size);
  std::size_t count = 0;
  for (const auto& [name, size] : sizes) {
    auto digest = IndexedDigest(name);
    if (!digest) continue;
    ++count;
    auto blob = blobs.find(std::string(*digest));
    if (blob == blobs.end()) {
      auto beside = sizes.find(*digest);
      if (beside == sizes.end()) {
        stray.push_back(name);
        continue;
      }
      blob = blobs
                 .try_emplace(std::string(*digest),
                              Blob{std::string(*digest), beside->second, "", "", false, ""})
                 .first;
    }
    blob->second.indexed = true;
  }
  return count;
}

unsigned Jobs(unsigned asked) {
  if (asked > 0) return asked;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Hashes every blob, each thread taking the next unchecked one.
void CheckBlobs(const std::string& tree, std::vector<Blob>& blobs, unsigned jobs,
                const VerifyOptions& options, Reporter& out) {
  std::int64_t total = 0;
  for (const auto& b : blobs) total += b.size;
  out.Begin("verifying", total);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < blobs.size();) {
      if (options.blobs) {
        blobs[i].fault = options.blobs(blobs[i].digest, blobs[i].size, out);
      } else {
        CheckBlob(tree, blobs[i], out);
      }
    }
  };
  std::vector<std::jthread> threads;
  for (unsigned i = 1; i < std::min<std::size_t>(jobs, blobs.size()); ++i)
    threads.emplace_back(work);
  work();
  threads.clear();
  out.End();
}

// The faults of the signed envelope, as texts.
// `unchecked` is set when an envelope is there but no trusted key was given to check it against.
std::vector<std::string> EnvelopeFaults(const std::string& tree, const std::string& policyBytes,
                                        const std::vector<std::string>& trust,
                                        const std::string& channel, bool* unchecked) {
  std::string problem;
  auto bytes = ReadSmall(tree + "/" + kEnvelopeName, release::kEnvelopeLimit, problem);
  if (!bytes) {
    if (problem == "missing" && trust.empty() && channel.empty()) return {};
    return {problem};
  }
  release::Envelope envelope;
  base::MemoryReader in(*bytes);
  if (auto decoded = release::Decode(in, release::kEnvelopeLimit, envelope); !decoded) {
    return {decoded.error().Text()};
  }
  std::vector<std::string> faults;
  if (envelope.Policy != policyBytes) {
    faults.push_back("signs another policy than policy.json (serial " +
                     std::to_string(envelope.Serial) + "); publish again with -sign-key");
  }
  if (release::Expired(envelope, std::chrono::system_clock::now())) {
    faults.push_back("expired at " + envelope.Expires + "; sign it again with -sign-key");
  }
  if (!trust.empty() && !release::Trusted(envelope, trust)) {
    faults.push_back("no signature by a trusted key");
  }
  if (!channel.empty() && envelope.Channel != channel) {
    faults.push_back("signed for channel " + base::Quote(envelope.Channel) + ", not " +
                     base::Quote(channel));
  }
  if (trust.empty()) {
    // Whoever holds the tree could add a signature under any key; what can still be told
    // without the studio's keys is whether each signature is sound under the key it names.
    const std::string message = release::SignedMessage(envelope);
    for (std::size_t i = 0; i < envelope.Signatures.size(); ++i) {
      const auto& s = envelope.Signatures[i];
      if (!release::VerifyEd25519(s.Key, message, s.Sig)) {
        faults.push_back("signature " + std::to_string(i + 1) + " does not verify under its key " +
                         release::EncodeBase64(s.Key));
      }
    }
    *unchecked = true;
  }
  return faults;
}

}  // namespace

base::Result<std::size_t> VerifyTree(const std::string& tree, const VerifyOptions& options,
                                     Reporter& out) {
  auto lock = LockForReading(tree);
  if (!lock) return std::unexpected(lock.error());
  std::size_t faults = 0;
  auto fault = [&](const std::string& what, const std::string& text) {
    out.Line(what + ": " + text);
    ++faults;
  };

  std::string problem;
  auto policyBytes = ReadSmall(tree + "/policy.json", release::kPolicyLimit, problem);
  release::Policy policy;
  if (!policyBytes) {
    fault("policy.json", problem);
  } else {
    base::MemoryReader in(*policyBytes);
    auto decoded = release::Decode(in, release::kPolicyLimit, policy);
    if (!decoded) {
      fault("policy.json", decoded.error().Text());
    } else if (auto valid = release::Validate(policy); !valid) {
      fault("policy.json", valid.error().Text());
    }
  }
  if (faults > 0) {
    out.Line("verify: 1 fault; nothing further checked");
    return faults;
  }
  bool unchecked = false;
  for (const auto& text :
       EnvelopeFaults(tree, *policyBytes, options.trust, options.channel, &unchecked)) {
    fault(kEnvelopeName, text);
  }
  if (unchecked) {
    out.Line(std::string(kEnvelopeName) +
             ": signatures not checked against a trusted key (give -trust); each was checked "
             "only under the key it names");
  }

  std::map<std::string, Blob> blobs;  // by digest: each content is hashed once
  std::size_t manifests = 0;
  for (const auto& [target, release] : *policy.Releases) {
    ++manifests;
    const std::string& name = release.Manifest;
    auto bytes = ReadSmall(tree + "/" + name, release::kManifestLimit, problem);
    if (!bytes) {
      fault(name, problem + " (the release of " + target + ")");
      continue;
    }
    if (std::string digest = fs::HashBytes(*bytes); digest != release.SHA256) {
      fault(name, "its SHA-256 is " + digest + ", the policy pins " + release.SHA256);
      continue;
    }
    release::Manifest manifest;
    base::MemoryReader in(*bytes);
    if (auto decoded = release::Decode(in, release::kManifestLimit, manifest); !decoded) {
      fault(name, decoded.error().Text());
      continue;
    }
    if (auto valid = release::Validate(manifest); !valid) {
      fault(name, valid.error().Text());
      continue;
    }
    if (!release::MatchesRelease(manifest, target, release)) {
      fault(name, "target " + manifest.Target + " version " + manifest.Version +
                      " does not match the policy's " + target + " " + release.Version);
      continue;
    }
    for (const auto& f : manifest.Files) {
      auto [it, added] = blobs.try_emplace(f.SHA256.str());
      if (added) it->second = {f.SHA256.str(), f.Size, name + " as " + f.Path, "", false, ""};
    }
  }

  // Indexes are found by listing blobs/ (no document names them); a live service's copy of the
  // documents has none.
  std::vector<std::string> stray;
  std::size_t indexes = 0;
  if (!options.blobs) {
    auto found = FindIndexes(tree, blobs, stray);
    if (!found) return std::unexpected(found.error());
    indexes = *found;
  }
  std::vector<Blob> list;
  std::int64_t bytes = 0;
  std::size_t listed = 0;
  for (auto& [digest, blob] : blobs) {
    if (!blob.listedAs.empty()) {
      bytes += blob.size;
      ++listed;
    }
    list.push_back(std::move(blob));
  }
  CheckBlobs(tree, list, Jobs(options.jobs), options, out);
  for (const Blob& b : list) {
    const std::string index = "blobs/" + ChunkIndexName(b.digest);
    if (!b.fault.empty() && b.listedAs.empty()) fault(index, "its blob's " + b.fault);
    if (!b.fault.empty() && !b.listedAs.empty()) {
      fault("blobs/" + b.digest, b.fault + " (listed by " + b.listedAs + ")");
    }
    if (!b.indexFault.empty()) fault(index, b.indexFault);
  }
  for (const auto& name : stray) fault("blobs/" + name, "stray: there is no blob of its name");
  out.Line("verified policy.json, " + Count(manifests, "manifest") + ", " + Count(listed, "blob") +
           " (" + FormatBytes(bytes) + ")" + (indexes == 0 ? "" : ", " + CountIndexes(indexes)) +
           ": " + (faults == 0 ? "no faults" : Count(faults, "fault")));
  return faults;
}

}  // namespace publisher
