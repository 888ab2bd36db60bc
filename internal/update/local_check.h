#pragma once

#include <atomic>
#include <span>

#include "internal/fs/root.h"
#include "internal/release/documents.h"

namespace update {

// Whether the file at the entry's path already is the entry: a regular file of the entry's size
// and digest. Never blocks and never opens a device, FIFO or socket for reading; any failure
// answers false. The executable flag plays no part.
bool matches(const fs::Root& root, const release::File& entry);
// The same, hashing through the caller's scratch `buffer`; once `stop` is set a hash under way
// gives up at its next read and the answer is false.
bool matches(const fs::Root& root, const release::File& entry, std::span<char> buffer,
             const std::atomic<bool>& stop);

}  // namespace update
