/*
 * Keeps the store's record of local artifacts: one row per SHA-256 identity with its inspection
 * state, the copies of it in warehouse items, and its mappings to products. Registration creates
 * the row as untrusted, transitions then move it along, and copies and mappings are refused until
 * the row exists. Functions given a ZovStore take its lock themselves, while those given a Locked
 * work under the caller's; writes that depend on an earlier read share one immediate transaction
 * with it, so an error undoes the whole step. Identity texts go through one decoder, which both
 * the validity check and ArtifactDigest use.
 */
#include "zov-store/local_artifacts.hpp"

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "common/hash.hpp"
#include "common/unicode.hpp"

namespace kiv::zov_store {

namespace {

// The position of each text must equal the numeric value of its enumerator, since stored_text
// indexes the table and parse_inspection_state casts the index back. Reordering one side alone
// would make stored rows read as another state. The insert in register_local_artifact spells
// 'untrusted' out in its SQL and has to match the first entry.
constexpr std::string_view kInspectionStates[] = {"untrusted", "inspected", "admitted", "rejected"};
// SQLite integers are signed 64-bit, whereas sizes in memory are unsigned, so the upper half of
// the unsigned range cannot be stored.
constexpr std::int64_t kMaxArtifactSize = std::numeric_limits<std::int64_t>::max();

// read_local_artifact reads these columns by position, 0 to 7; a change to the list must be made
// there as well.
constexpr const char* kSelectArtifact =
    "SELECT artifact_sha256, size_bytes, suggested_file_name, inspection_state, rejection_reason, "
    "inspected_at, download_id, first_seen_at FROM local_artifacts WHERE artifact_sha256 = ?1";

// Expects a statement whose single parameter ?1 is the key. One step is enough, as the presence of
// a first row is the answer; a failing statement comes back as an error and is not mistaken for a
// missing row.
ZovResult<bool> local_artifacts_row_exists(ZovStore::Locked& locked, const char* sql,
                                           std::string_view key) {
  KIV_TRY(auto select, locked.cached(sql));
  KIV_TRY_VOID(select->bind_borrowed(1, key));
  KIV_TRY(const bool found, select->step());
  return found;
}

// Admitted and Rejected are final, and staying in the same state is refused as well. An untrusted
// artifact cannot be admitted directly: it has to pass through Inspected first.
bool local_artifacts_transition_allowed(ArtifactInspectionState from, ArtifactInspectionState to) {
  using S = ArtifactInspectionState;
  return (from == S::Untrusted && (to == S::Inspected || to == S::Rejected)) ||
         (from == S::Inspected && (to == S::Admitted || to == S::Rejected));
}

}  // namespace

// The view points at a string literal and stays valid for the whole run. The state must be one of
// the table's four, because its value is used as the index.
std::string_view stored_text(ArtifactInspectionState state) {
  return kInspectionStates[static_cast<std::size_t>(state)];
}

// The match is exact, so "Admitted" with a capital is an error. Unknown text is reported as
// corrupt and not mapped to some default state, which would hide a damaged row.
ZovResult<ArtifactInspectionState> parse_inspection_state(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kInspectionStates); ++i) {
    if (text == kInspectionStates[i]) return static_cast<ArtifactInspectionState>(i);
  }
  return Err(ZovStoreError::corrupt_value("artifact inspection state", std::string(text)));
}

// These texts are written to the role column and must stay in step with parse_copy_role below.
std::string_view stored_text(CopyRole role) {
  return role == CopyRole::Original ? "original" : "generated_vpm";
}

// Unknown text gives an empty optional and no store error, leaving the caller to decide what it
// means.
std::optional<CopyRole> parse_copy_role(std::string_view text) {
  if (text == "original") return CopyRole::Original;
  if (text == "generated_vpm") return CopyRole::GeneratedVpm;
  return std::nullopt;
}

// Runs the full decoder and drops the bytes, so this check accepts exactly the texts that
// ArtifactDigest holds as canonical. Upper-case hex digits are refused.
bool is_artifact_identity(std::string_view text) {
  ArtifactDigestBytes bytes;
  return decode_artifact_identity(text, bytes);
}

namespace detail_local_artifacts {

constexpr std::string_view kIdentityPrefix = "sha256:";
constexpr std::size_t kDigestBytes = 32;

#if defined(__SSE2__)
// Decodes the 64 digits of a digest sixteen at a time into its 32 bytes, or
// answers false when any of them is not a lower-case hex digit (every
// library listing decodes each stored digest, millions in a large library).
// A byte of 0x80 or more compares below every bound as a signed byte, so
// that it is no digit.
bool decode_digest_digits(const unsigned char* digits, std::uint8_t* bytes) {
  const __m128i low_bits = _mm_set1_epi8(0x0F);
  // The low four bits of '7' (0x37) are 7. Those of 'c' (0x63) are 3, and adding nine gives its
  // value, 12.
  const __m128i nine = _mm_set1_epi8(9);
  // Clears the high byte of each 16-bit lane after a pair is merged. For the digits "a7" the lane
  // holds 0x070A, as the first digit sits in the low byte; shifted left by four it is 0x70A0,
  // shifted right by eight 0x0007, together 0x70A7, and the mask leaves 0xA7.
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  // Each half turns 32 digits into 16 bytes: the second reads digits 32 to 63 and writes bytes 16
  // to 31.
  for (int half = 0; half < 2; ++half) {
    __m128i lanes[2];
    for (int k = 0; k < 2; ++k) {
      // The load must be the unaligned one, since the digits start seven bytes into the caller's
      // text.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 32 * half + 16 * k));
      // The comparisons are strict, hence the bounds one below '0' and one above '9'. Each
      // matching byte becomes 0xFF, which also lets the letter mask below select the nine to add.
      const __m128i digit =
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
      const __m128i letter =
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('f' + 1)));
      // The mask has one bit per byte, so 0xFFFF means that all sixteen are digits. When the
      // second half fails here, the first 16 output bytes have already been written.
      if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
      // A digit's value is its low four bits; a letter's, those plus nine.
      const __m128i nibbles = _mm_add_epi8(_mm_and_si128(v, low_bits), _mm_and_si128(letter, nine));
      // Each pair of digits into the low byte of its 16-bit lane.
      lanes[k] = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(nibbles, 4), _mm_srli_epi16(nibbles, 8)), low_byte);
    }
    // Packing narrows the sixteen lanes to bytes in their order, lanes[0] first. It clamps to 255,
    // which changes nothing here because each lane holds at most 0xFF.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16 * half), _mm_packus_epi16(lanes[0], lanes[1]));
  }
  return true;
}
#else
// The value of each lower-case hex digit; 0x10 for every other byte, so
// that one OR over a digest's digits tells whether all were digits.
constexpr std::array<std::uint8_t, 256> kHexDigitValue = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0x10);
  for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  return values;
}();

// Goes through all 64 digits even after a bad one and checks the collected marker bit once at the
// end. The pair "a7" gives 10 << 4 | 7, which is 0xA7. On false the output bytes hold no usable
// value.
bool decode_digest_digits(const unsigned char* digits, std::uint8_t* bytes) {
  std::uint8_t seen = 0;
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    const std::uint8_t high = kHexDigitValue[digits[2 * i]];
    const std::uint8_t low = kHexDigitValue[digits[2 * i + 1]];
    seen |= static_cast<std::uint8_t>(high | low);
    bytes[i] = static_cast<std::uint8_t>((high << 4) | (low & 0x0f));
  }
  return (seen & 0x10) == 0;
}
#endif

}  // namespace detail_local_artifacts

// Accepts only the canonical form of 7 + 64 = 71 bytes. The length is checked before decoding
// because the decoder reads 64 digits without looking for an end. On false, bytes may be partly
// overwritten, so callers must not use them.
bool decode_artifact_identity(std::string_view text, ArtifactDigestBytes& bytes) {
  using namespace detail_local_artifacts;
  if (text.size() != kIdentityPrefix.size() + 2 * kDigestBytes || !text.starts_with(kIdentityPrefix)) {
    return false;
  }
  // Seen as unsigned, a byte of 0x80 or more indexes the digit table at 128 to 255 and not at a
  // negative position.
  return decode_digest_digits(reinterpret_cast<const unsigned char*>(text.data() + kIdentityPrefix.size()),
                              bytes.data());
}

// The odd text is owned through a unique_ptr and has to be cloned, so that the two digests do not
// share it. A canonical digest has none and is copied without an allocation.
ArtifactDigest::ArtifactDigest(const ArtifactDigest& other)
    : bytes_(other.bytes_),
      canonical_(other.canonical_),
      other_(other.other_ ? std::make_unique<std::string>(*other.other_) : nullptr) {}

// Copies into a temporary first and then moves it in. If cloning the text throws, this digest
// still has its old value.
ArtifactDigest& ArtifactDigest::operator=(const ArtifactDigest& other) {
  if (this != &other) *this = ArtifactDigest(other);
  return *this;
}

// Keeps one of three forms. A canonical identity lives in bytes_ with no text; other non-empty
// text is kept word for word in other_; empty text has neither. The comparison operators and
// text() rely on this split.
void ArtifactDigest::assign(std::string_view text) {
  canonical_ = decode_artifact_identity(text, bytes_);
  if (canonical_) {
    other_.reset();
    return;
  }
  // A failed decode may have left some bytes behind, so they are cleared and no part of a bad or
  // earlier value stays.
  bytes_ = {};
  if (text.empty()) {
    other_.reset();
  } else if (other_) {
    // Assigning into the existing string can reuse its buffer.
    other_->assign(text);
  } else {
    other_ = std::make_unique<std::string>(text);
  }
}

// A canonical identity is not kept as text, so each call builds a new string from the bytes.
std::string ArtifactDigest::text() const {
  if (canonical_) return common::digest_text(bytes_);
  return other_ ? *other_ : std::string();
}

// A canonical digest cannot equal a non-canonical one, since the same text would have decoded the
// same way for both. This allows the common case to compare 32 bytes without building any text;
// otherwise a missing text counts as empty.
bool operator==(const ArtifactDigest& a, const ArtifactDigest& b) {
  if (a.canonical_ != b.canonical_) return false;
  if (a.canonical_) return a.bytes_ == b.bytes_;
  const std::string_view a_text = a.other_ ? std::string_view(*a.other_) : std::string_view();
  const std::string_view b_text = b.other_ ? std::string_view(*b.other_) : std::string_view();
  return a_text == b_text;
}

// Decodes the text instead of formatting the digest, which spares an allocation. Text that does
// not decode is unequal to a canonical digest, even if it differs from it just in the case of its
// hex digits.
bool operator==(const ArtifactDigest& digest, std::string_view text) {
  if (!digest.canonical_) return (digest.other_ ? std::string_view(*digest.other_) : std::string_view()) == text;
  ArtifactDigestBytes bytes;
  return decode_artifact_identity(text, bytes) && bytes == digest.bytes_;
}

// A missing row is an empty optional, not an error. It runs under the caller's lock, so the write
// functions below can call it inside their own transactions.
ZovResult<std::optional<LocalArtifact>> read_local_artifact(ZovStore::Locked& locked,
                                                            std::string_view artifact_sha256) {
  KIV_TRY(auto select, locked.cached(kSelectArtifact));
  KIV_TRY_VOID(select->bind_borrowed(1, artifact_sha256));
  KIV_TRY(const bool found, select->step());
  if (!found) return std::optional<LocalArtifact>();
  LocalArtifact a;
  KIV_TRY(a.artifact_sha256, select->column_text(0));
  KIV_TRY(const std::int64_t size, select->column_int64(1));
  KIV_TRY(a.suggested_file_name, select->column_optional_text(2));
  // This view refers to the statement's current row, so the statement must not be stepped again
  // before the state is parsed at the end.
  KIV_TRY(const std::string_view state, select->column_text_view(3));
  KIV_TRY(a.rejection_reason, select->column_optional_text(4));
  KIV_TRY(a.inspected_at, select->column_optional_text(5));
  KIV_TRY(a.download_id, select->column_optional_text(6));
  KIV_TRY(a.first_seen_at, select->column_text(7));
  // Checked before the cast, which would turn a stored -1 into 18446744073709551615 bytes.
  if (size < 0) return Err(ZovStoreError::corrupt_value("artifact size", std::to_string(size)));
  a.size_bytes = static_cast<std::uint64_t>(size);
  KIV_TRY(a.inspection_state, parse_inspection_state(state));
  return std::optional<LocalArtifact>(std::move(a));
}

// Takes the lock itself; code that already holds it calls read_local_artifact instead.
ZovResult<std::optional<LocalArtifact>> find_local_artifact(ZovStore& store,
                                                            std::string_view artifact_sha256) {
  auto locked = store.lock();
  return read_local_artifact(locked, artifact_sha256);
}

// Registering the same identity again with the same size returns the stored row and true. The
// first sighting's file name, download id and time stay, and the new ones are ignored. A new row
// comes back with false.
ZovResult<RegisteredArtifact> register_local_artifact(ZovStore& store,
                                                      const NewLocalArtifact& artifact) {
  if (!is_artifact_identity(artifact.artifact_sha256)) {
    return Err(ZovStoreError::corrupt_value("artifact identity", artifact.artifact_sha256));
  }
  auto locked = store.lock();
  return run_transaction(locked, Begin::Immediate, [&](Transaction& tx) -> ZovResult<RegisteredArtifact> {
    KIV_TRY(auto stored, read_local_artifact(locked, artifact.artifact_sha256));
    if (stored) {
      // Equal SHA-256 digests stand for equal content, so two sizes for one identity mean that one
      // of the records is wrong. The stored row is left as it is.
      if (stored->size_bytes != artifact.size_bytes) {
        return Err(ZovStoreError::corrupt_value(
            "artifact size", fmt::format("sha256 {} recorded {} bytes, sighting reports {}",
                                         artifact.artifact_sha256, stored->size_bytes,
                                         artifact.size_bytes)));
      }
      tx.discard();
      return RegisteredArtifact{std::move(*stored), true};
    }
    // A size of 2^63 would become negative in the cast below and be refused as corrupt on the next
    // read, so it is stopped before it is stored.
    if (artifact.size_bytes > static_cast<std::uint64_t>(kMaxArtifactSize)) {
      return Err(ZovStoreError::corrupt_value("artifact size", std::to_string(artifact.size_bytes)));
    }
    KIV_TRY(auto insert,
            locked.cached("INSERT INTO local_artifacts( artifact_sha256, size_bytes, "
                          "suggested_file_name, inspection_state, download_id, first_seen_at ) "
                          "VALUES (?1, ?2, ?3, 'untrusted', ?4, ?5)"));
    KIV_TRY_VOID(insert->bind(1, artifact.artifact_sha256));
    KIV_TRY_VOID(insert->bind(2, static_cast<std::int64_t>(artifact.size_bytes)));
    KIV_TRY_VOID(insert->bind(3, artifact.suggested_file_name));
    KIV_TRY_VOID(insert->bind(4, artifact.download_id));
    KIV_TRY_VOID(insert->bind(5, artifact.first_seen_at));
    KIV_TRY_VOID(insert->run());
    // Reads the row back so that the caller gets what the table holds. Within this transaction the
    // row must be there, so its absence is treated as a broken assumption and not as a store
    // error.
    KIV_TRY(auto inserted, read_local_artifact(locked, artifact.artifact_sha256));
    if (!inserted) fatal("artifact row was inserted in this transaction");
    return RegisteredArtifact{std::move(*inserted), false};
  });
}

ZovResult<LocalArtifact> transition_artifact_inspection_state(
    ZovStore& store, std::string_view artifact_sha256, ArtifactInspectionState target,
    const std::optional<std::string>& inspected_at,
    const std::optional<std::string>& rejection_reason) {
  // A reason must be given for a rejection and for no other target. Both checks need nothing from
  // the store and run before the lock is taken.
  const bool rejecting = target == ArtifactInspectionState::Rejected;
  if (rejecting && !rejection_reason) {
    return Err(ZovStoreError::rejected("rejection without a reason is not an honest verdict"));
  }
  if (!rejecting && rejection_reason) {
    return Err(ZovStoreError::rejected("rejection reason only applies to rejections"));
  }
  auto locked = store.lock();
  return run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<LocalArtifact> {
    // The immediate transaction holds SQLite's write lock from its start, so the state read here
    // cannot be changed by another connection before the update below.
    KIV_TRY(const auto current, read_local_artifact(locked, artifact_sha256));
    if (!current) return Err(ZovStoreError::unknown_local_artifact(std::string(artifact_sha256)));
    if (!local_artifacts_transition_allowed(current->inspection_state, target)) {
      return Err(ZovStoreError::invalid_transition(std::string(artifact_sha256),
                                                   std::string(stored_text(current->inspection_state)),
                                                   std::string(stored_text(target))));
    }
    // The reason is overwritten with ?2, which is null for anything but a rejection, while
    // COALESCE keeps the stored inspection time when ?3 is null.
    KIV_TRY(auto update,
            locked.cached("UPDATE local_artifacts SET inspection_state = ?1, rejection_reason = ?2, "
                          "inspected_at = COALESCE(?3, inspected_at) WHERE artifact_sha256 = ?4"));
    KIV_TRY_VOID(update->bind(1, stored_text(target)));
    KIV_TRY_VOID(update->bind(2, rejection_reason));
    // Admission passes null whatever the caller gave, so the time recorded at inspection survives.
    // An artifact inspected at one time and admitted later still shows the first.
    KIV_TRY_VOID(update->bind(3, target == ArtifactInspectionState::Admitted
                                     ? std::optional<std::string>()
                                     : inspected_at));
    KIV_TRY_VOID(update->bind(4, artifact_sha256));
    KIV_TRY_VOID(update->run());
    KIV_TRY(auto updated, read_local_artifact(locked, artifact_sha256));
    if (!updated) fatal("artifact row remains present after transition");
    return std::move(*updated);
  });
}

ZovResult<ArtifactCopy> add_artifact_copy(ZovStore& store, std::string_view warehouse_item_id,
                                          std::string_view artifact_sha256,
                                          std::string_view relative_path,
                                          std::string_view stored_path, CopyRole role,
                                          std::string_view created_at) {
  // Both paths must contain something other than blanks; this is settled before the lock is taken.
  if (common::is_blank(relative_path) || common::is_blank(stored_path)) {
    return Err(ZovStoreError::rejected("artifact copy path"));
  }
  auto locked = store.lock();
  return run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<ArtifactCopy> {
    // The item and the artifact are looked up first so that a missing one gets its own error. If
    // both are missing, the item is the one reported.
    KIV_TRY(const bool item, local_artifacts_row_exists(
                                 locked, "SELECT 1 FROM warehouse_items WHERE warehouse_item_id = ?1",
                                 warehouse_item_id));
    if (!item) return Err(ZovStoreError::unknown_warehouse_item(std::string(warehouse_item_id)));
    KIV_TRY(const bool artifact, local_artifacts_row_exists(
                                     locked, "SELECT 1 FROM local_artifacts WHERE artifact_sha256 = ?1",
                                     artifact_sha256));
    if (!artifact) return Err(ZovStoreError::unknown_local_artifact(std::string(artifact_sha256)));
    // The copy id is built from this time. Without a usable time there is no id, and the call
    // fails before anything is written.
    const auto time = store.id_time().next();
    if (!time) return Err(ZovStoreError(sqlite::SqliteError{0, kClockBeforeEpoch}));
    // The record owns the texts that the borrowed bindings below refer to, so it must stay
    // unchanged until the insert has run. It is then returned as the result.
    ArtifactCopy copy{padded_time_id("cpy-", *time), std::string(warehouse_item_id),
                      std::string(artifact_sha256), std::string(relative_path),
                      std::string(stored_path),     role,
                      std::string(created_at)};
    KIV_TRY(auto insert,
            locked.cached("INSERT INTO artifact_copies( copy_id, artifact_sha256, warehouse_item_id, "
                          "relative_path, stored_path, role, created_at ) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    KIV_TRY_VOID(insert->bind_borrowed(1, copy.copy_id));
    KIV_TRY_VOID(insert->bind_borrowed(2, copy.artifact_sha256));
    KIV_TRY_VOID(insert->bind_borrowed(3, copy.warehouse_item_id));
    KIV_TRY_VOID(insert->bind_borrowed(4, copy.relative_path));
    KIV_TRY_VOID(insert->bind_borrowed(5, copy.stored_path));
    KIV_TRY_VOID(insert->bind(6, stored_text(role)));
    KIV_TRY_VOID(insert->bind_borrowed(7, copy.created_at));
    // A constraint violation becomes a corrupt-value error naming the item and path, for example
    // "item1:a/b.zip". Other SQLite errors are passed on as they are.
    if (auto inserted = insert->run(); !inserted) {
      if (sqlite::is_constraint_violation(inserted.error())) {
        return Err(ZovStoreError::corrupt_value(
            "artifact copy", fmt::format("{}:{}", warehouse_item_id, relative_path)));
      }
      return Err(ZovStoreError(std::move(inserted).error()));
    }
    return copy;
  });
}

// For callers without a lock; the overload below lets a deletion join work already under way on
// the same lock.
ZovResult<bool> delete_artifact_copy(ZovStore& store, std::string_view copy_id) {
  auto locked = store.lock();
  return delete_artifact_copy(locked, copy_id);
}

ZovResult<bool> delete_artifact_copy(ZovStore::Locked& locked, std::string_view copy_id) {
  KIV_TRY(auto remove, locked.cached("DELETE FROM artifact_copies WHERE copy_id = ?1"));
  KIV_TRY_VOID(remove->bind_borrowed(1, copy_id));
  KIV_TRY_VOID(remove->run());
  // The count belongs to the statement that ran last, so it must be read before anything else is
  // executed. An unknown id deletes nothing and gives false, not an error.
  return locked->changes() == 1;
}

// Answers true when the pair was already mapped and false when this call added it.
ZovResult<bool> map_artifact_to_product(ZovStore& store, std::string_view artifact_sha256,
                                        std::string_view product_id,
                                        const std::optional<std::string>& native_subproduct_id,
                                        const std::optional<std::string>& channel,
                                        std::string_view mapped_at) {
  auto locked = store.lock();
  return run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<bool> {
    KIV_TRY(const bool artifact, local_artifacts_row_exists(
                                     locked, "SELECT 1 FROM local_artifacts WHERE artifact_sha256 = ?1",
                                     artifact_sha256));
    if (!artifact) return Err(ZovStoreError::unknown_local_artifact(std::string(artifact_sha256)));
    KIV_TRY(const bool product,
            local_artifacts_row_exists(locked, "SELECT 1 FROM products WHERE product_id = ?1",
                                       product_id));
    if (!product) return Err(ZovStoreError::unobserved_target(std::string(product_id)));
    // On a repeated pair the first row wins: its subproduct, channel and time stay, even if this
    // call brings different ones.
    KIV_TRY(auto insert,
            locked.cached("INSERT INTO artifact_mappings( artifact_sha256, product_id, "
                          "native_subproduct_id, channel, mapped_at ) VALUES (?1, ?2, ?3, ?4, ?5) "
                          "ON CONFLICT(artifact_sha256, product_id) DO NOTHING"));
    KIV_TRY_VOID(insert->bind_borrowed(1, artifact_sha256));
    KIV_TRY_VOID(insert->bind_borrowed(2, product_id));
    KIV_TRY_VOID(insert->bind(3, native_subproduct_id));
    KIV_TRY_VOID(insert->bind(4, channel));
    KIV_TRY_VOID(insert->bind_borrowed(5, mapped_at));
    KIV_TRY_VOID(insert->run());
    // A skipped insert changes no rows, so a count of 0 means that the mapping was there before.
    return locked->changes() == 0;
  });
}

// If several products list the downloadable, the one with the earliest first_seen_at is returned;
// if none does, the optional is empty.
ZovResult<std::optional<std::string>> find_product_of_downloadable(ZovStore& store,
                                                                   std::int64_t downloadable_id) {
  auto locked = store.lock();
  KIV_TRY(auto select, locked.cached("SELECT product_id FROM product_downloadables WHERE "
                                     "downloadable_id = ?1 ORDER BY first_seen_at, downloadable_id "
                                     "LIMIT 1"));
  KIV_TRY_VOID(select->bind(1, downloadable_id));
  KIV_TRY(const bool found, select->step());
  if (!found) return std::optional<std::string>();
  KIV_TRY(std::string product, select->column_text(0));
  return std::optional<std::string>(std::move(product));
}

// Rows seen at the same time are ordered by id, so 7 comes before 12. A product without rows, or
// one that is unknown, gives an empty list.
ZovResult<std::vector<std::pair<std::int64_t, std::string>>> list_product_downloadables(
    ZovStore& store, std::string_view product_id) {
  auto locked = store.lock();
  KIV_TRY(auto select, locked.cached("SELECT downloadable_id, anchor_text FROM product_downloadables "
                                     "WHERE product_id = ?1 ORDER BY first_seen_at, downloadable_id"));
  KIV_TRY_VOID(select->bind_borrowed(1, product_id));
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (;;) {
    // An error in mid-list returns at once and drops the rows gathered so far, so a caller does
    // not get a partial list.
    KIV_TRY(const bool row, select->step());
    if (!row) break;
    KIV_TRY(const std::int64_t id, select->column_int64(0));
    KIV_TRY(std::string anchor, select->column_text(1));
    rows.emplace_back(id, std::move(anchor));
  }
  return rows;
}

}  // namespace kiv::zov_store
