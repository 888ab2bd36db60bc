#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/release/documents.h"

namespace release {

// A hash of texts under which the hashes of all prefixes of one text come out on the way to the
// text's own, each at a small fixed cost: the folders of a path are hashed while the path is.
//
// It is a multilinear hash modulo 2^61 - 1: a text is read as a sequence of terms (its bytes
// seven at a time, the last ones padded, then a mark with the length), each term multiplied by
// its own random key, and the products summed. The keys are drawn afresh for each hasher and
// never leave the process. Two distinct texts of up to 7,000 bytes collide with a chance of
// about 2^-61 whatever they are, so a document cannot be written to crowd a hash table; and the
// terms form no chain of dependent steps, so hashing runs at the multiplier's throughput.
class PathHash {
 public:
  PathHash();
  explicit PathHash(std::uint64_t seed);  // for tests: fixed keys

  // The hash of a text, mixed over all 64 bits for a table's slot and tag.
  std::uint64_t Of(std::string_view text) const;

  // Hashes of the prefixes of one text, asked for by increasing length; each equals Of of the
  // prefix. The text must outlive this.
  class Prefixes {
   public:
    Prefixes(const PathHash& hash, std::string_view text) : hash_(hash), text_(text) {}
    std::uint64_t Of(std::size_t length);

   private:
    const PathHash& hash_;
    std::string_view text_;
    unsigned __int128 sum_ = 0;  // of the whole chunks before chunk `chunks_`
    std::size_t chunks_ = 0;
  };

 private:
  static constexpr std::size_t kTerms = 1024;
  std::uint64_t Key(std::size_t term) const { return keys_[term % kTerms]; }

  std::vector<std::uint64_t> keys_;  // kTerms of them, each below 2^61 - 1
};

// The lower-cased paths ("keys") of a manifest's files, as views: into the manifest itself when
// lower-casing leaves a path unchanged (the common case, which then costs no copy), else into
// owned copies. Keys join the set one by one, in document order; once they are all in, the
// set answers whether any key is an ancestor folder of another. Files are added in turn: 0, 1,
// 2 and so on.
//
// Costs are linear in the bytes of the paths, whatever their shape: no folder is ever stored,
// and each key's ancestors are hashed on the way to the key itself.
class PathKeys {
 public:
  // Keys are formed, and the conflict walk runs, on up to `threads` threads; by default on all
  // the cores checking may use once the list is long enough to repay starting them.
  explicit PathKeys(std::span<const File> files);
  PathKeys(std::span<const File> files, const PathHash& hash, int threads);
  ~PathKeys();
  PathKeys(const PathKeys&) = delete;
  PathKeys& operator=(const PathKeys&) = delete;

  // Adds the key of file `i`; false when the same key was already added.
  bool Insert(std::size_t i);

  // True when some added key is an ancestor folder of another added key.
  bool HasFileDirectoryConflict() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace release
