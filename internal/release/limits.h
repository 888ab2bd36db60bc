#pragma once

#include <cstddef>
#include <cstdint>

namespace release {

// Every limit of the release documents, in one place: the launcher, the publisher and the
// tests all read them from here.

// Sizes of the documents as stored. A 1 MiB policy grows by a third in base64, which bounds its
// signed envelope.
inline constexpr std::int64_t kPolicyLimit = 1 << 20;
inline constexpr std::int64_t kManifestLimit = 32 << 20;
inline constexpr std::int64_t kEnvelopeLimit = 2 << 20;

// Signatures a signed policy may carry: a key rotation needs two or three, and each one costs a
// launcher a pass over the whole policy when its key is trusted.
inline constexpr std::size_t kMaxSignatures = 16;

// Limits of a policy. The map limits equal the number of known targets.
inline constexpr std::size_t kMaxTargets = 10;
inline constexpr std::size_t kMaxMessages = 20;
inline constexpr std::size_t kMaxMessageBytes = 2'000;
inline constexpr std::size_t kMaxVersionsPerTarget = 100;

// Limits of a manifest.
inline constexpr std::size_t kMaxFiles = 200'000;
inline constexpr std::size_t kMaxPathBytes = 512;
inline constexpr std::int64_t kMaxFileSize = std::int64_t{8} << 30;      // 8 GiB
inline constexpr std::int64_t kMaxReleaseSize = std::int64_t{64} << 30;  // 64 GiB

}  // namespace release
