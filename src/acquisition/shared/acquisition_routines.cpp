/*
 * Gathers extracted text under a size limit and answers small questions about selections, stored
 * copies, paths and URLs. Only the collector keeps state between calls: both of its appends end in
 * `append_text`, which does the cancellation and limit checks. The remaining functions are
 * independent of each other and work on their arguments alone, mostly in one pass.
 */
#include "acquisition/shared/acquisition_routines.hpp"

#include <set>
#include <tuple>

#include "common/unicode.hpp"

namespace kiv::acquisition {

bool BoundedTextCollector::append_text(std::string_view text) {
  if (text.empty()) return true;
  // The mark starts at 0, so the first non-empty write asks the probe; the next asks only once the
  // text has grown 4,096 bytes beyond its size at that moment.
  if (text_.size() >= check_mark_) {
    check_mark_ = text_.size() + 4096;
    if (probe_ && probe_()) {
      reason_ = "cancelled";
      return false;
    }
  }
  // Exactly 2,097,152 bytes still fit. A piece that would pass the limit is refused whole, never
  // cut.
  if (text_.size() + text.size() > kCollectedTextLimit) {
    reason_ = "text_limit";
    return false;
  }
  text_.append(text);
  return true;
}

bool BoundedTextCollector::append_char(char32_t c) {
  std::string bytes;
  common::append_utf8(bytes, c);
  return append_text(bytes);
}

void dedup_records_by_key_in_place(std::vector<recipe_draft::Selection>& selections) {
  using Key = std::tuple<std::string, std::string, std::optional<std::string>, std::optional<std::string>>;
  // The keys own copies of their texts, since the erase moves selections around while the set is
  // in use. An absent variant name differs from an empty one.
  std::set<Key> seen;
  std::erase_if(selections, [&](const recipe_draft::Selection& s) {
    return !seen.insert(Key{s.source, s.identity, s.variant_name, s.warehouse_item_id}).second;
  });
}

bool any_copy_row_matches(const std::vector<zov_store::ArtifactCopy>& rows, std::string_view copy_id,
                          std::string_view artifact_sha256, std::string_view stored_path, zov_store::CopyRole role) {
  for (const auto& row : rows) {
    if (row.copy_id == copy_id && row.artifact_sha256 == artifact_sha256 && row.stored_path == stored_path &&
        row.role == role) {
      return true;
    }
  }
  return false;
}

std::optional<zov_store::ArtifactCopy> find_replacement_target_row(const std::vector<zov_store::ArtifactCopy>& rows,
                                                                   std::string_view copy_id,
                                                                   const std::optional<std::string>& expected_sha256) {
  if (!expected_sha256) return std::nullopt;
  for (const auto& row : rows) {
    if (row.copy_id == copy_id && row.role == zov_store::CopyRole::Original && row.artifact_sha256 == *expected_sha256) {
      return row;
    }
  }
  return std::nullopt;
}

bool path_has_zip_extension(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // "a.tar.zip" counts, ".zip" does not, and "x.zip/a" has no dot in its last component.
  if (dot == std::string_view::npos || dot == 0) return false;
  return common::equals_ignore_ascii_case(name.substr(dot + 1), "zip");
}

void collect_entry_product_ids(const std::map<std::string, zov_store::LibraryEntryMetadata>& metadata,
                               std::unordered_map<std::string, std::string>& target) {
  for (const auto& [id, record] : metadata) {
    // When several records share an entry id, the last in the map's key order wins, also over a
    // pair already in `target`.
    if (record.product_id) target.insert_or_assign(record.entry_id, *record.product_id);
  }
}

std::string find_earliest_timestamp_string(std::string first, const std::vector<zov_store::ArtifactCopy>& copies) {
  for (const auto& copy : copies) {
    // Text order is time order only while all the texts share one format; an empty `first` stays,
    // as nothing sorts before it.
    if (copy.created_at < first) first = copy.created_at;
  }
  return first;
}

void append_bytes_as_hex(std::span<const std::uint8_t> bytes, std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    // High half first: 0xAF becomes "af".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
}

std::optional<std::string> find_item_id_in_url_chain(const std::vector<std::string>& url_chain) {
  for (const auto& url : url_chain) {
    auto at = url.find("/items/");
    if (at == std::string::npos) continue;
    // 7 is the length of "/items/": "/items/42?x" gives "42". Without a digit there, the search
    // goes on to the next URL, not to a later "/items/" in this one.
    std::size_t end = at + 7;
    while (end < url.size() && url[end] >= '0' && url[end] <= '9') ++end;
    if (end > at + 7) return url.substr(at + 7, end - at - 7);
  }
  return std::nullopt;
}

}  // namespace kiv::acquisition
