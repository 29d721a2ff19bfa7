#include "common/hash.hpp"

#include <utility>

#include "common/hash_backend.hpp"

namespace kiv::common {
namespace {

constexpr std::size_t kFileChunkSize = 256 * 1024;

using detail_hash::DigestAlgorithm;

template <std::size_t N>
std::array<std::uint8_t, N> one_shot(DigestAlgorithm algorithm, std::string_view bytes) {
  std::array<std::uint8_t, N> out{};
  detail_hash::DigestState* state = detail_hash::new_digest(algorithm);
  detail_hash::feed_digest(state, bytes.data(), bytes.size());
  detail_hash::finish_digest(state, out.data(), N);
  detail_hash::free_digest(state);
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> finish_and_reset(detail_hash::DigestState* state) {
  std::array<std::uint8_t, N> out{};
  detail_hash::finish_digest(state, out.data(), N);
  return out;
}

}  // namespace

std::string to_hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string to_hex_lower(std::string_view bytes) {
  return to_hex_lower(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Hasher::Sha256Hasher() : ctx_(detail_hash::new_digest(DigestAlgorithm::Sha256)) {}
Sha256Hasher::~Sha256Hasher() { detail_hash::free_digest(ctx_); }
Sha256Hasher::Sha256Hasher(Sha256Hasher&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)) {}
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&& other) noexcept {
  if (this != &other) {
    detail_hash::free_digest(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}
void Sha256Hasher::update(std::string_view bytes) {
  if (ctx_ == nullptr) fatal("Sha256Hasher used after move");
  detail_hash::feed_digest(ctx_, bytes.data(), bytes.size());
}
void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
  if (ctx_ == nullptr) fatal("Sha256Hasher used after move");
  detail_hash::feed_digest(ctx_, bytes.data(), bytes.size());
}
Sha256Digest Sha256Hasher::finish() {
  if (ctx_ == nullptr) fatal("Sha256Hasher used after move");
  return finish_and_reset<32>(ctx_);
}

Md5Hasher::Md5Hasher() : ctx_(detail_hash::new_digest(DigestAlgorithm::Md5)) {}
Md5Hasher::~Md5Hasher() { detail_hash::free_digest(ctx_); }
Md5Hasher::Md5Hasher(Md5Hasher&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
Md5Hasher& Md5Hasher::operator=(Md5Hasher&& other) noexcept {
  if (this != &other) {
    detail_hash::free_digest(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}
void Md5Hasher::update(std::string_view bytes) {
  if (ctx_ == nullptr) fatal("Md5Hasher used after move");
  detail_hash::feed_digest(ctx_, bytes.data(), bytes.size());
}
void Md5Hasher::update(std::span<const std::uint8_t> bytes) {
  if (ctx_ == nullptr) fatal("Md5Hasher used after move");
  detail_hash::feed_digest(ctx_, bytes.data(), bytes.size());
}
Md5Digest Md5Hasher::finish() {
  if (ctx_ == nullptr) fatal("Md5Hasher used after move");
  return finish_and_reset<16>(ctx_);
}

Sha256Digest sha256(std::string_view bytes) { return one_shot<32>(DigestAlgorithm::Sha256, bytes); }

std::string sha256_hex(std::string_view bytes) { return to_hex_lower(sha256(bytes)); }

std::string digest_text(const Sha256Digest& digest) { return "sha256:" + to_hex_lower(digest); }

std::string sha256_digest_text(std::string_view bytes) { return digest_text(sha256(bytes)); }

Md5Digest md5(std::string_view bytes) { return one_shot<16>(DigestAlgorithm::Md5, bytes); }

std::string md5_hex(std::string_view bytes) { return to_hex_lower(md5(bytes)); }

Result<Sha256Digest, FsError> sha256_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  Sha256Hasher hasher;
  KIV_TRY_VOID(read_file_chunks(path, max_bytes, kFileChunkSize,
                                [&](std::string_view chunk) { hasher.update(chunk); }));
  return hasher.finish();
}

}  // namespace kiv::common
