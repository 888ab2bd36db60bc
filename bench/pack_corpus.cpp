/*
 * Builds synthetic game packs from a seed, derives edited variants of them and writes both to disk
 * for delta measurements. An asset is held only as a name, a size, a seed and a table flag, and
 * its bytes are generated while the pack is written, so large packs need little memory. BasePack
 * makes the asset list, Updates copies and edits it, and WritePack lays a list out and streams it,
 * followed by a table of contents. The variant that changes single bytes carries flips instead,
 * which WriteFlipped applies to a file already written. ChangedBytes gives the amount of new data
 * in an update, judged from the asset lists alone.
 */
#include "bench/pack_corpus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>

namespace deltabench {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
// Exactly the length of the closing PACKTOC line: 8 for the word and its space, 12 and 10 hex
// digits, a space between them and the newline make 32.
constexpr std::size_t kTrailerSize = 32;

// SplitMix64: one generator drives every choice, so a seed fixes the whole corpus.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // The top 53 bits over 2^53, which a double holds exactly, so the result is at least 0 and stays
  // below 1.
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  // A zero bound returns 0 without drawing, so the sequence does not advance.
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }

 private:
  std::uint64_t state_;
};

// Log-uniform between `low` and `high`, leaning towards `low` as `lean` grows past 1.
std::uint64_t Spread(Random& r, double low, double high, double lean) {
  // The random exponent runs from 0 to 1, so sizes spread evenly over powers of two when `lean` is
  // 1. With 4 KiB to 4 MiB and a draw of 0.5, lean 1 gives 128 KiB and lean 1.2 about 82 KiB.
  return static_cast<std::uint64_t>(low * std::pow(high / low, std::pow(r.Unit(), lean)));
}

// Parallel to kExtensions: one index picks both the folder and the suffix, so the two arrays must
// keep the same length and order.
constexpr const char* kKinds[] = {"textures", "meshes", "audio", "anims", "shaders", "maps"};
constexpr const char* kExtensions[] = {".tex", ".mesh", ".snd", ".anim", ".fx", ".map"};

// The draws happen in a fixed order (seed, table or not, size, then name parts); adding or moving
// one changes the assets that follow. About one asset in ten is a text table. The serial number
// keeps names apart.
Asset NewAsset(Random& r, int serial) {
  Asset a;
  a.seed = r.Next();
  a.table = r.Below(10) == 0;
  char name[96];
  if (a.table) {
    a.size = Spread(r, 1 << 10, 256 << 10, 1.0);
    std::snprintf(name, sizeof name, "tables/zone%02d/table_%05d.json",
                  static_cast<int>(r.Below(40)), serial);
  } else {
    a.size = Spread(r, 4 << 10, 4 << 20, 1.2);
    const std::size_t kind = r.Below(std::size(kKinds));
    std::snprintf(name, sizeof name, "%s/zone%02d/asset_%05d%s", kKinds[kind],
                  static_cast<int>(r.Below(40)), serial, kExtensions[kind]);
  }
  a.name = name;
  return a;
}

// Distinct indices in [low, high), ascending.
std::vector<std::size_t> Pick(Random& r, std::size_t count, std::size_t low, std::size_t high) {
  std::set<std::size_t> chosen;
  // The set drops repeats and sorts. The second condition ends the loop once the range is used up,
  // so a small pack yields fewer than `count`. `low` must not exceed `high`, as the subtraction is
  // unsigned.
  while (chosen.size() < count && chosen.size() < high - low)
    chosen.insert(low + r.Below(high - low));
  return {chosen.begin(), chosen.end()};
}

// The bytes of one asset, produced in pieces of any size.
class Content {
 public:
  explicit Content(const Asset& a) : table_(a.table), random_(a.seed) {}
  void Fill(std::span<char> out) {
    if (table_) return FillText(out);
    std::size_t i = 0;
    for (; i + 8 <= out.size(); i += 8) {
      const std::uint64_t v = random_.Next();
      std::memcpy(out.data() + i, &v, 8);
    }
    // A short tail uses part of a word and drops the rest, so pieces before the last must be
    // multiples of 8 bytes to give the same stream. WritePack's 4 MiB pieces are.
    if (i < out.size()) {
      const std::uint64_t v = random_.Next();
      std::memcpy(out.data() + i, &v, out.size() - i);
    }
  }

 private:
  // Rows of a game data table: repetitive keys, varying values.
  void FillText(std::span<char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      // What is left of a row stays in pending_ between calls, so a row cut by the end of one
      // piece continues in the next.
      if (pending_.empty()) {
        char row[192];
        const int n = std::snprintf(
            row, sizeof row,
            "{\"id\":%llu,\"name\":\"item_%06llx\",\"level\":%llu,\"weight\":%llu.%02llu,"
            "\"tags\":[\"t%llu\",\"t%llu\"],\"drop\":%llu},\n",
            static_cast<unsigned long long>(row_++),
            static_cast<unsigned long long>(random_.Below(1 << 24)),
            static_cast<unsigned long long>(random_.Below(100)),
            static_cast<unsigned long long>(random_.Below(500)),
            static_cast<unsigned long long>(random_.Below(100)),
            static_cast<unsigned long long>(random_.Below(64)),
            static_cast<unsigned long long>(random_.Below(64)),
            static_cast<unsigned long long>(random_.Below(10000)));
        pending_.assign(row, static_cast<std::size_t>(n));
      }
      const std::size_t take = std::min(pending_.size(), out.size() - done);
      std::memcpy(out.data() + done, pending_.data(), take);
      pending_.erase(0, take);
      done += take;
    }
  }

  bool table_;
  Random random_;
  std::uint64_t row_ = 0;
  std::string pending_;
};

// Offset, size and seed have fixed widths, so a replaced asset changes its line but not the
// table's length. TocSize repeats these widths and must change with them.
std::string TableOfContents(const Pack& pack, const Layout& layout) {
  std::string toc;
  toc.reserve(pack.assets.size() * 72);
  char line[160];
  for (std::size_t i = 0; i < pack.assets.size(); ++i) {
    const Asset& a = pack.assets[i];
    const int n = std::snprintf(line, sizeof line, "%012llx %010llx %016llx %s\n",
                                static_cast<unsigned long long>(layout.offsets[i]),
                                static_cast<unsigned long long>(a.size),
                                static_cast<unsigned long long>(a.seed), a.name.c_str());
    toc.append(line, static_cast<std::size_t>(n));
  }
  const int n = std::snprintf(line, sizeof line, "PACKTOC %012llx %010llx\n",
                              static_cast<unsigned long long>(layout.tocOffset),
                              static_cast<unsigned long long>(toc.size()));
  std::string trailer(line, static_cast<std::size_t>(n));
  trailer.resize(kTrailerSize, ' ');
  trailer.back() = '\n';
  return toc + trailer;
}

// Computes the table's length without building it. A 31-character name takes 41 + 31 + 1 = 73
// bytes.
std::size_t TocSize(const Pack& pack) {
  std::size_t size = kTrailerSize;
  for (const Asset& a : pack.assets) size += 12 + 1 + 10 + 1 + 16 + 1 + a.name.size() + 1;
  return size;
}

// Owns one file descriptor. The destructor closes it without reporting errors, so a writer that
// needs to know the file was completed must call Close.
class Output {
 public:
  static base::Result<Output> Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return base::FailWrap("create " + path, base::Error::FromErrno(errno));
    return Output(fd, path);
  }
  Output(Output&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
  Output& operator=(Output&&) = delete;
  ~Output() {
    if (fd_ >= 0) ::close(fd_);
  }
  base::Status Write(std::span<const char> bytes) {
    while (!bytes.empty()) {
      // write may accept only part of the data, so the loop goes on with the remainder and retries
      // after a signal.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return base::FailWrap("write " + path_, base::Error::FromErrno(errno));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
  base::Status Close() {
    // Gives up the descriptor before closing, so the destructor does not close it again even when
    // close fails.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return base::FailWrap("close " + path_, base::Error::FromErrno(errno));
    return {};
  }

 private:
  Output(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace

Pack BasePack(std::uint64_t bytes, std::uint64_t seed) {
  Random r(seed);
  Pack p;
  std::uint64_t total = 0;
  // Stops with the asset that reaches `bytes`, so the total may overshoot by part of that asset;
  // the table of contents comes on top.
  while (total < bytes) {
    p.assets.push_back(NewAsset(r, static_cast<int>(p.assets.size())));
    total += p.assets.back().size;
  }
  return p;
}

// Each update starts from its own copy of the base, but all draw from one generator, so changing
// the draws of one changes those after it.
std::vector<Update> Updates(const Pack& base, std::uint64_t baseSize, std::uint64_t seed) {
  Random r(seed);
  const std::size_t n = base.assets.size();
  int serial = static_cast<int>(n);
  std::vector<Update> out;

  Update replaced{"replaced", "10 assets replaced in place", base, {}};
  // Only the seed changes; sizes stay, so the other assets keep their offsets.
  for (std::size_t i : Pick(r, 10, 0, n)) replaced.pack.assets[i].seed = r.Next();
  out.push_back(std::move(replaced));

  // Inserted from the back so that earlier positions stay valid.
  Update inserted{"inserted", "10 assets inserted mid-file", base, {}};
  // Positions come from the middle half: with 1,000 assets, 250 to 749.
  auto at = Pick(r, 10, n / 4, n * 3 / 4);
  for (auto it = at.rbegin(); it != at.rend(); ++it) {
    inserted.pack.assets.insert(inserted.pack.assets.begin() + static_cast<std::ptrdiff_t>(*it),
                                NewAsset(r, serial++));
  }
  out.push_back(std::move(inserted));

  Update removed{"removed", "5 assets removed", base, {}};
  // The range leaves out the first and last asset, and erasing from the back keeps the remaining
  // positions valid.
  auto gone = Pick(r, 5, 1, n - 1);
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
    removed.pack.assets.erase(removed.pack.assets.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  out.push_back(std::move(removed));

  // Every asset moves: the pack tool laid the pack out in a new order.
  Update reordered{"reordered", "assets re-ordered", base, {}};
  // Each step settles position i - 1 from the assets not yet placed, so none is lost or doubled.
  for (std::size_t i = n; i > 1; --i) {
    std::swap(reordered.pack.assets[i - 1], reordered.pack.assets[r.Below(i)]);
  }
  out.push_back(std::move(reordered));

  // A new compressor: every asset's bytes new, its size a few percent off.
  Update recompressed{"recompressed", "everything recompressed", base, {}};
  for (Asset& a : recompressed.pack.assets) {
    a.seed = r.Next();
    a.size = std::max<std::uint64_t>(
        1024, static_cast<std::uint64_t>(static_cast<double>(a.size) * (0.95 + 0.1 * r.Unit())));
  }
  out.push_back(std::move(recompressed));

  // New versions of ten assets at the end; the table points at them, the old bytes stay behind.
  Update appended{"appended", "new asset versions appended", base, {}};
  for (std::size_t i : Pick(r, 10, 0, n)) {
    // The new name replaces the generated one. Existing assets keep their offsets; only the table
    // moves.
    Asset a = NewAsset(r, serial++);
    a.name = base.assets[i].name + ";2";
    appended.pack.assets.push_back(std::move(a));
  }
  out.push_back(std::move(appended));

  Update scattered{"scattered", "one byte per MiB changed", base, {}};
  for (std::uint64_t mib = 0; mib * kMiB < baseSize; ++mib) {
    // The last window may be shorter than 1 MiB: a base of 2.5 MiB gets three flips, the third
    // within its final half. Masks run from 1 to 255, never 0, so the XOR changes the byte.
    // Offsets ascend, as WriteFlipped needs.
    const std::uint64_t offset = mib * kMiB + r.Below(std::min(kMiB, baseSize - mib * kMiB));
    scattered.flips.push_back({offset, static_cast<std::uint8_t>(1 + r.Below(255))});
  }
  out.push_back(std::move(scattered));
  return out;
}

Layout LayOut(const Pack& pack) {
  Layout l;
  l.offsets.reserve(pack.assets.size());
  for (const Asset& a : pack.assets) {
    // tocOffset serves as the running position, so assets lie back to back and it ends where the
    // table begins.
    l.offsets.push_back(l.tocOffset);
    l.tocOffset += a.size;
  }
  l.size = l.tocOffset + TocSize(pack);
  return l;
}

base::Result<Layout> WritePack(const std::string& path, const Pack& pack, const std::string& hints,
                               const std::string& manifestPath) {
  const Layout layout = LayOut(pack);
  auto out = Output::Open(path);
  if (!out) return std::unexpected(out.error());
  std::vector<char> buffer(4 * kMiB);
  for (const Asset& a : pack.assets) {
    Content content(a);
    for (std::uint64_t left = a.size; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      content.Fill({buffer.data(), n});
      RETURN_IF_ERROR(out->Write({buffer.data(), n}));
      left -= n;
    }
  }
  const std::string toc = TableOfContents(pack, layout);
  // Catches a table format that no longer agrees with TocSize, which would make the returned
  // layout differ from the file.
  if (toc.size() != layout.size - layout.tocOffset) return base::Fail("table size misjudged");
  RETURN_IF_ERROR(out->Write(toc));
  RETURN_IF_ERROR(out->Close());
  if (!hints.empty()) {
    std::string text;
    for (std::uint64_t offset : layout.offsets) {
      text += std::to_string(offset) + " " + manifestPath + "\n";
    }
    // The table's start is a cut too: assets of 4096 and 8192 bytes give 0, 4096 and 12288.
    text += std::to_string(layout.tocOffset) + " " + manifestPath + "\n";
    auto h = Output::Open(hints);
    if (!h) return std::unexpected(h.error());
    RETURN_IF_ERROR(h->Write(text));
    RETURN_IF_ERROR(h->Close());
  }
  return layout;
}

// Copies `from` in one pass, so `flips` must be sorted by offset. `path` must be another file, as
// opening it for output truncates it.
base::Status WriteFlipped(const std::string& from, const std::string& path,
                          const std::vector<Flip>& flips) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::FailWrap("open " + from, base::Error::FromErrno(errno));
  auto out = Output::Open(path);
  if (!out) {
    ::close(in);
    return std::unexpected(out.error());
  }
  std::vector<char> buffer(4 * kMiB);
  std::uint64_t at = 0;
  auto flip = flips.begin();
  base::Status done;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      done = base::FailWrap("read " + from, base::Error::FromErrno(errno));
      break;
    }
    if (n == 0) break;
    const std::uint64_t end = at + static_cast<std::uint64_t>(n);
    // `at` is the file offset of buffer[0]. Flips past this read wait for the next one, and those
    // beyond the end of the file are not applied.
    for (; flip != flips.end() && flip->offset < end; ++flip) {
      buffer[flip->offset - at] = static_cast<char>(buffer[flip->offset - at] ^ flip->mask);
    }
    done = out->Write({buffer.data(), static_cast<std::size_t>(n)});
    // Leaves the loop instead of returning, so the input is closed before the error is passed on.
    if (!done) break;
    at = end;
  }
  ::close(in);
  RETURN_IF_ERROR(done);
  return out->Close();
}

// Assets match by seed and size, wherever they lie and whatever their name, while the table counts
// as new in full. A re-ordered pack therefore costs only its table; an asset with a new size
// counts whole.
std::uint64_t ChangedBytes(const Pack& base, const Update& update) {
  if (!update.flips.empty()) return update.flips.size();
  std::set<std::pair<std::uint64_t, std::uint64_t>> held;
  for (const Asset& a : base.assets) held.insert({a.seed, a.size});
  std::uint64_t changed = TocSize(update.pack);
  for (const Asset& a : update.pack.assets) {
    if (!held.contains({a.seed, a.size})) changed += a.size;
  }
  return changed;
}

}  // namespace deltabench
