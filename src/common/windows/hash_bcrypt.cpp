// Digests through the system's CNG interface (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include "common/hash_backend.hpp"
#include "common/result.hpp"

namespace kiv::common::detail_hash {

namespace {

// Computes SHA-256 and MD5 digests incrementally through CNG. A DigestState pairs an algorithm
// with a live hash handle: new_digest creates it, feed_digest adds data, finish_digest writes the
// result and leaves it ready for another message, and free_digest releases it. Failed CNG calls in
// these steps go to fatal() except when destroying handles.
bool bcrypt_ok(NTSTATUS status) { return status >= 0; }

// The algorithm providers are opened once and shared by every hash object,
// which CNG allows across threads.
BCRYPT_ALG_HANDLE algorithm_provider(DigestAlgorithm algorithm) {
  static BCRYPT_ALG_HANDLE sha256 = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!bcrypt_ok(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      fatal("cannot open the SHA-256 provider");
    }
    return handle;
  }();
  // Both statics initialise on the first call, so a SHA-256 request also opens the MD5 provider.
  static BCRYPT_ALG_HANDLE md5 = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!bcrypt_ok(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
      fatal("cannot open the MD5 provider");
    }
    return handle;
  }();
  return algorithm == DigestAlgorithm::Sha256 ? sha256 : md5;
}

BCRYPT_HASH_HANDLE new_hash(DigestAlgorithm algorithm) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!bcrypt_ok(::BCryptCreateHash(algorithm_provider(algorithm), &hash, nullptr, 0, nullptr, 0, 0))) {
    fatal("cannot create a digest");
  }
  return hash;
}

}  // namespace

struct DigestState {
  // Kept so that finish_digest can create a replacement hash of the same kind.
  DigestAlgorithm algorithm;
  BCRYPT_HASH_HANDLE hash;
};

DigestState* new_digest(DigestAlgorithm algorithm) { return new DigestState{algorithm, new_hash(algorithm)}; }

void free_digest(DigestState* state) noexcept {
  if (state == nullptr) return;
  ::BCryptDestroyHash(state->hash);
  delete state;
}

void feed_digest(DigestState* state, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const UCHAR*>(data);
  while (size > 0) {
    // BCryptHashData takes a 32-bit length, so larger buffers go in pieces: 2.5 GiB becomes 1, 1
    // and 0.5 GiB.
    const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (!bcrypt_ok(::BCryptHashData(state->hash, const_cast<UCHAR*>(bytes), piece, 0))) fatal("digest update failed");
    bytes += piece;
    size -= piece;
  }
}

void finish_digest(DigestState* state, std::uint8_t* out, std::size_t size) {
  // CNG requires size to match the digest length exactly: 32 for SHA-256, 16 for MD5.
  if (!bcrypt_ok(::BCryptFinishHash(state->hash, out, static_cast<ULONG>(size), 0))) fatal("digest final failed");
  ::BCryptDestroyHash(state->hash);
  // A hash created without the reusable flag accepts no data once finished, hence the new handle.
  state->hash = new_hash(state->algorithm);
}

}  // namespace kiv::common::detail_hash
