// Local artifacts (file contents named by their SHA-256 identity), their
// inspection verdicts, the stored copies of them inside warehouse items, the
// mappings from contents to marketplace products, and two lookups of product
// downloadables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

enum class ArtifactInspectionState : std::uint8_t { Untrusted, Inspected, Admitted, Rejected };
std::string_view stored_text(ArtifactInspectionState state);
// The state of a stored text; `CorruptValue` "artifact inspection state".
ZovResult<ArtifactInspectionState> parse_inspection_state(std::string_view text);

enum class CopyRole : std::uint8_t { Original, GeneratedVpm };
std::string_view stored_text(CopyRole role);
// The role of a stored text ("original", "generated_vpm"); any other text is
// none (each reader names the field in its own words).
std::optional<CopyRole> parse_copy_role(std::string_view text);
// Shown as the stored texts.
KIV_JSON_CODEC(CopyRole);

// "sha256:" and 64 lower-case hexadecimal digits.
bool is_artifact_identity(std::string_view text);

// The 32 bytes of a digest.
using ArtifactDigestBytes = std::array<std::uint8_t, 32>;

// Reads the 64 digits of a canonical identity ("sha256:" and 64 lower-case
// hex digits) into `bytes`; false (and `bytes` unspecified) for any other
// text.
bool decode_artifact_identity(std::string_view text, ArtifactDigestBytes& bytes);

// An artifact identity as a long listing holds it: the 32 digest bytes in
// place of the 71-character text, so that a listed copy costs no heap text
// for it. A stored text of any other form (the store never writes one, but
// the database may hold it) is kept as it is, so `text()` always answers
// exactly the stored text. The default is the empty text.
class ArtifactDigest {
 public:
  ArtifactDigest() = default;
  explicit ArtifactDigest(std::string_view text) { assign(text); }
  ArtifactDigest(const ArtifactDigest& other);
  ArtifactDigest& operator=(const ArtifactDigest& other);
  ArtifactDigest(ArtifactDigest&&) noexcept = default;
  ArtifactDigest& operator=(ArtifactDigest&&) noexcept = default;
  ~ArtifactDigest() = default;

  void assign(std::string_view text);
  // "sha256:" and the 64 lower-case hex digits, or the stored text.
  std::string text() const;

  friend bool operator==(const ArtifactDigest& a, const ArtifactDigest& b);
  friend bool operator==(const ArtifactDigest& digest, std::string_view text);

 private:
  ArtifactDigestBytes bytes_{};
  bool canonical_ = false;
  // The text when it is not canonical; null for the empty text.
  std::unique_ptr<std::string> other_;
};
// Written and read as its text.
KIV_JSON_CODEC(ArtifactDigest);

struct LocalArtifact {
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> suggested_file_name;
  ArtifactInspectionState inspection_state = ArtifactInspectionState::Untrusted;
  std::optional<std::string> rejection_reason;
  std::optional<std::string> inspected_at;
  std::optional<std::string> download_id;
  std::string first_seen_at;

  bool operator==(const LocalArtifact&) const = default;
};

struct NewLocalArtifact {
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> suggested_file_name;
  std::optional<std::string> download_id;
  std::string first_seen_at;
};

struct RegisteredArtifact {
  LocalArtifact artifact;
  bool already_registered = false;
};

struct ArtifactCopy {
  std::string copy_id;
  std::string warehouse_item_id;
  std::string artifact_sha256;
  std::string relative_path;
  std::string stored_path;
  CopyRole role = CopyRole::Original;
  std::string created_at;

  bool operator==(const ArtifactCopy&) const = default;
};

// Registers a content as untrusted, or answers the row already there when its
// size agrees ("sha256 {} recorded {} bytes, sighting reports {}" when not).
ZovResult<RegisteredArtifact> register_local_artifact(ZovStore& store, const NewLocalArtifact& artifact);

// The artifact row, none when absent; on the caller's held connection.
ZovResult<std::optional<LocalArtifact>> read_local_artifact(ZovStore::Locked& locked,
                                                            std::string_view artifact_sha256);
// The same under its own lock hold.
ZovResult<std::optional<LocalArtifact>> find_local_artifact(ZovStore& store,
                                                            std::string_view artifact_sha256);

// untrusted -> inspected | rejected, inspected -> admitted | rejected; a
// rejection needs a reason, and only a rejection takes one.
ZovResult<LocalArtifact> transition_artifact_inspection_state(
    ZovStore& store, std::string_view artifact_sha256, ArtifactInspectionState target,
    const std::optional<std::string>& inspected_at,
    const std::optional<std::string>& rejection_reason);

// A new copy ("cpy-" id) of a registered content in an existing item. A path
// taken in the item is `CorruptValue` "artifact copy" "{item}:{path}".
ZovResult<ArtifactCopy> add_artifact_copy(ZovStore& store, std::string_view warehouse_item_id,
                                          std::string_view artifact_sha256,
                                          std::string_view relative_path,
                                          std::string_view stored_path, CopyRole role,
                                          std::string_view created_at);

// True when exactly one row was deleted; no other table is touched.
ZovResult<bool> delete_artifact_copy(ZovStore& store, std::string_view copy_id);
// The same on the store's connection that the caller holds (inside its
// transaction).
ZovResult<bool> delete_artifact_copy(ZovStore::Locked& locked, std::string_view copy_id);

// Maps a content to an observed product; true when the mapping existed (the
// first one stays).
ZovResult<bool> map_artifact_to_product(ZovStore& store, std::string_view artifact_sha256,
                                        std::string_view product_id,
                                        const std::optional<std::string>& native_subproduct_id,
                                        const std::optional<std::string>& channel,
                                        std::string_view mapped_at);

// The product under which the downloadable was seen first.
ZovResult<std::optional<std::string>> find_product_of_downloadable(ZovStore& store,
                                                                   std::int64_t downloadable_id);

// The product's downloadables (id, anchor text) by first sighting.
ZovResult<std::vector<std::pair<std::int64_t, std::string>>> list_product_downloadables(
    ZovStore& store, std::string_view product_id);

}  // namespace kiv::zov_store
