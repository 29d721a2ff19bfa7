/*
 * Finds products in a library that still lack descriptive fields, and marks a product as attempted
 * so that it is not offered again for seven days. The list and the claim embed the same
 * eligibility condition, so a claim tests again, at the moment of writing, what an earlier list
 * reported. A caller lists ids first and then claims each one before working on it, going on only
 * when the claim returns true. The marks are rows in zov_meta, keyed by product id.
 */
#include "zov-store/catalog_enrichment.hpp"

namespace kiv::zov_store {

namespace {

// ?1 is the reference time. A mark SQLite cannot read as a time keeps the
// product out for good.
#define KIV_ENRICHMENT_ELIGIBLE                                                               \
  "length(p.native_product_id) BETWEEN 1 AND 20 "                                             \
  "AND EXISTS(SELECT 1 FROM product_library_memberships m WHERE m.product_id=p.product_id) "  \
  "AND NOT EXISTS(SELECT 1 FROM removed_library_cards r "                                     \
  "WHERE r.kind='product' AND r.target_id=p.product_id) "                                     \
  "AND (NULLIF(TRIM(p.source_category),'') IS NULL OR NULLIF(TRIM(p.shop_name),'') IS NULL "  \
  "OR NULLIF(TRIM(p.shop_url),'') IS NULL OR NULLIF(TRIM(p.description),'') IS NULL "         \
  "OR NULLIF(TRIM(p.source_published_at),'') IS NULL) "                                       \
  "AND NOT EXISTS(SELECT 1 FROM zov_meta a WHERE a.key='enrich_attempted_at:' || p.product_id " \
  "AND (julianday(a.value) IS NULL OR julianday(a.value) > julianday(?1)-7)) "

// Bought products come first, then gifts, then the rest, each group in id order. CASE stops at its
// first match, so a product that is both bought and a gift ranks as bought.
constexpr const char* kListEligible =
    "SELECT p.product_id FROM products p WHERE " KIV_ENRICHMENT_ELIGIBLE
    "ORDER BY CASE WHEN EXISTS(SELECT 1 FROM product_library_memberships m "
    "WHERE m.product_id=p.product_id AND m.library_type='bought') THEN 0 "
    "WHEN EXISTS(SELECT 1 FROM product_library_memberships m "
    "WHERE m.product_id=p.product_id AND m.library_type='gifts') THEN 1 ELSE 2 END,"
    "p.product_id LIMIT ?2";

// An ineligible product selects no row, so nothing is written. The upsert replaces a mark that has
// run out: one set on day 100 blocks a claim on day 106, since 100 > 99, but not on day 107, since
// 100 > 100 is false.
constexpr const char* kClaim =
    "INSERT INTO zov_meta(key,value) SELECT 'enrich_attempted_at:' || p.product_id,?1 "
    "FROM products p WHERE p.product_id=?2 AND " KIV_ENRICHMENT_ELIGIBLE
    "ON CONFLICT(key) DO UPDATE SET value=excluded.value";

#undef KIV_ENRICHMENT_ELIGIBLE

constexpr std::uint32_t kMaxLimit = 60;

}  // namespace

// Runs on the caller's lock and lets SQLite judge the text, so the check agrees with the julianday
// calls in the statements above.
ZovResult<bool> check_sqlite_timestamp_valid(ZovStore::Locked& locked, std::string_view text) {
  KIV_TRY(auto select, locked->prepare("SELECT julianday(?1) IS NOT NULL"));
  KIV_TRY_VOID(select.bind(1, text));
  KIV_TRY(const bool row, select.step());
  if (!row) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
  KIV_TRY(const std::int64_t valid, select.column_int64(0));
  return valid != 0;
}

ZovResult<std::vector<std::string>> list_products_needing_enrichment(ZovStore& store,
                                                                     std::uint32_t limit,
                                                                     std::string_view now) {
  // Refused before the lock is taken; 0 and 61 both fail.
  if (limit < 1 || limit > kMaxLimit) return Err(ZovStoreError::rejected("invalid_limit"));
  auto locked = store.lock();
  // With an unreadable time the seven-day comparison would be NULL, and products with recent marks
  // would be listed again.
  KIV_TRY(const bool valid, check_sqlite_timestamp_valid(locked, now));
  if (!valid) return Err(ZovStoreError::rejected("invalid_time"));
  KIV_TRY(auto select, locked->prepare(kListEligible));
  KIV_TRY_VOID(select.bind(1, now));
  KIV_TRY_VOID(select.bind(2, static_cast<std::int64_t>(limit)));
  std::vector<std::string> ids;
  for (;;) {
    KIV_TRY(const bool row, select.step());
    if (!row) break;
    KIV_TRY(std::string id, select.column_text(0));
    ids.push_back(std::move(id));
  }
  return ids;
}

ZovResult<bool> claim_product_enrichment(ZovStore& store, std::string_view product_id,
                                         std::string_view now) {
  auto locked = store.lock();
  // An unreadable time stored as a mark would shut the product out permanently.
  KIV_TRY(const bool valid, check_sqlite_timestamp_valid(locked, now));
  if (!valid) return Err(ZovStoreError::rejected("invalid_time"));
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // write a mark between the eligibility test and this one.
  return run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<bool> {
    KIV_TRY(auto claim, locked->prepare(kClaim));
    KIV_TRY_VOID(claim.bind(1, now));
    KIV_TRY_VOID(claim.bind(2, product_id));
    KIV_TRY_VOID(claim.run());
    // One row changed means the mark was inserted or renewed; 0 means the product is unknown or
    // not eligible now, which is a false result and not an error.
    return locked->changes() == 1;
  });
}

}  // namespace kiv::zov_store
