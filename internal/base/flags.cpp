/*
 * Turns command-line words into typed values written straight into variables the caller owns.
 * Registration stores the default through a pointer and keeps that pointer, stripped of its type,
 * beside a kind; Parse walks the words, ParseOne splits an option into name and value, and Set
 * converts the text by kind. Options must be registered before Parse runs, and their targets must
 * still be alive then. Problems travel upwards as text, and Parse writes them out.
 */
#include "internal/base/flags.h"

#include <charconv>
#include <optional>
#include <system_error>

#include "internal/base/duration.h"
#include "internal/base/quote.h"

namespace base {

Result<bool> ParseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
    return false;
  }
  return Fail("invalid syntax");
}

void FlagSet::String(std::string name, std::string* target, std::string value, std::string help) {
  *target = value;
  // The default is copied to the target, not moved, because its text is still needed here. An
  // empty default leaves defaultText empty, which makes Usage omit it. Registering a name again
  // replaces the earlier entry.
  flags_[std::move(name)] = {Kind::kString, target, std::move(help),
                             value.empty() ? "" : Quote(value)};
}

void FlagSet::Bool(std::string name, bool* target, bool value, std::string help) {
  *target = value;
  flags_[std::move(name)] = {Kind::kBool, target, std::move(help), value ? "true" : ""};
}

void FlagSet::Duration(std::string name, std::chrono::nanoseconds* target,
                       std::chrono::nanoseconds value, std::string help) {
  *target = value;
  flags_[std::move(name)] = {Kind::kDuration, target, std::move(help),
                             value.count() == 0 ? "" : FormatDuration(value)};
}

void FlagSet::Int(std::string name, std::int64_t* target, std::int64_t value, std::string help) {
  *target = value;
  flags_[std::move(name)] = {Kind::kInt, target, std::move(help),
                             value == 0 ? "" : std::to_string(value)};
}

void FlagSet::Strings(std::string name, std::vector<std::string>* target, std::string help) {
  target->clear();
  flags_[std::move(name)] = {Kind::kStrings, target, std::move(help), ""};
}

// Returns the problem, or an empty string on success. Each cast relies on registration having
// paired the kind with a pointer of that type. A value that fails to convert leaves the target as
// it was.
std::string FlagSet::Set(const std::string& name, Flag& flag, std::string_view value) {
  switch (flag.kind) {
    case Kind::kString:
      *static_cast<std::string*>(flag.target) = value;
      return "";
    case Kind::kBool: {
      auto b = ParseBool(value);
      if (!b)
        return "invalid boolean value " + Quote(value) + " for -" + name + ": " + b.error().Text();
      *static_cast<bool*>(flag.target) = *b;
      return "";
    }
    case Kind::kDuration: {
      auto d = ParseDuration(value);
      if (!d) return "invalid value " + Quote(value) + " for flag -" + name + ": parse error";
      *static_cast<std::chrono::nanoseconds*>(flag.target) = *d;
      return "";
    }
    case Kind::kInt: {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // from_chars stops at the first character it can't use, so "5x" yields 5 with end short of
      // the text; comparing end rejects it. A number beyond 64 bits shows up in ec.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        return "invalid value " + Quote(value) + " for flag -" + name + ": parse error";
      }
      *static_cast<std::int64_t*>(flag.target) = n;
      return "";
    }
    case Kind::kStrings:
      static_cast<std::vector<std::string>*>(flag.target)->emplace_back(value);
      return "";
  }
  return "";
}

// Expects args[i] to be a dash and at least one more character, as Parse has checked. Moves i past
// the option and any separate value.
FlagSet::Outcome FlagSet::ParseOne(std::span<const std::string> args, std::size_t& i,
                                   std::string& problem) {
  std::string_view arg = args[i];
  std::string_view body = arg.substr(1);
  if (body.starts_with('-')) body.remove_prefix(1);
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    problem = "bad flag syntax: " + std::string(arg);
    return Outcome::kError;
  }
  ++i;
  std::string name(body);
  std::optional<std::string_view> value;
  // Only the first '=' splits: "-dir=a=b" gives "dir" and "a=b". "--dir=" gives a present but
  // empty value, so no further word is taken.
  if (auto eq = body.find('='); eq != std::string_view::npos) {
    name = body.substr(0, eq);
    value = body.substr(eq + 1);
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Tested after the lookup, so a registered "h" or "help" takes precedence.
    if (name == "h" || name == "help") return Outcome::kHelp;
    problem = "flag provided but not defined: -" + name;
    return Outcome::kError;
  }
  Flag& flag = it->second;
  if (!value && flag.kind != Kind::kBool) {
    if (i >= args.size()) {
      problem = "flag needs an argument: -" + name;
      return Outcome::kError;
    }
    value = args[i++];
  }
  problem = Set(name, flag, value.value_or("true"));
  return problem.empty() ? Outcome::kOk : Outcome::kError;
}

// Options take effect as they are read: those before a problem keep their new values, while rest_
// stays empty on an error or help.
FlagSet::Outcome FlagSet::Parse(std::span<const std::string> args, std::FILE* diagnostics) {
  rest_.clear();
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option or a lone "-"
    if (arg == "--") {
      ++i;
      break;
    }
    std::string problem;
    Outcome outcome = ParseOne(args, i, problem);
    if (outcome == Outcome::kError) {
      std::string text = problem + "\n" + AfterProblem();
      std::fwrite(text.data(), 1, text.size(), diagnostics);
      return outcome;
    }
    if (outcome == Outcome::kHelp) {
      std::string text = Usage();
      std::fwrite(text.data(), 1, text.size(), diagnostics);
      return outcome;
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOk;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  if (!description_.empty()) out += description_ + "\nOptions:\n";
  for (const auto& [name, flag] : flags_) {
    out += "  -" + name;
    if (flag.kind == Kind::kString) out += " string";
    if (flag.kind == Kind::kDuration) out += " duration";
    if (flag.kind == Kind::kInt) out += " int";
    if (flag.kind == Kind::kStrings) out += " string (repeatable)";
    out += "\n    \t" + flag.help;
    if (!flag.defaultText.empty()) out += " (default " + flag.defaultText + ")";
    out += "\n";
  }
  return out;
}

std::string FlagSet::AfterProblem() const {
  return problemPointer_.empty() ? Usage() : problemPointer_ + "\n";
}

}  // namespace base
