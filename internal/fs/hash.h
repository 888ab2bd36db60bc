#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/io.h"

namespace fs {

struct HashResult {
  std::string digest;              // SHA-256 as 64 lower-case hexadecimal characters
  std::int64_t size = 0;           // bytes read
  std::optional<base::Error> err;  // the read error; digest and size then cover what was read
  bool writing = false;            // copyHashed: `err` came from writing, not from reading
};

// Streams `in` to its end through SHA-256 in large chunks; memory does not grow with the input.
HashResult Hash(base::Reader& in);
// The same through the caller's scratch buffer, for callers that hash many files in a row.
HashResult Hash(base::Reader& in, std::span<char> buffer);

// SHA-256 of bytes in memory, as 64 lower-case hexadecimal characters.
std::string HashBytes(std::string_view bytes);

// SHA-256 of bytes handed over piece by piece, as they arrive.
class HashStream {
 public:
  HashStream();
  ~HashStream();
  HashStream(const HashStream&) = delete;
  HashStream& operator=(const HashStream&) = delete;

  void Update(std::span<const char> bytes);
  // The digest of everything handed over, as 64 lower-case hexadecimal characters. Ends the
  // stream: no Update may follow.
  std::string Finish();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// Copies `in` to its end into the open descriptor `out`, hashing exactly the bytes written on
// the way; on a read or write error the result covers what was copied before it.
HashResult copyHashed(int out, base::Reader& in);

}  // namespace fs
