/*
 * Gathers refusal texts and joins them into one error, keeping the first kListed texts but
 * counting them all.
 */
#include "cmd/launcher-publish/problems.h"

#include "internal/base/quote.h"
#include "internal/release/limits.h"

namespace publisher {

std::string QuotePath(std::string_view path) {
  return base::QuoteShort(path, release::kMaxPathBytes);
}

void Problems::Add(std::string text) {
  if (listed_.size() < kListed) listed_.push_back(std::move(text));
  ++count_;
}

void Problems::AddPath(std::string_view path, std::string_view reason) {
  Add(QuotePath(path) + ": " + std::string(reason));
}

// With 25 problems this lists 20 lines and ends with "and 5 more". It returns an error even when
// nothing was added, so test Empty() first.
base::Error Problems::ToError() const {
  if (count_ == 1) return base::Error(listed_.front());
  std::string text = std::to_string(count_) + " problems; nothing was written:";
  for (const auto& line : listed_) text += "\n  " + line;
  if (count_ > listed_.size()) {
    text += "\n  and " + std::to_string(count_ - listed_.size()) + " more";
  }
  return base::Error(std::move(text));
}

}  // namespace publisher
