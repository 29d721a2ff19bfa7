#include "acquisition/catalog_sync/sync_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::acquisition::catalog_sync {

using json::field;
using json::Unknown;

namespace detail_sync_records {

constexpr auto kSearch = json::record<Search>(
    "Search", Unknown::Refuse,
    field("schemaVersion", &Search::schema_version),
    field("query", &Search::query),
    field("sourceUrl", &Search::source_url),
    field("html", &Search::html));

constexpr auto kOrdersPageRequest = json::record<OrdersPageRequest>(
    "OrdersPageRequest", Unknown::Refuse,
    field("schemaVersion", &OrdersPageRequest::schema_version),
    field("sourceUrl", &OrdersPageRequest::source_url),
    field("html", &OrdersPageRequest::html));

constexpr auto kRejectedItem = json::record<RejectedItem>(
    "RejectedItem", Unknown::Refuse,
    field("index", &RejectedItem::index),
    field("code", &RejectedItem::code),
    field("reason", &RejectedItem::reason));

constexpr auto kPageResult = json::record<PageResult>(
    "PageResult", Unknown::Refuse,
    field("schemaVersion", &PageResult::schema_version),
    field("sourceUrl", &PageResult::source_url),
    field("parsedCount", &PageResult::parsed_count),
    field("upsertedCount", &PageResult::upserted_count),
    field("rejectedItems", &PageResult::rejected_items),
    field("nextPageUrl", &PageResult::next_page_url),
    field("cancellationRequested", &PageResult::cancellation_requested));

constexpr auto kReceipt = json::record<Receipt>(
    "Receipt", Unknown::Refuse,
    field("libraryType", &Receipt::library_type),
    field("sourceUrl", &Receipt::source_url),
    field("pageHash", &Receipt::page_hash),
    field("result", &Receipt::result));

constexpr auto kCheckpoint = json::record<Checkpoint>(
    "Checkpoint", Unknown::Refuse,
    field("schemaVersion", &Checkpoint::schema_version),
    field("operation", &Checkpoint::operation),
    field("runId", &Checkpoint::run_id),
    field("libraryTypes", &Checkpoint::library_types),
    field("receipts", &Checkpoint::receipts));

}  // namespace detail_sync_records

KIV_JSON_RECORD(Search, detail_sync_records::kSearch)
KIV_JSON_RECORD(OrdersPageRequest, detail_sync_records::kOrdersPageRequest)
KIV_JSON_RECORD(RejectedItem, detail_sync_records::kRejectedItem)
KIV_JSON_RECORD(PageResult, detail_sync_records::kPageResult)
KIV_JSON_RECORD(Receipt, detail_sync_records::kReceipt)
KIV_JSON_RECORD(Checkpoint, detail_sync_records::kCheckpoint)

}  // namespace kiv::acquisition::catalog_sync
