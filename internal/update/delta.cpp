#include "internal/update/delta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/unique_fd.h"
#include "internal/fs/hash.h"
#include "internal/fs/root.h"
#include "internal/fs/sync.h"
#include "internal/memory/split_work.h"
#include "internal/release/chunk_index.h"
#include "internal/release/chunking.h"
#include "internal/release/digest_bytes.h"
#include "internal/release/parallel_chunker.h"
#include "internal/update/block_hasher.h"
#include "internal/update/delta_plan.h"
#include "internal/update/install_file.h"
#include "internal/update/ranged.h"
#include "internal/update/transfer_slots.h"
#include "internal/update/updater.h"

namespace update {

using fs::Root;
using net::HttpClient;
using release::Chunk;
using release::ChunkHash;
using release::ChunkIndexTop;
using release::File;

namespace {

// The first request for an index asks for this much: the top of a large pack's index, and often
// all of it, fits.
constexpr std::int64_t kIndexHead = 64 << 10;
// What a delta holds at most, beside its one chunk of buffer: an index top this long (its bytes
// and the decoded top, for a moment) and this many chunks of each file, about an 8 GiB file's:
// 48 bytes each, and 4 more for the old file's lookup. Together with a piece of records under
// 16 MiB at the very most, and a few MiB for a 4 GiB file; beyond them the file is downloaded
// whole.
constexpr std::uint64_t kMostTop = 4 << 20;
constexpr std::size_t kMostChunks = 1 << 17;
// Records are fetched and decoded this many bytes at a time at most (about 14,000 chunks), so
// that even a change everywhere never holds them all twice.
constexpr std::uint64_t kMostRecordsAtOnce = 512 << 10;

// The old file is cut on the delta's thread and its chunks hashed on this many others at most:
// cutting runs about four times as fast as hashing, and a third hasher already waits for the
// cutter.
constexpr int kMostCutHashers = 3;
int CutHashers() { return std::min(kMostCutHashers, memory::CheckThreads()); }

// Reused chunks are checked again beside the whole file's hash, which has a thread of its own:
// one checker keeps about that pace, a second takes up the slack where there are cores to spare.
int Checkers() { return std::clamp(memory::CheckThreads() - 2, 1, 2); }

// Writes all of `bytes` at `offset`, retrying short and interrupted writes.
bool WriteAt(int fd, std::span<const char> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Fills `out` from `offset`; false on an error or the file's end first.
bool ReadAt(int fd, std::span<char> out, std::uint64_t offset) {
  while (!out.empty()) {
    ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// One delta: the index's top, the old file cut into chunks, the records of the groups it does
// not hold, then the staged file assembled in the new file's order.
class Delta {
 public:
  Delta(const Updater& updater, const base::Context& ctx, HttpClient& client, const Root& root,
        const std::string& staged, const DeltaSink& sink, const File& entry,
        const DownloadOptions& options)
      : updater_(updater),
        ctx_(ctx),
        root_(root),
        staged_(staged),
        sink_(sink),
        entry_(entry),
        options_(options),
        ranges_(updater, ctx, client),
        blob_("blobs/" + entry.SHA256),
        index_(blob_ + ".chunks"),
        host_(options.multiRange ? *options.multiRange : ownHost_) {}

  DeltaOutcome Run();

 private:
  std::optional<base::UniqueFd> OpenOld(std::uint64_t& size) const;
  std::int64_t StagedLength() const;
  base::Result<ChunkIndexTop> FetchTop();
  base::Result<LocalChunks> CutOld(int fd, std::vector<std::uint64_t> cuts);
  base::Result<std::string> Records(const ChunkIndexTop& top, std::size_t first, std::size_t end);
  std::optional<ByteRange> RecordsToFetch(const ChunkIndexTop& top, std::size_t first,
                                          std::size_t end) const;
  base::Result<std::vector<Chunk>> NewChunks(const ChunkIndexTop& top, const LocalChunks& local);
  std::size_t CheckPrefix(int part, std::span<const Chunk> chunks, const LocalChunks& local);
  bool Assemble(int part, int old, std::span<const Chunk> chunks, std::size_t from,
                const LocalChunks& local);
  bool FetchRun(int part, std::span<const Chunk> run);
  bool Put(int part, const Chunk& chunk, std::span<const char> bytes, bool reused);
  bool Count(BlockHasher::Checks checks);
  // Asks for the upcoming ranges of `path` in one request, unless a batch is open, there is one
  // range only or the host was seen to answer such a request badly.
  void AskMany(const std::string& path, std::int64_t total, std::vector<ByteRange> upcoming);
  // Begins `range` as the next part of the open batch, if it was asked there.
  bool FromBatch(const ByteRange& range);
  // The next bytes of the part begun; false drops the batch.
  bool ReadBatch(std::span<char> out);
  // After the last byte of a part: the batch ends with its last part.
  void PartDone();
  // Drops the batch; unless the pass was cancelled, the host is not asked so again.
  void Refuse();
  // Gives up on the staged file: its bytes may be wrong, or may never reach the disk.
  void Discard() const { (void)root_.Remove(staged_); }
  DeltaOutcome Outcome(bool complete) const { return {complete, done_, reused_}; }
  // Where the next chunk of the staged file is put together: the hasher's next buffer.
  std::span<char> Buffer(std::size_t n) { return whole_->Next().first(n); }

  const Updater& updater_;
  const base::Context& ctx_;
  const Root& root_;
  const std::string& staged_;
  const DeltaSink& sink_;
  const File& entry_;
  const DownloadOptions& options_;
  RangeClient ranges_;
  const std::string blob_;
  const std::string index_;
  std::int64_t indexSize_ = 0;
  std::uint64_t recordsAt_ = 0;       // where the chunk records begin in the index
  std::string head_;                  // the records that came with the top, from recordsAt_ on
  std::optional<BlockHasher> whole_;  // of the staged bytes, in order, once assembly starts
  std::int64_t done_ = 0;             // bytes staged, checked and reported
  std::int64_t reused_ = 0;           // of which the old file held
  MultiRangeHost ownHost_;            // when the install shares none
  MultiRangeHost& host_;
  std::optional<MultiRangeResponse> batch_;  // ranges asked at once, parts left to read
  // The chunks handed to whole_ and written whose checks have not come back yet, in order, and
  // how many of its blocks have been counted in done_.
  struct Pending {
    std::int64_t length;
    bool reused;
  };
  std::deque<Pending> pending_;
  std::size_t counted_ = 0;
};

// A regular file at the entry's path, looked at before it is opened as matches does, opened
// without following a link and without blocking.
std::optional<base::UniqueFd> Delta::OpenOld(std::uint64_t& size) const {
  const std::string_view path = entry_.Path.view();
  auto before = root_.Stat(path);
  if (!before || !S_ISREG(before->st_mode) || before->st_size <= 0) return std::nullopt;
  auto fd = root_.OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  struct stat st {};
  if (!fd || ::fstat(fd->Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    return std::nullopt;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(fd->Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  size = static_cast<std::uint64_t>(st.st_size);
  return std::move(*fd);
}

std::int64_t Delta::StagedLength() const {
  auto st = root_.Stat(staged_);
  return st && S_ISREG(st->st_mode) ? st->st_size : 0;
}

base::Result<ChunkIndexTop> Delta::FetchTop() {
  auto response = ranges_.GetHead(index_, kIndexHead, indexSize_);
  if (!response) return std::unexpected(response.error());
  RETURN_IF_ERROR(
      ReadAppend(**response, static_cast<std::size_t>(std::min(kIndexHead, indexSize_)), head_));
  EndResponse(std::move(*response));
  if (head_.size() < release::kChunkIndexHeadSize) return base::Fail("chunk index too short");
  auto topSize = release::ChunkIndexTopSize(head_);
  if (!topSize) return std::unexpected(topSize.error());
  if (*topSize > kMostTop || *topSize > static_cast<std::uint64_t>(indexSize_)) {
    return base::Fail("chunk index top too large");
  }
  if (*topSize > head_.size()) {
    const auto from = static_cast<std::int64_t>(head_.size());
    auto rest = ranges_.Get(index_, from, static_cast<std::int64_t>(*topSize) - 1, indexSize_);
    if (!rest) return std::unexpected(rest.error());
    RETURN_IF_ERROR(ReadAppend(**rest, *topSize - head_.size(), head_));
    EndResponse(std::move(*rest));
  }
  auto top = release::DecodeChunkIndexTop({head_.data(), *topSize});
  if (!top) return std::unexpected(top.error());
  recordsAt_ = *topSize;
  head_ = head_.substr(*topSize);
  // Nothing names the index but its file name: it must describe this content, all of it.
  if (top->BlobSize != static_cast<std::uint64_t>(entry_.Size) ||
      top->BlobSHA256 != release::DigestBytes(entry_.SHA256.view()) ||
      top->IndexSize() != static_cast<std::uint64_t>(indexSize_) || top->ChunkCount > kMostChunks) {
    return base::Fail("chunk index of other content");
  }
  return top;
}

// A second read of the old file, after the check's: usually from the page cache. It takes
// about as long as the reading and the cutting: the chunks are hashed on other threads.
base::Result<LocalChunks> Delta::CutOld(int fd, std::vector<std::uint64_t> cuts) {
  release::ParallelChunker chunker(std::move(cuts), CutHashers());
  for (;;) {
    if (auto err = ctx_.Err()) return std::unexpected(*err);
    std::span<char> buffer = chunker.Next();
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::FailErrno(errno);
    if (n == 0) break;
    chunker.Push(static_cast<std::size_t>(n));
    if (chunker.Cut() > kMostChunks) return base::Fail("old file has too many chunks");
  }
  return LocalChunks(chunker.Finish());
}

// The record bytes of groups [first, end): what the first response brought is not asked for
// again. Their place is counted from where the records begin, which the top gives when it is
// whole; its priors and forced cuts are gone by now.
base::Result<std::string> Delta::Records(const ChunkIndexTop& top, std::size_t first,
                                         std::size_t end) {
  const auto [start, stop] = top.RecordsRange(first, end);
  const std::uint64_t from = recordsAt_ + (start - top.TopSize());
  const std::uint64_t to = recordsAt_ + (stop - top.TopSize());
  if (to > static_cast<std::uint64_t>(indexSize_)) {
    return base::Fail("chunk index records out of range");
  }
  const std::uint64_t held = recordsAt_ + head_.size();
  std::string bytes;
  if (from < held) {
    bytes.assign(head_, from - recordsAt_, std::min(to, held) - from);
  }
  if (to > held) {
    const std::uint64_t rest = std::max(from, held);
    const std::size_t at = bytes.size();
    if (FromBatch({static_cast<std::int64_t>(rest), static_cast<std::int64_t>(to) - 1})) {
      bytes.resize(at + (to - rest));
      if (ReadBatch({bytes.data() + at, to - rest})) {
        PartDone();
        return bytes;
      }
      bytes.resize(at);
    }
    auto response = ranges_.Get(index_, static_cast<std::int64_t>(rest),
                                static_cast<std::int64_t>(to) - 1, indexSize_);
    if (!response) return std::unexpected(response.error());
    RETURN_IF_ERROR(ReadAppend(**response, to - rest, bytes));
    EndResponse(std::move(*response));
  }
  return bytes;
}

// The bytes of the index that hold the records of groups [first, end) and did not come with the
// top, if there are any and they lie within the index.
std::optional<ByteRange> Delta::RecordsToFetch(const ChunkIndexTop& top, std::size_t first,
                                               std::size_t end) const {
  const auto [start, stop] = top.RecordsRange(first, end);
  const std::uint64_t from =
      std::max(recordsAt_ + (start - top.TopSize()), recordsAt_ + head_.size());
  const std::uint64_t to = recordsAt_ + (stop - top.TopSize());
  if (to <= from || to > static_cast<std::uint64_t>(indexSize_)) return std::nullopt;
  return ByteRange{static_cast<std::int64_t>(from), static_cast<std::int64_t>(to) - 1};
}

// Every chunk of the new content, in order: those of groups the old file holds from its own
// list, the others from their records, fetched in one range per run of adjacent groups (and
// many such ranges in one request where the host answers that properly).
base::Result<std::vector<Chunk>> Delta::NewChunks(const ChunkIndexTop& top,
                                                  const LocalChunks& local) {
  // The pieces of records fetched and decoded at once: runs of groups, cut to a bounded size.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  for (const auto& [first, end] : GroupsToFetch(top, local)) {
    for (std::size_t from = first; from < end;) {
      auto bytesOf = [&](std::size_t until) {
        auto [start, stop] = top.RecordsRange(from, until);
        return stop - start;
      };
      std::size_t to = from + 1;
      while (to < end && bytesOf(to + 1) <= kMostRecordsAtOnce) ++to;
      pieces.emplace_back(from, to);
      from = to;
    }
  }
  std::vector<Chunk> chunks;
  chunks.reserve(top.ChunkCount);
  std::size_t next = 0;
  auto held = [&](std::size_t until) {
    for (; next < until; ++next)
      AppendHeld(top.Groups[next], local.Group(top.Groups[next]), chunks);
  };
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const auto [from, to] = pieces[p];
    if (auto err = ctx_.Err()) return std::unexpected(*err);
    held(from);
    if (!batch_ && host_.MayAsk()) {
      std::vector<ByteRange> upcoming;
      for (std::size_t q = p; q < pieces.size() && upcoming.size() < kMostRangesAtOnce; ++q) {
        if (auto range = RecordsToFetch(top, pieces[q].first, pieces[q].second)) {
          upcoming.push_back(*range);
        }
      }
      AskMany(index_, indexSize_, std::move(upcoming));
    }
    auto bytes = Records(top, from, to);
    if (!bytes) return std::unexpected(bytes.error());
    auto decoded = release::DecodeChunkGroups(top, from, to, *bytes);
    if (!decoded) return std::unexpected(decoded.error());
    chunks.insert(chunks.end(), decoded->begin(), decoded->end());
    next = to;
  }
  held(top.Groups.size());
  if (chunks.size() != top.ChunkCount || !Tiles(chunks, static_cast<std::uint64_t>(entry_.Size))) {
    return base::Fail("chunk index does not cover its content");
  }
  return chunks;
}

// What an interrupted attempt staged is kept as far as it holds the new chunks, each checked
// against its hash; the first chunk that is wrong or incomplete and everything after it go.
// Answers the first chunk to assemble.
std::size_t Delta::CheckPrefix(int part, std::span<const Chunk> chunks, const LocalChunks& local) {
  struct stat st {};
  const std::uint64_t length = ::fstat(part, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::size_t i = 0;
  std::int64_t reused = 0;
  for (; i < chunks.size() && chunks[i].Offset + chunks[i].Length <= length; ++i) {
    if (ctx_.Done()) break;
    auto bytes = Buffer(chunks[i].Length);
    if (!ReadAt(part, bytes, chunks[i].Offset) || release::HashChunk(bytes) != chunks[i].Hash)
      break;
    whole_->Push(bytes.size());
    ++counted_;
    if (local.Find(chunks[i].Hash)) reused += chunks[i].Length;
  }
  const std::uint64_t kept = i < chunks.size() ? chunks[i].Offset : length;
  if (kept < length && ::ftruncate(part, static_cast<off_t>(kept)) != 0) {
    // A tail that cannot be cut off cannot be vouched for either.
    Discard();
    return chunks.size() + 1;
  }
  done_ = static_cast<std::int64_t>(kept);
  reused_ = reused;
  sink_(done_, reused_);
  return i;
}

// Writes a chunk in its place and hands it to the hasher. A fetched chunk is checked before it
// is written; a reused one was checked when the old file was cut, and is checked again by the
// hasher's checkers while the next ones are copied. Either counts once it has passed and all
// before it have. False once a chunk has failed.
bool Delta::Put(int part, const Chunk& chunk, std::span<const char> bytes, bool reused) {
  if (!reused && release::HashChunk(bytes) != chunk.Hash) return false;
  if (!WriteAt(part, bytes, chunk.Offset)) {
    Discard();
    return false;
  }
  if (reused) {
    whole_->Push(bytes.size(), chunk.Hash);
  } else {
    whole_->Push(bytes.size());
  }
  pending_.push_back({static_cast<std::int64_t>(bytes.size()), reused});
  return Count(whole_->Settled());
}

// Counts the chunks found good since the last call, in order; false once one has failed.
bool Delta::Count(BlockHasher::Checks checks) {
  for (; counted_ < checks.good; ++counted_) {
    const Pending p = pending_.front();
    pending_.pop_front();
    done_ += p.length;
    if (p.reused) reused_ += p.length;
    sink_(p.length, p.reused ? p.length : 0);
  }
  return !checks.failed;
}

void Delta::AskMany(const std::string& path, std::int64_t total, std::vector<ByteRange> upcoming) {
  if (batch_ || !host_.MayAsk()) return;
  upcoming.resize(RangesAtOnce(upcoming));
  if (upcoming.size() < 2) return;
  auto response = ranges_.GetMany(path, std::move(upcoming), total);
  if (response) {
    batch_ = std::move(*response);
  } else if (!ctx_.Done()) {
    // Dropped before its body: the same ranges are asked one by one.
    host_.Refuse();
  }
}

bool Delta::FromBatch(const ByteRange& range) {
  if (!batch_) return false;
  const MultipartReader& parts = *batch_->parts;
  if (parts.Parts() >= parts.Ranges().size() || parts.Ranges()[parts.Parts()] != range) {
    batch_.reset();
    return false;
  }
  if (!batch_->parts->BeginPart()) {
    Refuse();
    return false;
  }
  return true;
}

bool Delta::ReadBatch(std::span<char> out) {
  if (batch_->parts->Read(out)) return true;
  Refuse();
  return false;
}

void Delta::PartDone() {
  MultipartReader& parts = *batch_->parts;
  if (parts.Parts() < parts.Ranges().size()) return;
  if (!parts.End()) {
    Refuse();
    return;
  }
  // Read to its end: the connection goes back to the pool.
  batch_.reset();
}

void Delta::Refuse() {
  if (!ctx_.Done()) host_.Refuse();
  batch_.reset();
}

// One range for a run of adjacent missing chunks, each checked before it is written: the open
// batch's next part, or a request of its own for what that did not bring.
bool Delta::FetchRun(int part, std::span<const Chunk> run) {
  auto span = [](std::span<const Chunk> chunks) {
    return ByteRange{static_cast<std::int64_t>(chunks.front().Offset),
                     static_cast<std::int64_t>(chunks.back().Offset + chunks.back().Length) - 1};
  };
  if (FromBatch(span(run))) {
    std::size_t i = 0;
    for (; i < run.size(); ++i) {
      if (ctx_.Done()) return false;
      auto bytes = Buffer(run[i].Length);
      if (!ReadBatch(bytes)) break;
      if (!Put(part, run[i], bytes, false)) return false;
    }
    if (i == run.size()) {
      PartDone();
      return true;
    }
    run = run.subspan(i);
  }
  const auto [first, last] = span(run);
  auto response = ranges_.Get(blob_, first, last, entry_.Size);
  if (!response) return false;
  for (const Chunk& c : run) {
    if (ctx_.Done()) return false;
    auto bytes = Buffer(c.Length);
    if (!ReadExactly(**response, bytes) || !Put(part, c, bytes, false)) return false;
  }
  EndResponse(std::move(*response));
  return true;
}

// Sequentially from chunks[from]: chunks the old file holds are copied from it and checked on
// the way (it may have changed since it was cut), the others fetched. Stops at the first chunk
// that fails, with the staged file ending where that chunk begins: chunks copied after it, while
// its check was under way, go too. Nothing is fetched before the chunks copied ahead of it have
// passed, so that no fetched byte is thrown away with them.
bool Delta::Assemble(int part, int old, std::span<const Chunk> chunks, std::size_t from,
                     const LocalChunks& local) {
  bool ok = true;
  for (std::size_t i = from; ok && i < chunks.size();) {
    if (ctx_.Done()) {
      ok = false;
    } else if (const Chunk* held = local.Find(chunks[i].Hash)) {
      auto bytes = Buffer(chunks[i].Length);
      ok = ReadAt(old, bytes, held->Offset) && Put(part, chunks[i], bytes, true);
      ++i;
    } else {
      std::size_t end = i + 1;
      while (end < chunks.size() && !local.Find(chunks[end].Hash)) ++end;
      ok = Count(whole_->WaitSettled());
      // A batch asks for later runs before the reused chunks between them are checked; should
      // one of those fail, what is lost of the batch is what its connection held unread, as the
      // reader stops there.
      if (ok && !batch_ && host_.MayAsk()) {
        AskMany(blob_, entry_.Size, MissingRuns(chunks, i, local, kMostRangesAtOnce));
      }
      ok = ok && FetchRun(part, chunks.subspan(i, end - i));
      i = end;
    }
  }
  ok = Count(whole_->WaitSettled()) && ok;
  if (!ok && ::ftruncate(part, static_cast<off_t>(done_)) != 0) Discard();
  return ok;
}

DeltaOutcome Delta::Run() {
  if (entry_.Size < kDeltaFloor) return {};
  std::uint64_t oldSize = 0;
  std::optional<base::UniqueFd> old = OpenOld(oldSize);
  const std::int64_t staged = StagedLength();
  // A staged file of the full size or more is the download's to check or to drop, at no cost.
  if (staged >= entry_.Size || (!old && staged == 0)) return {};

  // Transfers hold one of the shared slots, as downloads do, but not while the old file is cut
  // or the staged one flushed: the connection then serves another download.
  TransferSlot slot(options_.slots);
  if (!slot.Acquire(ctx_)) return {};
  auto top = FetchTop();
  slot.Release();
  if (!top) return {};
  LocalChunks local;
  if (old) {
    auto cut = CutOld(old->Get(), PriorCuts(top->Priors, oldSize));
    if (!cut) return {};
    local = std::move(*cut);
  }
  // Only the groups are needed from here on.
  top->Priors = {};
  top->Cuts = {};
  if (!slot.Acquire(ctx_)) return {};
  auto chunks = NewChunks(*top, local);
  *top = ChunkIndexTop();
  head_ = {};
  if (!chunks) return {};

  auto part = OpenStagedFile(root_, staged_);
  if (!part) return {};
  whole_.emplace(release::kChunkMax, Checkers());
  const std::size_t from = CheckPrefix(part->Get(), *chunks, local);
  if (from > chunks->size() || ctx_.Done()) return Outcome(false);
  // Fetching most of the file in pieces is no cheaper than in one stream.
  if (2 * MissingBytes(*chunks, from, local) > static_cast<std::uint64_t>(entry_.Size)) {
    return Outcome(false);
  }
  if (!Assemble(part->Get(), old ? old->Get() : -1, *chunks, from, local)) return Outcome(false);
  slot.Release();
  if (done_ != entry_.Size || whole_->Finish() != entry_.SHA256) {
    Discard();
    return Outcome(false);
  }
  // As after a download: the mode goes first, so that the one flush makes it durable too.
  if (options_.mode != 0) (void)::fchmod(part->Get(), options_.mode);
  if (auto flushed = fs::FlushWith(part->Get(), updater_.Flush); !flushed) {
    Discard();
    return Outcome(false);
  }
  return Outcome(true);
}

}  // namespace

DeltaOutcome Updater::FetchDelta(const base::Context& ctx, HttpClient& client, const Root& root,
                                 const std::string& staged, const DeltaSink& sink,
                                 const File& entry, const DownloadOptions& options) const {
  Delta delta(*this, ctx, client, root, staged, sink, entry, options);
  return delta.Run();
}

}  // namespace update
