// Adoption of finished browser downloads into warehouse items
// ("warehouse.importDownloads"): each named download's completed delivery is
// copied from its staging file into a new item of kind
// "downloaded_material", registered by content digest and, when its URLs
// name a marketplace product, mapped to that product. One task adopts the
// downloads one after another and stops at the first failure.
//
// Also the small selection helpers of the library side: the key of a recipe
// draft selection given as JSON, de-duplication by that key, and the
// inversion of a map of text lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/codec.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::orchestrator {
class Clock;
}

namespace kiv::acquisition::warehouse {

struct ImportDownloadsRequest {
  std::string correlation_id;
  std::vector<std::string> download_ids;  // duplicates kept
  std::filesystem::path warehouse_root;
};

struct AdoptedDownload {
  std::string download_id;
  zov_store::WarehouseEntryDetail entry;
  std::string file_name;
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
  bool operator==(const AdoptedDownload&) const = default;
};
KIV_JSON_CODEC(AdoptedDownload);

struct WarehouseDownloadAdoptTaskResult {
  std::string correlation_id;
  std::uint64_t downloads_requested = 0;
  std::uint64_t downloads_adopted = 0;
  std::vector<AdoptedDownload> adopted;
};
KIV_JSON_CODEC(WarehouseDownloadAdoptTaskResult);

struct AdoptionError {
  enum class Kind : std::uint8_t {
    Store,
    Io,
    NoHistory,
    NotCompleted,
    StagingFileMissing,
    SizeMismatch,
    HistoryUnreadable,
    NoFileName,
  };
  Kind kind = Kind::Io;
  std::string download_id;
  std::string text;  // the store, system or event error's text; the phase; the stored path
  std::uint64_t measured = 0;
  std::uint64_t expected = 0;
};

// The reason text of an adoption failure.
std::string format_adoption_error(const AdoptionError& error);

// The task error: code and category of the variant, "errors.warehouse.adoptFailed",
// params "downloadId" and "reason", recoverable.
orchestrator::AppErrorV1 adoption_error_to_app_error(const AdoptionError& error, const std::string& correlation_id);

// The last "/"- or "\"-separated segment, trimmed; none when it is empty, "."
// or "..", or when Windows could not hold it as one ordinary file name (a
// drive prefix, a forbidden character, a trailing dot or space, a device
// name).
std::optional<std::string> file_name_from_suggestion(std::string_view suggestion);

// The product of the first URL whose "/downloadables/" is followed by a
// signed 64-bit number that the store knows; none otherwise.
std::optional<std::string> product_from_downloadables_url(const std::vector<std::string>& urls,
                                                          zov_store::ZovStore& store);

Result<AdoptedDownload, AdoptionError> adopt_completed_download(const std::filesystem::path& warehouse_root,
                                                                zov_store::ZovStore& store,
                                                                const orchestrator::Clock& clock,
                                                                const std::string& download_id);

orchestrator::TaskBodyOutcome run_import_downloads_task(const ImportDownloadsRequest& request,
                                                        const std::shared_ptr<zov_store::ZovStore>& store,
                                                        const std::shared_ptr<const orchestrator::Clock>& clock,
                                                        orchestrator::TaskContext& context);

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> accept_import_downloads_task(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, ImportDownloadsRequest request);

// --- selection keys --------------------------------------------------------------

// What identifies a draft selection given as JSON. A member counts only when
// the selection is an object and the member holds a string.
struct SelectionKey {
  std::string source;
  std::string identity;
  std::optional<std::string> variant_name;
  std::optional<std::string> warehouse_item_id;
  bool operator==(const SelectionKey&) const = default;
};

struct SelectionKeyHash {
  std::size_t operator()(const SelectionKey& key) const;
};
using SelectionKeySet = std::unordered_set<SelectionKey, SelectionKeyHash>;

SelectionKey selection_key_of(const json::Value& selection);

void collect_selection_keys_from_json(const std::vector<json::Value>& selections, SelectionKeySet& keys);

// A copy of the next selection from `*it` on whose key is not in `seen`
// (adding the key), `it` moved past it; none at the end.
std::optional<json::Value> next_unique_json_value_cloned(std::vector<json::Value>::const_iterator& it,
                                                         std::vector<json::Value>::const_iterator end,
                                                         SelectionKeySet& seen);

// Adds every key other than `target` whose list holds `target`.
void collect_map_entries_with_value(std::map<std::string, std::vector<std::string>> map, std::string_view target,
                                    std::set<std::string>& collector);

}  // namespace kiv::acquisition::warehouse
