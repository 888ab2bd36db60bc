#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace base {

// "true" or "false" in the usual spellings (1, t, T, TRUE, true, True and their negatives).
Result<bool> ParseBool(std::string_view text);

// Command-line options written -name value or -name=value, with one or two dashes. A boolean
// standing alone means true and takes a value only as -name=value. Parsing stops at the first
// argument that is not an option (no leading dash, or a lone "-") and just after "--".
class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each stores its default into *target now and the parsed value later.
  void String(std::string name, std::string* target, std::string value, std::string help);
  void Bool(std::string name, bool* target, bool value, std::string help);
  void Duration(std::string name, std::chrono::nanoseconds* target, std::chrono::nanoseconds value,
                std::string help);
  // A decimal integer within the signed 64-bit range.
  void Int(std::string name, std::int64_t* target, std::int64_t value, std::string help);
  // A repeatable option: each occurrence appends its value. Starts out empty.
  void Strings(std::string name, std::vector<std::string>* target, std::string help);

  // Text shown between the usage heading and the options, such as what each mode of the program
  // does; each line ends with a newline. None by default.
  void Describe(std::string text) { description_ = std::move(text); }
  // A line that replaces the usage listing after a problem, such as where to find the usage:
  // a long listing buries the one line that says what went wrong. None by default.
  void PointAfterProblems(std::string line) { problemPointer_ = std::move(line); }
  // The line a problem is followed by: the pointer when set, otherwise the usage listing.
  std::string AfterProblem() const;

  // On an error, writes the problem and AfterProblem() to `diagnostics`; on -h or -help
  // (unless defined), the usage listing alone.
  Outcome Parse(std::span<const std::string> args, std::FILE* diagnostics = stderr);
  // The arguments left after parsing stopped.
  const std::vector<std::string>& Rest() const { return rest_; }
  // A heading naming the program, then each option alphabetically with its value type, its
  // help text and its default where that is not zero, false or empty.
  std::string Usage() const;

 private:
  enum class Kind { kString, kBool, kDuration, kInt, kStrings };
  struct Flag {
    Kind kind;
    void* target;
    std::string help;
    std::string defaultText;  // empty when the default is zero
  };
  Outcome ParseOne(std::span<const std::string> args, std::size_t& i, std::string& problem);
  static std::string Set(const std::string& name, Flag& flag, std::string_view value);

  std::string program_;
  std::map<std::string, Flag> flags_;  // ordered: the usage listing is alphabetical
  std::vector<std::string> rest_;
  std::string description_;
  std::string problemPointer_;
};

}  // namespace base
