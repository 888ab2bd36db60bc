#pragma once

#include <string>
#include <string_view>

namespace release {

// `text` folded by the Unicode simple case folding, character by character; bytes that are not
// UTF-8 stay as they are. The JSON keys of the release documents are ASCII and their own
// folding, so a key read from a document matches one ignoring case exactly when its folding
// equals it.
std::string FoldCase(std::string_view text);

}  // namespace release
