#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "internal/release/fold_case.h"

namespace release {

// One JSON key of a strict document and the slot of the record it fills.
template <class Slot>
struct JsonField {
  std::string_view json;
  Slot slot;
};

// The field a key fills: its exact JSON key, else the one it equals ignoring case; null when
// none. The JSON keys are their own case folding, so folding the key alone is enough. Folding
// keeps the number of characters and a character has at most four bytes, so a key longer than
// four times `longestKey` characters cannot fold into any field's key and is not folded at all.
template <class Slot>
const JsonField<Slot>* MatchField(std::span<const JsonField<Slot>> fields, std::string_view key,
                                  std::size_t longestKey) {
  for (const auto& f : fields) {
    if (f.json == key) return &f;
  }
  if (key.size() > longestKey * 4) return nullptr;
  const std::string folded = FoldCase(key);
  for (const auto& f : fields) {
    if (f.json == folded) return &f;
  }
  return nullptr;
}

// The JSON key of a slot in any of `tables`, for messages; empty when none lists it.
template <class Slot>
std::string_view JsonKeyOf(std::initializer_list<std::span<const JsonField<Slot>>> tables,
                           Slot slot) {
  for (auto table : tables) {
    for (const auto& f : table) {
      if (f.slot == slot) return f.json;
    }
  }
  return "";
}

}  // namespace release
