#include "acquisition/catalog_sync/sync_run.hpp"

#include "common/codec_io.hpp"
#include "orchestrator/sqlite_task_store/tasks.hpp"

namespace kiv::acquisition::catalog_sync {

namespace detail_sync_run {

constexpr std::string_view kRunIdPrefix = "catalog-sync-";

bool is_run_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

std::string_view listing_path(LibraryType type) {
  switch (type) {
    case LibraryType::Bought: return "/library";
    case LibraryType::Gifts: return "/library/gifts";
    case LibraryType::FreeDownloads: return "/library/free_downloads";
  }
  return "/library";
}

// An optional "+" then one or more digits, of a value from 1 to 4294967295.
bool is_page_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 4294967295u) return false;
  }
  return value >= 1;
}

}  // namespace detail_sync_run

Result<void, std::string> validate_sync_run_request(std::string_view schema_version,
                                                    std::string_view run_id) {
  using namespace detail_sync_run;
  const std::string invalid = "invalid_params";
  if (schema_version != "0.3") return Err(invalid);
  if (run_id.size() < 14 || run_id.size() > 128 || !run_id.starts_with(kRunIdPrefix)) {
    return Err(invalid);
  }
  for (char c : run_id.substr(kRunIdPrefix.size())) {
    if (!is_run_id_char(c)) return Err(invalid);
  }
  return ok;
}

Result<Checkpoint, std::string> load_sync_run_checkpoint(orchestrator::TaskStore& store,
                                                         std::string_view run_id) {
  auto events = orchestrator::read_task_events_after_revision(store, run_id, 0);
  if (!events) return Err(std::string("store_failed"));
  for (auto it = events->rbegin(); it != events->rend(); ++it) {
    const json::Value& payload = it->payload;
    if (!payload.is_object()) continue;
    auto op = payload.find("operation");
    if (op == payload.end() || !op->is_string() || op->get_ref<const std::string&>() != kSyncOperation) {
      continue;
    }
    auto checkpoint = json::from_value<Checkpoint>(payload);
    if (!checkpoint) return Err(std::string("store_failed"));
    return std::move(checkpoint).value();
  }
  return Err(std::string("run_not_found"));
}

std::string library_listing_url(std::string_view accounts_origin, LibraryType type) {
  return std::string(accounts_origin) + std::string(detail_sync_run::listing_path(type));
}

Result<std::string, std::string> resolve_sync_next_page_url(std::string_view accounts_origin,
                                                            LibraryType type,
                                                            std::string_view previous_url,
                                                            std::string_view link) {
  using namespace detail_sync_run;
  const std::string refused = "next_page_url_not_allowed";
  std::string url;
  if (link.starts_with("https://")) {
    url = link;
  } else if (link.starts_with("/") && !link.starts_with("//")) {
    url = std::string(accounts_origin) + std::string(link);
  } else if (link.starts_with("?")) {
    url = std::string(previous_url.substr(0, previous_url.find('?'))) + std::string(link);
  } else {
    return Err(refused);
  }
  const std::string prefix = library_listing_url(accounts_origin, type) + "?page=";
  if (!std::string_view(url).starts_with(prefix)) return Err(refused);
  if (!is_page_number(std::string_view(url).substr(prefix.size()))) return Err(refused);
  return url;
}

std::vector<LibraryType> collect_completed_library_types(const std::vector<Receipt>& receipts) {
  std::vector<LibraryType> done;
  for (const auto& receipt : receipts) {
    if (!receipt.result.next_page_url) done.push_back(receipt.library_type);
  }
  return done;
}

SyncPageCounts sum_sync_run_page_counts(const Checkpoint& checkpoint) {
  SyncPageCounts sums;
  for (const auto& receipt : checkpoint.receipts) {
    sums.parsed += receipt.result.parsed_count;
    sums.upserted += receipt.result.upserted_count;
    sums.rejected += receipt.result.rejected_items.size();
  }
  return sums;
}

}  // namespace kiv::acquisition::catalog_sync
