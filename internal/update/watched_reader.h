#pragma once

#include <optional>
#include <span>

#include "internal/base/error.h"
#include "internal/base/io.h"

namespace update {

// Passes reads through and remembers a failed one, so that a transport failure or a time-out
// while a document is decoded is told apart from a document that does not decode: the decoder
// reports a read that fails after a complete value as trailing bytes.
class WatchedReader final : public base::Reader {
 public:
  explicit WatchedReader(base::Reader& in) : in_(in) {}
  base::Result<std::size_t> Read(std::span<char> buffer) override {
    auto n = in_.Read(buffer);
    if (!n) failure_ = n.error();
    return n;
  }
  const std::optional<base::Error>& Failure() const { return failure_; }

 private:
  base::Reader& in_;
  std::optional<base::Error> failure_;
};

}  // namespace update
