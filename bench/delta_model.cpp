/*
 * Works out in process what a block-level update from one pack to another should cost in bytes and
 * requests, with no server involved. Both packs are cut into chunks at the given cuts, and chunks
 * of the new pack whose hash the old one lacks count as missing. An index is then built in memory
 * to price its own download, group by group, before the pack's bytes are added. ReadHints supplies
 * the sorted cut offsets that the cutting starts from.
 */
#include "bench/delta_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "internal/release/chunk_index.h"
#include "internal/release/chunking.h"
#include "internal/update/multi_range.h"

namespace deltabench {
namespace {

// What the first request for the index is taken to ask for; a top that is longer costs a second
// request.
constexpr std::uint64_t kFirstRange = 64 << 10;

base::Result<std::vector<release::Chunk>> Cut(const std::string& path,
                                              const std::vector<std::uint64_t>& cuts) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::FailWrap("open " + path, base::Error::FromErrno(errno));
  release::Chunker chunker(cuts);
  std::vector<char> buffer(4 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read's error is kept first.
      const int err = errno;
      ::close(fd);
      return base::FailWrap("read " + path, base::Error::FromErrno(err));
    }
    if (n == 0) break;
    chunker.Update({buffer.data(), static_cast<std::size_t>(n)});
  }
  ::close(fd);
  chunker.Finish();
  return chunker.TakeChunks();
}

}  // namespace

// Takes every figure from the index built here; a published one is only compared with it, and an
// empty path skips that. An unreadable pack or an undecodable published index fails the whole
// model.
base::Result<DeltaModel> ModelDelta(const std::string& oldPath,
                                    const std::vector<std::uint64_t>& oldCuts,
                                    const std::string& newPath,
                                    const std::vector<std::uint64_t>& newCuts,
                                    const std::string& publishedIndex) {
  auto before = Cut(oldPath, oldCuts);
  if (!before) return std::unexpected(before.error());
  auto after = Cut(newPath, newCuts);
  if (!after) return std::unexpected(after.error());
  std::uint64_t size = 0;
  for (const auto& c : *after) size += c.Length;

  DeltaModel m;
  std::set<release::ChunkHash> held;
  for (const auto& c : *before) held.insert(c.Hash);
  // Adjacent missing chunks share one range: held, missing, missing, held, missing gives 3 missing
  // chunks in 2 ranges. The held set is never extended, so a missing chunk that occurs twice in
  // the new pack counts twice.
  bool inRange = false;
  for (const auto& c : *after) {
    ++m.newChunks;
    const bool missing = !held.contains(c.Hash);
    if (missing) {
      ++m.missingChunks;
      m.missingBytes += c.Length;
      if (!inRange) ++m.chunkRanges;
    }
    inRange = missing;
  }

  // The index as the publisher would write it, the old version a prior with its cuts.
  std::uint64_t oldSize = 0;
  for (const auto& c : *before) oldSize += c.Length;
  release::PriorVersion prior{oldSize, {}, oldCuts};
  // A cut at 0 or at the end of the pack divides nothing, so only offsets strictly inside stay.
  std::erase_if(prior.Cuts, [&](std::uint64_t c) { return c == 0 || c >= oldSize; });
  std::vector<std::uint64_t> cuts = newCuts;
  std::erase_if(cuts, [&](std::uint64_t c) { return c == 0 || c >= size; });
  const release::ChunkIndex index =
      release::MakeChunkIndex(size, {}, std::move(cuts), *after, {std::move(prior)});
  const release::ChunkIndexTop& top = index.Top;
  m.topBytes = top.TopSize();
  m.indexBytes = top.IndexSize();
  m.groups = top.Groups.size();
  std::set<release::ChunkHash> heldGroups;
  for (const auto& g : release::GroupChunks(*before)) heldGroups.insert(g.Hash);
  // With an index of 300 KiB and a top of 100 KiB, 64 KiB come first and a second request
  // completes the top, so the prefix is 100 KiB. An index of 40 KiB arrives whole in one request.
  const std::uint64_t first = std::min(kFirstRange, m.indexBytes);
  const std::uint64_t prefix = std::max(first, m.topBytes);
  m.indexFetched = prefix;
  m.requests = m.topBytes > first ? 2 : 1;
  for (std::size_t g = 0; g < top.Groups.size();) {
    if (heldGroups.contains(top.Groups[g].Hash)) {
      ++g;
      continue;
    }
    std::size_t end = g;
    while (end < top.Groups.size() && !heldGroups.contains(top.Groups[end].Hash)) ++end;
    m.missingGroups += end - g;
    auto [from, to] = top.RecordsRange(g, end);
    from = std::max(from, prefix);  // records the first range brought already
    // With a prefix of 64 KiB, records at 60 to 80 KiB cost 16 KiB more; a run that ends inside
    // the prefix costs no range, though its groups still count as missing.
    if (to > from) {
      m.indexFetched += to - from;
      ++m.recordRanges;
    }
    g = end;
  }
  if (!publishedIndex.empty()) {
    std::ifstream in(publishedIndex, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    auto decoded = release::DecodeChunkIndex(bytes);
    if (!decoded) return base::FailWrap("decode " + publishedIndex, decoded.error());
    m.published = true;
    m.sameChunks = decoded->Chunks == *after;
    m.priors = decoded->Top.Priors.size();
    for (const auto& p : decoded->Top.Priors) {
      if (p.Size == oldSize) {
        // Compared with the filtered cuts, not oldCuts, which may still hold 0 or the end. The
        // first prior of the old size decides.
        m.priorFound = p.Cuts == index.Top.Priors.front().Cuts;
        break;
      }
    }
  }
  // Exactly half missing still counts as a delta. The index's bytes and requests are charged
  // either way, since the choice depends on having read it.
  m.wholeFile = m.missingBytes * 2 > size;
  // From a host that answers several ranges in one request properly, as nginx does: up to so
  // many at a time (their Range field stays far below its limit for a pack under 1 TB).
  auto requests = [](std::uint64_t ranges) {
    return ranges < 2 ? ranges
                      : (ranges + update::kMostRangesAtOnce - 1) / update::kMostRangesAtOnce;
  };
  m.requests += requests(m.recordRanges) + (m.wholeFile ? 1 : requests(m.chunkRanges));
  m.bytes += m.indexFetched + (m.wholeFile ? size : m.missingBytes);
  return m;
}

// Reads the leading number of each line and ignores the rest; lines without one are skipped. An
// empty file gives an empty list, not an error.
base::Result<std::vector<std::uint64_t>> ReadHints(const std::string& path) {
  std::ifstream in(path);
  if (!in) return base::Fail("cannot read " + path);
  std::vector<std::uint64_t> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::uint64_t offset = 0;
    if (fields >> offset) out.push_back(offset);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace deltabench
