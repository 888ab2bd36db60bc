#pragma once

// What the fuzz targets share: a reader that serves a document in pieces and a check that stops
// the run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/io.h"

namespace fuzzing {

// Serves the document in small pieces and stops the run if the decoder ever asks for a byte
// past limit + 1.
class ChunkReader : public base::Reader {
 public:
  ChunkReader(std::string_view data, std::size_t chunk, std::int64_t bound)
      : data_(data), chunk_(chunk), bound_(bound) {}

  base::Result<std::size_t> Read(std::span<char> buffer) override {
    if (static_cast<std::int64_t>(pos_ + buffer.size()) > bound_) __builtin_trap();
    std::size_t n = std::min({buffer.size(), chunk_, data_.size() - pos_});
    std::memcpy(buffer.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  std::size_t chunk_;
  std::int64_t bound_;
  std::size_t pos_ = 0;
};

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace fuzzing
