#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/release/documents.h"
#include "internal/memory/large_pages.h"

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
  PathKeys(const PathKeys&) = delete;
  PathKeys& operator=(const PathKeys&) = delete;

  // Adds the key of file `i`; false when the same key was already added.
  bool Insert(std::size_t i);

  // True when some added key is an ancestor folder of another added key.
  bool HasFileDirectoryConflict() const;

 private:
  template <class T>
  using Table = std::vector<T, memory::LargePageAllocator<T>>;

  // A set of texts in open addressing over one flat array: a node per key, as
  // std::unordered_set makes, would cost an allocation and a cache miss more per key. Members are
  // positions in the caller's arrays of texts and their hashes, which the set reads but never
  // copies; the arrays may grow, and must outlive the set.
  class ViewSet {
   public:
    ViewSet(const Table<std::string_view>& texts, const Table<std::uint64_t>& hashes,
            std::size_t expected);
    // Adds text `i`; false when an equal text was already there.
    bool Insert(std::size_t i);
    bool Contains(std::string_view text, std::uint64_t mixed) const;
    void Prefetch(std::uint64_t mixed) const;
    std::size_t size() const { return size_; }

   private:
    struct Slot {
      std::uint32_t tag = 0;    // high half of the hash, to skip most comparisons
      std::uint32_t index = 0;  // 1 + position in the arrays; 0 for a free slot
    };
    std::size_t Find(std::string_view text, std::uint64_t mixed) const;
    void Grow();

    const Table<std::string_view>& texts_;
    const Table<std::uint64_t>& hashes_;
    Table<Slot> slots_;
    std::size_t size_ = 0;
  };

  // The lengths of the keys added and two bits of each one's hash: a text can be a key only
  // when some key has its length and its hash finds both its bits set. Two bits per key among at
  // least 16 let about one text in a hundred that is not a key through to a lookup.
  class KeyFilter {
   public:
    explicit KeyFilter(std::size_t keys);
    void Add(std::size_t length, std::uint64_t mixed);
    bool HasLength(std::size_t length) const;
    bool MayHold(std::uint64_t mixed) const;

   private:
    std::pair<std::size_t, std::uint64_t> Bit(std::uint64_t mixed, int shift) const;
    std::vector<bool> lengths_;
    std::vector<std::uint64_t> bits_;
  };

  // Whether some key of [begin, end) has an ancestor folder among the keys added.
  bool ConflictIn(std::size_t begin, std::size_t end, const KeyFilter& filter) const;

  PathHash hash_;
  const int threads_;
  // Lower-cased paths that differ from the path, one list per range of files formed at once; a
  // deque never moves its elements, so views stay valid.
  std::vector<std::deque<std::string>> owned_;
  Table<std::string_view> keys_;  // by file
  Table<std::uint64_t> mixed_;    // by file: the hash of its key
  Table<std::uint64_t> parent_;   // by file: the hash of its key's folder, if it has one
  ViewSet set_;
};

}  // namespace release
