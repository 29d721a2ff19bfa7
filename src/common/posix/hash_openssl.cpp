// Digests through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "common/hash_backend.hpp"
#include "common/result.hpp"

namespace kiv::common::detail_hash {

struct DigestState {
  EVP_MD_CTX* ctx;
  const EVP_MD* md;
};

namespace {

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

}  // namespace

DigestState* new_digest(DigestAlgorithm algorithm) {
  const EVP_MD* md = algorithm == DigestAlgorithm::Sha256 ? sha256_md() : EVP_md5();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) fatal("cannot initialise an OpenSSL digest");
  return new DigestState{ctx, md};
}

void free_digest(DigestState* state) noexcept {
  if (state == nullptr) return;
  EVP_MD_CTX_free(state->ctx);
  delete state;
}

void feed_digest(DigestState* state, const void* data, std::size_t size) {
  if (size != 0 && EVP_DigestUpdate(state->ctx, data, size) != 1) fatal("OpenSSL digest update failed");
}

void finish_digest(DigestState* state, std::uint8_t* out, std::size_t size) {
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state->ctx, out, &len) != 1 || len != size) fatal("OpenSSL digest final failed");
  if (EVP_DigestInit_ex(state->ctx, state->md, nullptr) != 1) fatal("cannot reinitialise an OpenSSL digest");
}

}  // namespace kiv::common::detail_hash
