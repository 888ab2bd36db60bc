#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace deltabench {

// A synthetic game content pack, as a studio's pack tool lays one out: assets back to back, then a
// text table of contents listing each asset's offset, size and content tag, then a fixed trailer
// that points at the table. Asset bytes are pseudo-random (what compressed assets look like to a
// chunker) or JSON-like text tables; everything follows from seeds, so a pack is described here
// by its list of assets and written on demand.
struct Asset {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t seed = 0;  // the content: equal seeds and sizes, equal bytes
  bool table = false;      // JSON-like text rather than random bytes
};

struct Pack {
  std::vector<Asset> assets;  // in file order
};

// One byte changed in place: the byte at `offset` xor `mask` (never 0).
struct Flip {
  std::uint64_t offset = 0;
  std::uint8_t mask = 1;
};

// A new version of the base pack. Either a new list of assets, or (when `flips` is not empty) the
// base pack's very bytes with some changed, table of contents and all.
struct Update {
  std::string name;   // one word, for benchmark names
  std::string title;  // for the table
  Pack pack;
  std::vector<Flip> flips;
};

// Where a written pack's parts lie.
struct Layout {
  std::vector<std::uint64_t> offsets;  // of each asset, in file order
  std::uint64_t tocOffset = 0;
  std::uint64_t size = 0;  // the whole file; the table and trailer run from tocOffset to here
};

// About `bytes` of assets (the last asset that crosses it ends the pack), sizes spread
// log-uniformly from 4 KiB to 4 MiB with a lean towards the small end, one in ten a text table of
// 1 to 256 KiB; about 2,300 assets per GiB.
Pack BasePack(std::uint64_t bytes, std::uint64_t seed);

// The updates measured, each a new version of `base`: assets replaced in place, inserted
// mid-file, removed, re-ordered, everything recompressed, new versions appended, and one byte
// changed in every MiB.
std::vector<Update> Updates(const Pack& base, std::uint64_t baseSize, std::uint64_t seed);

// Where `pack`'s parts would lie, without writing it.
Layout LayOut(const Pack& pack);

// Writes `pack` to `path`; `hints` (when not empty) receives the publisher's cut hints, a line
// "<offset> <manifestPath>" for every asset start and the table of contents.
base::Result<Layout> WritePack(const std::string& path, const Pack& pack, const std::string& hints,
                               const std::string& manifestPath);

// Copies `from` to `path` with `flips` applied.
base::Status WriteFlipped(const std::string& from, const std::string& path,
                          const std::vector<Flip>& flips);

// What an update truly changed, in bytes: the assets whose content the base does not hold, plus
// the new table of contents and trailer. For a flipped copy, the number of bytes flipped.
std::uint64_t ChangedBytes(const Pack& base, const Update& update);

}  // namespace deltabench
