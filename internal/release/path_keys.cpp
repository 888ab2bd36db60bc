#include "internal/release/path_keys.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <span>
#include <utility>

#include "internal/memory/large_pages.h"
#include "internal/memory/split_work.h"
#include "internal/release/paths.h"

namespace release {

using memory::ForEachRange;
using memory::ThreadsFor;

namespace {

constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;
// A chunk counts as 1 + its value, at most 2^56; the end as this plus the length. So no chunk
// reads as an end, padding is told apart by the length, and every term is non-zero, so texts of
// different lengths differ in some term.
constexpr std::uint64_t kEnd = std::uint64_t{1} << 57;
// Each product is below 2^119, so the sum is folded before 2^8 of them could overflow it.
constexpr std::size_t kFoldEvery = 256;

// For x below 2^127.
std::uint64_t Reduce(unsigned __int128 x) {
  x = (x & kPrime) + (x >> 61);                                   // below 2^67
  auto r = static_cast<std::uint64_t>((x & kPrime) + (x >> 61));  // below 2^61 + 2^6
  return r >= kPrime ? r - kPrime : r;
}

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0x9E3779B97F4A7C15u;
  return h ^ (h >> 29);
}

// The first `n` (at most 7) bytes of the text from `from` on, those past its end as zero.
std::uint64_t Chunk(std::string_view text, std::size_t from, std::size_t n) {
  assert(n <= 7);  // a shift by 64 would be undefined
  if (from + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + from, 8);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return word & ((std::uint64_t{1} << (8 * n)) - 1);
  }
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n && from + i < text.size(); ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(text[from + i])} << (8 * i);
  }
  return word;
}

// True when lower-casing could change the text: an ASCII capital or any non-ASCII byte.
bool MayChangeCase(std::string_view text) {
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

PathHash::PathHash()
    : PathHash(std::random_device{}() | std::uint64_t{std::random_device{}()} << 32) {}

PathHash::PathHash(std::uint64_t seed) : keys_(kTerms) {
  std::mt19937_64 draw(seed);
  for (auto& key : keys_) key = draw() % kPrime;
}

std::uint64_t PathHash::Of(std::string_view text) const {
  return Prefixes(*this, text).Of(text.size());
}

std::uint64_t PathHash::Prefixes::Of(std::size_t length) {
  const std::size_t whole = length / 7;
  for (; chunks_ < whole; ++chunks_) {
    sum_ += static_cast<unsigned __int128>(Chunk(text_, 7 * chunks_, 7) + 1) * hash_.Key(chunks_);
    if ((chunks_ + 1) % kFoldEvery == 0) sum_ = Reduce(sum_);
  }
  const std::size_t rest = length - 7 * whole;
  unsigned __int128 sum =
      sum_ + static_cast<unsigned __int128>(kEnd + length) * hash_.Key(whole + (rest != 0));
  if (rest != 0) {
    sum += static_cast<unsigned __int128>(Chunk(text_, 7 * whole, rest) + 1) * hash_.Key(whole);
  }
  return Mix(Reduce(sum));
}

// The tables of a PathKeys, kept out of its header.
class PathKeys::Impl {
 public:
  Impl(std::span<const File> files, const PathHash& hash, int threads);
  bool Insert(std::size_t i);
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

  // The lengths of the keys added and two bits of each one's hash, both in one word that the
  // hash picks (one memory access per question): a text can be a key only when some key has its
  // length and its hash finds both its bits set. Two bits per key among at least 16 let about
  // two texts in a hundred that are not keys through to a lookup.
  class KeyFilter {
   public:
    explicit KeyFilter(std::size_t keys);
    void Add(std::size_t length, std::uint64_t mixed);
    bool HasLength(std::size_t length) const {
      return length < lengths_.size() && lengths_[length] != 0;
    }
    bool MayHold(std::uint64_t mixed) const {
      const auto [word, bits] = Bits(mixed);
      return (words_[word] & bits) == bits;
    }

   private:
    std::pair<std::size_t, std::uint64_t> Bits(std::uint64_t mixed) const {
      // The word from the high half, the two bits from the low; `mixed` is mixed over all 64.
      return {static_cast<std::size_t>(mixed >> 32) & (words_.size() - 1),
              std::uint64_t{1} << (mixed & 63) | std::uint64_t{1} << ((mixed >> 6) & 63)};
    }
    std::vector<std::uint8_t> lengths_;  // a byte per length: keys are at most 512 bytes long
    std::vector<std::uint64_t> words_;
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

PathKeys::Impl::ViewSet::ViewSet(const Table<std::string_view>& texts,
                                 const Table<std::uint64_t>& hashes, std::size_t expected)
    : texts_(texts), hashes_(hashes) {
  std::size_t capacity = 16;
  while (capacity < 2 * expected) capacity *= 2;
  slots_.assign(capacity, Slot{});
}

// The slot holding `text`, or the free slot where it belongs. The table is never more than
// half full, so the probe ends.
std::size_t PathKeys::Impl::ViewSet::Find(std::string_view text, std::uint64_t mixed) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(mixed >> 32);
  for (std::size_t pos = mixed & mask;; pos = (pos + 1) & mask) {
    const Slot& slot = slots_[pos];
    if (slot.index == 0 || (slot.tag == tag && texts_[slot.index - 1] == text)) return pos;
  }
}

bool PathKeys::Impl::ViewSet::Insert(std::size_t i) {
  const std::uint64_t mixed = hashes_[i];
  std::size_t pos = Find(texts_[i], mixed);
  if (slots_[pos].index != 0) return false;
  slots_[pos] = Slot{static_cast<std::uint32_t>(mixed >> 32), static_cast<std::uint32_t>(i + 1)};
  if (2 * ++size_ > slots_.size()) Grow();
  return true;
}

bool PathKeys::Impl::ViewSet::Contains(std::string_view text, std::uint64_t mixed) const {
  return slots_[Find(text, mixed)].index != 0;
}

// Starts loading the slot where a text of this hash would go, ahead of its Insert.
void PathKeys::Impl::ViewSet::Prefetch(std::uint64_t mixed) const {
  __builtin_prefetch(&slots_[mixed & (slots_.size() - 1)]);
}

void PathKeys::Impl::ViewSet::Grow() {
  Table<Slot> old(2 * slots_.size());
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.index == 0) continue;
    std::size_t pos = hashes_[slot.index - 1] & mask;
    while (slots_[pos].index != 0) pos = (pos + 1) & mask;
    slots_[pos] = slot;
  }
}

PathKeys::PathKeys(std::span<const File> files)
    : PathKeys(files, PathHash(), ThreadsFor(files.size())) {}

PathKeys::PathKeys(std::span<const File> files, const PathHash& hash, int threads)
    : impl_(std::make_unique<Impl>(files, hash, threads)) {}

PathKeys::~PathKeys() = default;

bool PathKeys::Insert(std::size_t i) { return impl_->Insert(i); }

bool PathKeys::HasFileDirectoryConflict() const { return impl_->HasFileDirectoryConflict(); }

// All keys and their hashes are formed up front, so that the set's slot for a later key can be
// loaded while earlier ones are checked: with 200,000 keys, waiting for memory is most of the
// cost.
PathKeys::Impl::Impl(std::span<const File> files, const PathHash& hash, int threads)
    : hash_(hash),
      threads_(threads),
      owned_(static_cast<std::size_t>(std::max(threads, 1))),
      keys_(files.size()),
      mixed_(files.size()),
      parent_(files.size()),
      set_(keys_, mixed_, files.size()) {
  std::atomic<std::size_t> part{0};
  ForEachRange(files.size(), threads_, [&](std::size_t begin, std::size_t end) {
    std::deque<std::string>& owned = owned_[part++];
    for (std::size_t i = begin; i < end; ++i) {
      std::string_view path = files[i].Path.view();
      std::string_view key = path;
      if (MayChangeCase(path)) {
        if (std::string lowered = LowerCase(path); lowered != path) {
          key = owned.emplace_back(std::move(lowered));
        }
      }
      keys_[i] = key;
      // The folder's hash comes on the way to the key's, where it costs next to nothing; formed
      // later on its own, it would hash every long path twice.
      PathHash::Prefixes prefixes(hash_, key);
      const std::size_t last = key.rfind('/');
      parent_[i] = last == std::string_view::npos ? 0 : prefixes.Of(last);
      mixed_[i] = prefixes.Of(key.size());
    }
  });
}

bool PathKeys::Impl::Insert(std::size_t i) {
  constexpr std::size_t kAhead = 16;
  if (i + kAhead < mixed_.size()) set_.Prefetch(mixed_[i + kAhead]);
  return set_.Insert(i);
}

// Each key's ancestors are hashed on the way along it and looked up among the keys. A folder
// whose ancestors have all been looked up once needs no second walk; only the folders that
// directly hold a key are remembered for that, so a release of many files in few folders costs
// about one lookup per file, and memory stays within one entry per key however deep the paths.
// Two small filters spare most lookups of the walks that remain (up to 255 per key): an ancestor
// can be a key only when some key has its length and its hash sets the key's bit.
bool PathKeys::Impl::HasFileDirectoryConflict() const {
  // Keys are added in file order and any refusal ends validation, so the keys added are the first
  // ones.
  const std::size_t added = set_.size();
  KeyFilter filter(added);
  for (std::size_t i = 0; i < added; ++i) filter.Add(keys_[i].size(), mixed_[i]);
  std::atomic<bool> found{false};
  ForEachRange(added, threads_, [&](std::size_t begin, std::size_t end) {
    if (ConflictIn(begin, end, filter)) found = true;
  });
  return found;
}

// Each range walks on its own, remembering only its own folders: a folder shared across ranges
// is walked once per range, a small price against sharing a set between threads.
bool PathKeys::Impl::ConflictIn(std::size_t begin, std::size_t end, const KeyFilter& filter) const {
  Table<std::string_view> folders;
  Table<std::uint64_t> folderHashes;
  ViewSet walked(folders, folderHashes, 1024);
  for (std::size_t i = begin; i < end; ++i) {
    std::string_view key = keys_[i];
    const std::size_t last = key.rfind('/');
    if (last == std::string_view::npos) continue;
    folders.push_back(key.substr(0, last));
    folderHashes.push_back(parent_[i]);
    if (!walked.Insert(folders.size() - 1)) {
      folders.pop_back();
      folderHashes.pop_back();
      continue;
    }
    PathHash::Prefixes prefixes(hash_, key);
    // A plain scan: folders may be a byte long, too short for a search call to pay.
    for (std::size_t slash = 0; slash <= last; ++slash) {
      if (key[slash] != '/' || !filter.HasLength(slash)) continue;
      std::uint64_t h = prefixes.Of(slash);
      if (filter.MayHold(h) && set_.Contains(key.substr(0, slash), h)) return true;
    }
  }
  return false;
}

PathKeys::Impl::KeyFilter::KeyFilter(std::size_t keys) {
  std::size_t bits = 1 << 16;
  while (bits < 16 * keys) bits *= 2;
  words_.resize(bits / 64);
}

void PathKeys::Impl::KeyFilter::Add(std::size_t length, std::uint64_t mixed) {
  if (lengths_.size() <= length) lengths_.resize(length + 1);
  lengths_[length] = 1;
  const auto [word, bits] = Bits(mixed);
  words_[word] |= bits;
}

}  // namespace release
