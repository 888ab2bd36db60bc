#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace release {

// Standard base64 (RFC 4648 section 4: "+" and "/", padded with "=" to a multiple of four).
std::string EncodeBase64(std::string_view bytes);

// The bytes `text` encodes, or nothing unless `text` is exactly what EncodeBase64 writes for
// them: no white space or line breaks, no missing or extra padding, no "=" inside, and the bits
// that the last character carries beyond the data all zero. So every byte string has one text.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace release
