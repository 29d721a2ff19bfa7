#include "common/hash.hpp"

#include <openssl/evp.h>

#include <utility>

namespace kiv::common {
namespace {

constexpr std::size_t kFileChunkSize = 256 * 1024;

// SHA-256 as fetched once from OpenSSL's providers. `EVP_sha256()` names the
// algorithm without an implementation, so OpenSSL 3 looks it up again on
// every initialisation, which costs more than hashing a small file.
const EVP_MD* sha256_md() {
  static const EVP_MD* const fetched = [] {
    const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md != nullptr ? md : EVP_sha256();
  }();
  return fetched;
}

EVP_MD_CTX* new_context(const EVP_MD* md) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    fatal("cannot initialise an OpenSSL digest");
  }
  return ctx;
}

void feed(EVP_MD_CTX* ctx, const void* data, std::size_t size) {
  if (size != 0 && EVP_DigestUpdate(ctx, data, size) != 1) fatal("OpenSSL digest update failed");
}

template <std::size_t N>
std::array<std::uint8_t, N> finish_and_reset(EVP_MD_CTX* ctx, const EVP_MD* md) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != N) fatal("OpenSSL digest final failed");
  if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) fatal("cannot reinitialise an OpenSSL digest");
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> one_shot(const EVP_MD* md, std::string_view bytes) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    fatal("OpenSSL digest failed");
  }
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

Sha256Hasher::Sha256Hasher() : ctx_(new_context(sha256_md())) {}
Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(ctx_); }
Sha256Hasher::Sha256Hasher(Sha256Hasher&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)) {}
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}
void Sha256Hasher::update(std::string_view bytes) {
  if (ctx_ == nullptr) fatal("Sha256Hasher used after move");
  feed(ctx_, bytes.data(), bytes.size());
}
void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
  if (ctx_ == nullptr) fatal("Sha256Hasher used after move");
  feed(ctx_, bytes.data(), bytes.size());
}
Sha256Digest Sha256Hasher::finish() {
  if (ctx_ == nullptr) fatal("Sha256Hasher used after move");
  return finish_and_reset<32>(ctx_, sha256_md());
}

Md5Hasher::Md5Hasher() : ctx_(new_context(EVP_md5())) {}
Md5Hasher::~Md5Hasher() { EVP_MD_CTX_free(ctx_); }
Md5Hasher::Md5Hasher(Md5Hasher&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
Md5Hasher& Md5Hasher::operator=(Md5Hasher&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}
void Md5Hasher::update(std::string_view bytes) {
  if (ctx_ == nullptr) fatal("Md5Hasher used after move");
  feed(ctx_, bytes.data(), bytes.size());
}
void Md5Hasher::update(std::span<const std::uint8_t> bytes) {
  if (ctx_ == nullptr) fatal("Md5Hasher used after move");
  feed(ctx_, bytes.data(), bytes.size());
}
Md5Digest Md5Hasher::finish() {
  if (ctx_ == nullptr) fatal("Md5Hasher used after move");
  return finish_and_reset<16>(ctx_, EVP_md5());
}

Sha256Digest sha256(std::string_view bytes) { return one_shot<32>(sha256_md(), bytes); }

std::string sha256_hex(std::string_view bytes) { return to_hex_lower(sha256(bytes)); }

std::string digest_text(const Sha256Digest& digest) { return "sha256:" + to_hex_lower(digest); }

std::string sha256_digest_text(std::string_view bytes) { return digest_text(sha256(bytes)); }

Md5Digest md5(std::string_view bytes) { return one_shot<16>(EVP_md5(), bytes); }

std::string md5_hex(std::string_view bytes) { return to_hex_lower(md5(bytes)); }

Result<Sha256Digest, FsError> sha256_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  Sha256Hasher hasher;
  KIV_TRY_VOID(read_file_chunks(path, max_bytes, kFileChunkSize,
                                [&](std::string_view chunk) { hasher.update(chunk); }));
  return hasher.finish();
}

}  // namespace kiv::common
