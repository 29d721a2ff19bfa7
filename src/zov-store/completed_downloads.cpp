#include "zov-store/completed_downloads.hpp"

#include <algorithm>

#include "common/codec_impl.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "zov-store/download_events.hpp"

namespace kiv::zov_store {

using json::field;
using json::Unknown;

namespace {

constexpr auto kCompletedDownloadRow = json::record<CompletedDownloadRow>(
    "CompletedDownloadRow", Unknown::Ignore,
    field("downloadId", &CompletedDownloadRow::download_id),
    field("sourceUrl", &CompletedDownloadRow::source_url),
    field("suggestedFileName", &CompletedDownloadRow::suggested_file_name),
    field("receivedBytes", &CompletedDownloadRow::received_bytes),
    field("completedAt", &CompletedDownloadRow::completed_at),
    field("adoptedWarehouseItemIds", &CompletedDownloadRow::adopted_warehouse_item_ids));

bool is_separator(char c) { return c == '/' || c == '\\'; }

ZovResult<std::vector<std::string>> adopted_items(ZovStore& store, std::string_view download_id) {
  auto locked = store.lock();
  KIV_TRY(auto select,
          locked.cached("SELECT DISTINCT wi.warehouse_item_id FROM local_artifacts la "
                          "JOIN artifact_copies ac ON ac.artifact_sha256 = la.artifact_sha256 "
                          "JOIN warehouse_items wi ON wi.warehouse_item_id = ac.warehouse_item_id "
                          "WHERE la.download_id = ?1 ORDER BY wi.warehouse_item_id"));
  KIV_TRY_VOID(select->bind_borrowed(1, download_id));
  std::vector<std::string> ids;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) break;
    KIV_TRY(std::string id, select->column_text(0));
    ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace

KIV_JSON_RECORD(CompletedDownloadRow, kCompletedDownloadRow)

std::optional<std::uint64_t> stored_file_size(std::string_view stored_path) {
  if (stored_path.size() >= 2 && is_separator(stored_path[0]) && is_separator(stored_path[1])) {
    return std::nullopt;
  }
  if (stored_path.empty() || stored_path.find('\0') != std::string_view::npos) return std::nullopt;
  // Through the file layer: the stored path is UTF-8, which Windows must
  // read as such (a narrow path there is the ANSI code page), and sizes are
  // 64 bits on every system.
  auto info = common::file_info(common::path_from_utf8(stored_path));
  if (!info) return std::nullopt;
  return info->size;
}

ZovResult<std::vector<CompletedDownloadRow>> list_completed_downloads(ZovStore& store) {
  KIV_TRY(const auto ids, list_download_ids(store));
  std::vector<CompletedDownloadRow> rows;
  rows.reserve(ids.size());
  for (const auto& id : ids) {
    auto completed = read_completed_download(store, id);
    if (!completed) {
      if (const auto* failure = completed.error().get<DownloadEventError::Store>()) {
        return Err(failure->error);
      }
      return Err(ZovStoreError::corrupt_value("download_events",
                                              format_download_event_error(completed.error())));
    }
    if (!*completed) continue;
    CompletedDownload& download = **completed;
    const auto size = stored_file_size(download.stored_path);
    if (!size || *size != download.received_bytes) continue;

    KIV_TRY(auto history, read_download_event_history(store, id));
    StoredDownloadEvent* event = nullptr;
    for (auto& stored : history) {
      if (stored.kind == DownloadEventKind::Completed) event = &stored;
    }
    if (event == nullptr) continue;
    KIV_TRY(auto items, adopted_items(store, id));
    rows.push_back(CompletedDownloadRow{id, std::move(event->source_url),
                                        std::move(download.suggested_file_name),
                                        download.received_bytes, std::move(event->occurred_at),
                                        std::move(items)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.completed_at < b.completed_at;  // std::string compares bytes as unsigned char
  });
  return rows;
}

}  // namespace kiv::zov_store
