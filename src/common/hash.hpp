// SHA-256 and MD5 (OpenSSL on POSIX, the system's CNG on Windows), and
// lower-case hex text.
//
// Digests are fixed-size byte arrays. The hashers are incremental (feed any
// number of pieces, then finish once); the free functions hash one buffer.
// A failure inside the digest library can only mean memory exhaustion or a
// broken library, so it ends the process instead of being reported.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "common/fs_safe.hpp"
#include "common/result.hpp"

namespace kiv::common {

namespace detail_hash {
struct DigestState;
}

using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;

// Lower-case hexadecimal text of bytes, two digits per byte.
std::string to_hex_lower(std::span<const std::uint8_t> bytes);
std::string to_hex_lower(std::string_view bytes);

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&& other) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&& other) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  // Returns the digest of everything fed so far and starts over empty.
  Sha256Digest finish();

 private:
  detail_hash::DigestState* ctx_;
};

class Md5Hasher {
 public:
  Md5Hasher();
  ~Md5Hasher();
  Md5Hasher(Md5Hasher&& other) noexcept;
  Md5Hasher& operator=(Md5Hasher&& other) noexcept;
  Md5Hasher(const Md5Hasher&) = delete;
  Md5Hasher& operator=(const Md5Hasher&) = delete;

  void update(std::string_view bytes);
  void update(std::span<const std::uint8_t> bytes);
  // Returns the digest of everything fed so far and starts over empty.
  Md5Digest finish();

 private:
  detail_hash::DigestState* ctx_;
};

Sha256Digest sha256(std::string_view bytes);
// The 64 lower-case hex digits of SHA-256 over `bytes`.
std::string sha256_hex(std::string_view bytes);
// "sha256:" followed by the 64 lower-case hex digits of SHA-256 over `bytes`.
std::string sha256_digest_text(std::string_view bytes);
// "sha256:" followed by the 64 lower-case hex digits of `digest`.
std::string digest_text(const Sha256Digest& digest);

Md5Digest md5(std::string_view bytes);
// The 32 lower-case hex digits of MD5 over `bytes`.
std::string md5_hex(std::string_view bytes);

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

// Streams a regular file through SHA-256 in 256 KiB pieces. The file is
// opened without following a symbolic link in its last component and must
// be a regular file of at most `max_bytes` bytes.
Result<Sha256Digest, FsError> sha256_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes = kNoSizeLimit);

}  // namespace kiv::common
