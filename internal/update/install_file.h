#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/io.h"
#include "internal/fs/root.h"
#include "internal/fs/sync.h"
#include "internal/release/documents.h"

namespace update {

// The file steps of an installation, each through the confined directory handle.

// Creates a temporary of ours afresh: whatever stands at `name` is removed first and the file is
// created exclusively, so a link planted there is replaced, never written through (it could
// lead to a player's file, or be renamed into place as a link). `access` is O_WRONLY or O_RDWR.
base::Result<base::UniqueFd> CreateFresh(const fs::Root& root, const std::string& name,
                                         int access = O_WRONLY);

// Opens the staged file `name` of ours for reading and writing, creating it (0600) when absent.
// Anything but a plain file standing there is replaced by a fresh one rather than used: a link
// planted in the directory could lead a write into a player's file, and a FIFO or device must
// never be opened at all, so the name is looked at first (as matches does). The open itself
// follows no link and never blocks, and what it opened is looked at again, for a name swapped
// in between.
base::Result<base::UniqueFd> OpenStagedFile(const fs::Root& root, const std::string& name);

// Copies the verified staged file `staged` to the entry's path: parents made (0755 less the
// umask), a copy hashed while it is written to ".downloads/<digest>.install", flushed, given
// 0755 or 0644 exactly, then renamed over the path in one step. Fails with "staged file checksum
// mismatch" when the copy is not the entry's content. No ".install" file outlives the call.
// `flush` makes the flushes.
base::Status installFile(const fs::Root& root, const std::string& staged,
                         const release::File& entry,
                         const fs::FlushCalls& flush = fs::StorageFlush());

// Puts the verified staged file itself at the entry's path, for the last entry of its group: the
// same parents, check, mode and flush as installFile, without writing the content a second time.
// The staged file is hashed again through the descriptor that is then given the mode and
// flushed, and renamed over the path in one step; after a failure it stays staged, except after a
// failed flush: the bytes it holds may never reach the disk, and a later flush that succeeds
// would not say so, so the staged file is removed and its content must be fetched again. A
// staged name that is a link, or a file another name shares, is copied by installFile instead,
// so that an installed path is never a link and never shares its file with another name.
// `flush` makes the flushes.
base::Status InstallStaged(const fs::Root& root, const std::string& staged,
                           const release::File& entry,
                           const fs::FlushCalls& flush = fs::StorageFlush());

// Removes from ".downloads" the staged files (".part", and ".install" copies a killed run left)
// of every digest the manifest does not list, so that content of another release neither
// stays for ever nor keeps a full disk full. Nothing else there, and nothing outside, is
// touched; failures to list or remove are ignored, as the files are only litter.
void ClearStaging(const fs::Root& root, std::span<const release::File> files);

}  // namespace update
