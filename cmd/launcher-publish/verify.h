#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cmd/launcher-publish/reporter.h"
#include "internal/base/error.h"

namespace publisher {

struct VerifyOptions {
  unsigned jobs = 0;  // hashing threads; 0: one per core, at most 8
  // Raw Ed25519 public keys: when given, the tree must carry policy.signed.json signed by one
  // of them.
  std::vector<std::string> trust;
  // Checks one blob somewhere other than the tree's blobs/ (a live service), returning the fault
  // or an empty text. Called from several threads at once.
  std::function<std::string(const std::string& digest, std::int64_t size, Reporter& out)> blobs;
  // When given, the tree must carry policy.signed.json signed for this channel.
  std::string channel;
};

// Checks a release service tree without changing it, as a launcher would find it: policy.json
// decodes and validates; every manifest it names is present, has the digest the policy pins,
// decodes, validates and matches its policy entry; every blob those manifests list is a plain
// file with the listed size and SHA-256. A policy.signed.json, when there is one (and with
// trusted keys there must be), decodes, carries exactly the bytes of policy.json, has not
// expired, with trusted keys is signed by one of them, and with a channel is for that channel;
// without trusted keys, every signature must verify under the key it names, and a line says that
// no key of the studio's was checked. Every chunk index in blobs/ ("<sha256>.chunks"; none with
// `blobs` set) decodes whole, names the blob beside it by digest and size, and lists exactly the
// chunks that blob cuts into at the index's forced cuts, checked on the read that hashes the
// blob (also for a blob only a manifest kept for its grace lists); an index without its blob is
// a stray fault. Blobs are hashed on several threads. One line per fault and a summary go to
// `out`; the result is the number of faults. It fails only when the tree's lock is held by
// another program (a lock file that exists is locked for the duration; none is created).
base::Result<std::size_t> VerifyTree(const std::string& tree, const VerifyOptions& options,
                                     Reporter& out);

}  // namespace publisher
