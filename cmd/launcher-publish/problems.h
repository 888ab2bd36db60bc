#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace publisher {

// The reasons a publish or an amendment is refused, gathered from the whole request before
// anything is read or written, so a studio sees every fault of a build at once.
// A path of the build in a message: any path the launcher accepts in full, a longer one by its
// start.
std::string QuotePath(std::string_view path);

class Problems {
 public:
  static constexpr std::size_t kListed = 20;

  void Add(std::string text);
  // `path` quoted, a colon, then the rule it breaks.
  void AddPath(std::string_view path, std::string_view reason);

  bool Empty() const { return count_ == 0; }
  std::size_t Count() const { return count_; }
  const std::vector<std::string>& Listed() const { return listed_; }

  // The refusal: the problem itself when there is one; otherwise "N problems; nothing was
  // written:" and the first 20 on lines of their own, then how many more were found.
  base::Error ToError() const;

 private:
  std::vector<std::string> listed_;
  std::size_t count_ = 0;
};

}  // namespace publisher
