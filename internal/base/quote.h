#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The text in double quotes, with quotes, backslashes and non-printable characters escaped
// (\n, \t, \x7f, \u200b, ...); bytes that are not UTF-8 appear as \xNN.
std::string Quote(std::string_view text);

// How much of a value QuoteShort shows unless told otherwise: enough for any key, version or
// digest a document may hold.
inline constexpr std::size_t kQuoteShown = 64;

// Quote of at most the first `shown` bytes of text, cut between characters, followed by "..."
// outside the quotes when something was left out. Text from documents and other outside input
// may be megabytes long; a message quotes it with this, so that it stays one readable line.
std::string QuoteShort(std::string_view text, std::size_t shown = kQuoteShown);

}  // namespace base
