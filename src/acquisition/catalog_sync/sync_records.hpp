// The catalog side's records: the submitted search-results and orders pages,
// and the library sync's page result, receipt and run checkpoint.
//
// Every record refuses keys outside its table and reads from the object or
// the positional array form. Writers put every key in table order; a page
// result without a next page writes "nextPageUrl" as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"

namespace kiv::acquisition::catalog_sync {

using orchestrator::LibraryType;

// A search-results page fetched by the front end.
struct Search {
  std::string schema_version;
  std::string query;
  std::string source_url;
  std::string html;

  bool operator==(const Search&) const = default;
};
KIV_JSON_CODEC(Search);

// An orders page fetched by the front end.
struct OrdersPageRequest {
  std::string schema_version;
  std::string source_url;
  std::string html;

  bool operator==(const OrdersPageRequest&) const = default;
};
KIV_JSON_CODEC(OrdersPageRequest);

// One item of a page whose ingest failed in whole or in part.
struct RejectedItem {
  std::uint64_t index = 0;  // among the items the parser found, from 0
  std::string code;
  std::string reason;

  bool operator==(const RejectedItem&) const = default;
};
KIV_JSON_CODEC(RejectedItem);

struct PageResult {
  std::string schema_version;
  std::string source_url;
  std::uint64_t parsed_count = 0;
  std::uint64_t upserted_count = 0;
  std::vector<RejectedItem> rejected_items;
  std::optional<std::string> next_page_url;  // as the page gives it
  bool cancellation_requested = false;

  bool operator==(const PageResult&) const = default;
};
KIV_JSON_CODEC(PageResult);

// One ingested page of a sync run.
struct Receipt {
  LibraryType library_type = LibraryType::Bought;
  std::string source_url;
  std::string page_hash;  // "sha256:" and 64 lower-case hex digits
  PageResult result;

  bool operator==(const Receipt&) const = default;
};
KIV_JSON_CODEC(Receipt);

// The whole state of a sync run, kept as the payload of its task's events.
struct Checkpoint {
  std::string schema_version;
  std::string operation;  // "catalog.sync"
  std::string run_id;
  std::vector<LibraryType> library_types;
  std::vector<Receipt> receipts;

  bool operator==(const Checkpoint&) const = default;
};
KIV_JSON_CODEC(Checkpoint);

// The text of the "operation" member that marks a sync checkpoint.
inline constexpr std::string_view kSyncOperation = "catalog.sync";

}  // namespace kiv::acquisition::catalog_sync
