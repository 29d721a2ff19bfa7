// The digest implementation under common/hash.hpp: OpenSSL on POSIX
// (common/posix/), the system's CNG (BCrypt) on Windows (common/windows/).
// A failure here can only mean memory exhaustion or a broken library, so it
// ends the process instead of being reported.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::common::detail_hash {

enum class DigestAlgorithm { Sha256, Md5 };

struct DigestState;

DigestState* new_digest(DigestAlgorithm algorithm);
void free_digest(DigestState* state) noexcept;
void feed_digest(DigestState* state, const void* data, std::size_t size);
// Writes the digest of everything fed so far (`size` bytes: 32 or 16) and
// starts the state over empty.
void finish_digest(DigestState* state, std::uint8_t* out, std::size_t size);

}  // namespace kiv::common::detail_hash
