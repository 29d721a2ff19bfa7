#include "acquisition/catalog_sync/library_sync_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::acquisition::catalog_sync {

using json::field;
using json::Unknown;

namespace detail_library_sync_params {

constexpr auto kBegin = json::record<Begin>(
    "Begin", Unknown::Refuse,
    field("schemaVersion", &Begin::schema_version),
    field("runId", &Begin::run_id),
    field("libraryTypes", &Begin::library_types));

constexpr auto kPage = json::record<Page>(
    "Page", Unknown::Refuse,
    field("schemaVersion", &Page::schema_version),
    field("runId", &Page::run_id),
    field("libraryType", &Page::library_type),
    field("pageNumber", &Page::page_number),
    field("sourceUrl", &Page::source_url),
    field("html", &Page::html),
    field("fetchedAt", &Page::fetched_at));

constexpr auto kFinish = json::record<Finish>(
    "Finish", Unknown::Refuse,
    field("schemaVersion", &Finish::schema_version),
    field("runId", &Finish::run_id),
    field("outcome", &Finish::outcome),
    field("errorCode", &Finish::error_code));

constexpr auto kStatus = json::record<Status>(
    "Status", Unknown::Refuse,
    field("schemaVersion", &Status::schema_version),
    field("runId", &Status::run_id));

}  // namespace detail_library_sync_params

KIV_JSON_RECORD(Begin, detail_library_sync_params::kBegin)
KIV_JSON_RECORD(Page, detail_library_sync_params::kPage)
KIV_JSON_RECORD(Finish, detail_library_sync_params::kFinish)
KIV_JSON_RECORD(Status, detail_library_sync_params::kStatus)

}  // namespace kiv::acquisition::catalog_sync
