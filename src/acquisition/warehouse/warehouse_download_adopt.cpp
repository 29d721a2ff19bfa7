/*
 * Brings completed downloads into the warehouse one by one and keeps the small JSON selection and
 * map helpers next to them. The task body goes through the requested ids in order, hands each to
 * the adoption and turns an adoption failure into the task's error. An adoption settles everything
 * it can from the event history and the staging file before it creates an item. Then come the
 * folder, the copy, the digest, the artifact record, the copy record and the product mapping, in
 * that order, because later steps need the id, path or digest of earlier ones. Store and clock are
 * passed in, so no state is kept here between adoptions.
 */
#include "acquisition/warehouse/warehouse_download_adopt.hpp"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/shared/acquisition_routines.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "acquisition/warehouse/warehouse_import.hpp"
#include "acquisition/warehouse/zip_intake.hpp"
#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/clock.hpp"
#include "zov-store/download_events.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition::warehouse {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::ErrorCategory;

namespace detail_warehouse_download_adopt {

// The strings are the member names in the JSON result and do not follow the C++ names
// (`download_id` is "downloadId"). Renaming a field here is free, while changing a string changes
// what readers of a task result find.
constexpr auto kAdoptedDownload = json::record<AdoptedDownload>(
    "AdoptedDownload", json::Unknown::Refuse, json::field("downloadId", &AdoptedDownload::download_id),
    json::field("entry", &AdoptedDownload::entry), json::field("fileName", &AdoptedDownload::file_name),
    json::field("artifactSha256", &AdoptedDownload::artifact_sha256),
    json::field("sizeBytes", &AdoptedDownload::size_bytes));

constexpr auto kAdoptTaskResult = json::record<WarehouseDownloadAdoptTaskResult>(
    "WarehouseDownloadAdoptTaskResult", json::Unknown::Refuse,
    json::field("correlationId", &WarehouseDownloadAdoptTaskResult::correlation_id),
    json::field("downloadsRequested", &WarehouseDownloadAdoptTaskResult::downloads_requested),
    json::field("downloadsAdopted", &WarehouseDownloadAdoptTaskResult::downloads_adopted),
    json::field("adopted", &WarehouseDownloadAdoptTaskResult::adopted));

// Leaves `measured` and `expected` at 0. The two size checks of the adoption fill them in on the
// returned error before they pass it on.
AdoptionError adoption_failure(AdoptionError::Kind kind, const std::string& id, std::string text = {}) {
  AdoptionError e;
  e.kind = kind;
  e.download_id = id;
  e.text = std::move(text);
  return e;
}

// There is no default case, so a compiler that warns about switches can point at a state added
// later. The return behind the switch serves a value outside the listed ones.
std::string_view phase_name(zov_store::DownloadState state) {
  switch (state) {
    case zov_store::DownloadState::Queued: return "queued";
    case zov_store::DownloadState::Downloading: return "downloading";
    case zov_store::DownloadState::Interrupted: return "interrupted";
    case zov_store::DownloadState::TransferDone: return "transfer_done";
    case zov_store::DownloadState::Cancelled: return "cancelled";
    case zov_store::DownloadState::Failed: return "failed";
  }
  return "queued";
}

// Splits a history error in two: a store failure keeps the store's own text, anything else becomes
// an unreadable history. Both end under the same app error code, so the reason text is what tells
// them apart.
AdoptionError event_failure(const zov_store::DownloadEventError& error, const std::string& id) {
  if (const auto* store = error.get<zov_store::DownloadEventError::Store>()) {
    return adoption_failure(AdoptionError::Kind::Store, id, store->error.to_string());
  }
  return adoption_failure(AdoptionError::Kind::HistoryUnreadable, id, zov_store::format_download_event_error(error));
}

// The display name: the file name up to its last dot (unless that dot is
// its first character); the download id when that is blank.
std::string display_name_of(const std::string& file_name, const std::string& download_id) {
  // "pack.v2.zip" gives "pack.v2", while "readme" and ".zip" are kept whole.
  const auto dot = file_name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? file_name : file_name.substr(0, dot);
  if (common::is_blank(stem)) return download_id;
  return stem;
}

// Best effort: it returns nothing, so an adoption succeeds whether or not a product was found. The
// source URL goes in front of its redirect chain, which makes it the first one looked at by the
// fallback.
void map_to_product(zov_store::ZovStore& store, const zov_store::CompletedDownload& download,
                    const std::string& identity, const std::string& at) {
  std::vector<std::string> urls{download.source_url};
  urls.insert(urls.end(), download.url_chain.begin(), download.url_chain.end());
  std::optional<std::string> product;
  // An item id read from the URLs themselves wins. The store is asked about a downloadable id only
  // when there is none.
  if (auto item = find_item_id_in_url_chain(urls)) {
    product = "booth:" + *item;
  } else {
    product = product_from_downloadables_url(urls, store);
  }
  if (!product) return;
  // An unknown product, an existing mapping or a store failure changes nothing.
  (void)zov_store::map_artifact_to_product(store, identity, *product, std::nullopt, std::string("download_adoption"),
                                           at);
}

json::Value adoption_payload(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value payload = json::Value::object();
  for (const auto& [key, value] : members) payload[key] = value;
  return payload;
}

// The seed is shifted into the result, so the order of the combined values counts and callers must
// keep it fixed. The arithmetic is unsigned, so overflow wraps and is well defined.
std::size_t combine_hash(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Never fails on a wrong type: a number or null under the key reads the same as a missing key. The
// object test has to come before the lookup by key.
std::optional<std::string> string_member(const json::Value& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace detail_warehouse_download_adopt

KIV_JSON_RECORD(AdoptedDownload, detail_warehouse_download_adopt::kAdoptedDownload)
KIV_JSON_RECORD(WarehouseDownloadAdoptTaskResult, detail_warehouse_download_adopt::kAdoptTaskResult)

std::string format_adoption_error(const AdoptionError& error) {
  using Kind = AdoptionError::Kind;
  // `text` holds something else for each kind, such as a phase, a path or a system message, so a
  // new kind must settle what its text is. A size mismatch reads the two numbers instead: 90
  // measured and 100 expected give "file is 90 bytes, the completed delivery reported 100".
  switch (error.kind) {
    case Kind::Store: return error.text;
    case Kind::Io: return fmt::format("download adoption failed: {}", error.text);
    case Kind::NoHistory: return fmt::format("download {} has no event history in ZOV", error.download_id);
    case Kind::NotCompleted:
      return fmt::format("download {} is not a completed delivery (phase {})", error.download_id, error.text);
    case Kind::StagingFileMissing:
      return fmt::format("download {}: staging file {} is gone", error.download_id, error.text);
    case Kind::SizeMismatch:
      return fmt::format("download {}: file is {} bytes, the completed delivery reported {}", error.download_id,
                         error.measured, error.expected);
    case Kind::HistoryUnreadable: return fmt::format("download event history failed to fold: {}", error.text);
    case Kind::NoFileName:
      return fmt::format("download {} names no file that the warehouse can hold", error.download_id);
  }
  return {};
}

AppErrorV1 adoption_error_to_app_error(const AdoptionError& error, const std::string& correlation_id) {
  using Kind = AdoptionError::Kind;
  // These starting values are the answer for a store failure and for an unreadable history, whose
  // cases below only break.
  const char* code = "kiv.warehouse.storeFailed";
  ErrorCategory category = ErrorCategory::Internal;
  // Eight kinds come down to five codes. Kinds that share a code, such as a missing history and an
  // unfinished delivery, can be told apart by the "reason" parameter.
  switch (error.kind) {
    case Kind::Store:
    case Kind::HistoryUnreadable:
      break;
    case Kind::Io:
      code = "kiv.warehouse.adoptIoFailed";
      category = ErrorCategory::ExternalFailure;
      break;
    case Kind::NoHistory:
    case Kind::NotCompleted:
    case Kind::NoFileName:
      code = "kiv.warehouse.downloadNotCompleted";
      category = ErrorCategory::Validation;
      break;
    case Kind::StagingFileMissing:
      code = "kiv.warehouse.stagingFileMissing";
      category = ErrorCategory::ExternalFailure;
      break;
    case Kind::SizeMismatch:
      code = "kiv.warehouse.copySizeMismatch";
      category = ErrorCategory::ExternalFailure;
      break;
  }
  AppErrorV1 out = orchestrator::new_app_error(code, category, "errors.warehouse.adoptFailed", correlation_id);
  out = app_error_with_string_param(std::move(out), "downloadId", error.download_id);
  out = app_error_with_string_param(std::move(out), "reason", format_adoption_error(error));
  out.recoverable = true;
  return out;
}

std::optional<std::string> file_name_from_suggestion(std::string_view suggestion) {
  std::string text(suggestion);
  // With both separators made one, a single search from the end finds the last of either kind:
  // "C:\dl\a/b.zip" gives "b.zip". A suggestion that ends in a separator leaves an empty name and
  // is refused.
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const auto slash = text.rfind('/');
  const std::string name(common::trim_white_space(slash == std::string::npos ? text : text.substr(slash + 1)));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The name becomes a file of its own in the item folder: it must pass the
  // component rules of member paths ("C:x", "a|b", "CON", "x." do not).
  auto checked = sanitize_zip_member_path(name);
  // A name that the rules would alter is refused, not stored in its altered form, so the name on
  // disk is the name that was suggested.
  if (!checked || *checked != name) return std::nullopt;
  return name;
}

std::optional<std::string> product_from_downloadables_url(const std::vector<std::string>& urls,
                                                          zov_store::ZovStore& store) {
  constexpr std::string_view kMarker = "/downloadables/";
  for (const std::string& url : urls) {
    const auto at = url.find(kMarker);
    if (at == std::string::npos) continue;
    // Takes the run of digits right after the marker: "/downloadables/4821?x=1" stops at "?" and
    // gives 4821. With no digit there, `end` stays at `start` and the next URL is tried.
    const std::size_t start = at + kMarker.size();
    std::size_t end = start;
    while (end < url.size() && url[end] >= '0' && url[end] <= '9') ++end;
    if (end == start) continue;
    std::int64_t id = 0;
    // A run of digits too large for a signed 64-bit number is reported as an error by from_chars,
    // and the search goes on with the next URL.
    auto parsed = std::from_chars(url.data() + start, url.data() + end, id);
    if (parsed.ec != std::errc() || parsed.ptr != url.data() + end) continue;
    // The first URL with a readable id settles the answer. If the lookup fails or finds no
    // product, the URLs after it are not tried.
    auto product = zov_store::find_product_of_downloadable(store, id);
    if (!product) return std::nullopt;
    return *product;
  }
  return std::nullopt;
}

Result<AdoptedDownload, AdoptionError> adopt_completed_download(const fs::path& warehouse_root,
                                                                zov_store::ZovStore& store,
                                                                const orchestrator::Clock& clock,
                                                                const std::string& download_id) {
  namespace d = detail_warehouse_download_adopt;
  using Kind = AdoptionError::Kind;
  // The result has two layers: an error means the history could not be read, and an empty value
  // means it was read but shows no completed delivery.
  auto completed = zov_store::read_completed_download(store, download_id);
  if (!completed) return Err(d::event_failure(completed.error(), download_id));
  if (!*completed) {
    // The history is folded a second way only to say why nothing can be adopted: no events at all,
    // or the phase the download is in.
    auto fold = zov_store::fold_download_history(store, download_id);
    if (!fold) return Err(d::event_failure(fold.error(), download_id));
    if (!*fold) return Err(d::adoption_failure(Kind::NoHistory, download_id));
    return Err(d::adoption_failure(Kind::NotCompleted, download_id, std::string(d::phase_name((*fold)->state))));
  }
  // This refers into `completed`, which must therefore stay alive and unchanged until the product
  // mapping near the end.
  const zov_store::CompletedDownload& download = **completed;
  const fs::path staging = common::path_from_utf8(download.stored_path);
  std::error_code ec;
  const std::uint64_t staging_size = fs::file_size(staging, ec);
  if (ec) {
    // A parent of the stored path that is no longer a folder counts as a missing file too. Other
    // errors, such as a denied access, are reported as I/O failures.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return Err(d::adoption_failure(Kind::StagingFileMissing, download_id, download.stored_path));
    }
    return Err(d::adoption_failure(Kind::Io, download_id, ec.message()));
  }
  // Compared before an item exists, so a truncated or changed staging file leaves no trace in the
  // store or the warehouse.
  if (staging_size != download.received_bytes) {
    AdoptionError e = d::adoption_failure(Kind::SizeMismatch, download_id);
    e.measured = staging_size;
    e.expected = download.received_bytes;
    return Err(std::move(e));
  }
  std::optional<std::string> file_name;
  if (download.suggested_file_name) file_name = file_name_from_suggestion(*download.suggested_file_name);
  // The staging file's own name is the second choice when the suggestion is absent or refused. It
  // passes through the same rules, so it can be refused as well.
  if (!file_name) {
    const std::string own = common::path_to_utf8(staging.filename());
    if (common::is_valid_utf8(own)) file_name = file_name_from_suggestion(own);
  }
  if (!file_name) return Err(d::adoption_failure(Kind::NoFileName, download_id));
  const std::string display_name = d::display_name_of(*file_name, download_id);
  // One timestamp is taken for the whole adoption, so the item, the artifact, its state change and
  // the copy carry the same time.
  const std::string at = clock.format_now_rfc3339_millis();

  // From here on the store and the disk change. The store gives the item its folder name, so the
  // folder can be made only after the item.
  auto item = zov_store::create_warehouse_item(store, display_name, "downloaded_material", at);
  if (!item) return Err(d::adoption_failure(Kind::Store, download_id, item.error().to_string()));
  const fs::path item_folder = warehouse_root / common::path_from_utf8(item->folder_name);
  fs::create_directories(item_folder, ec);
  if (ec) return Err(d::adoption_failure(Kind::Io, download_id, ec.message()));
  const fs::path destination = item_folder / common::path_from_utf8(*file_name);
  // The staging file is copied, not moved, and stays where it is. An error without a system code
  // is reported by its own message.
  if (auto placed = common::copy_file_replacing(staging, destination); !placed) {
    const common::FsError& error = placed.error();
    return Err(d::adoption_failure(Kind::Io, download_id,
                                   error.os_error != 0 ? common::error_text(error.system_error()) : error.message));
  }
  auto copied = library_fs::status_no_follow(destination);
  if (!copied) {
    return Err(d::adoption_failure(Kind::Io, download_id, common::error_text(copied.error().code)));
  }
  // Checks the copy against the staging size, which by now equals the size the delivery reported.
  // The wording of the mismatch text therefore fits this case too.
  if (copied->size != staging_size) {
    AdoptionError e = d::adoption_failure(Kind::SizeMismatch, download_id);
    e.measured = copied->size;
    e.expected = staging_size;
    return Err(std::move(e));
  }
  // The digest is taken from the copy, not from the staging file, so the identity describes the
  // bytes the warehouse holds.
  auto hashed = library_download::hash_file_sha256(destination);
  if (!hashed) return Err(d::adoption_failure(Kind::Io, download_id, hashed.error().message));
  const std::string identity = "sha256:" + library_download::encode_lower_hex(*hashed);

  auto registered = zov_store::register_local_artifact(
      store, zov_store::NewLocalArtifact{identity, staging_size, *file_name, download_id, at});
  if (!registered) return Err(d::adoption_failure(Kind::Store, download_id, registered.error().to_string()));
  // The same content may already be known from an earlier import or adoption. Its inspection state
  // is then left as it is, and only a new artifact is moved to Inspected.
  if (!registered->already_registered) {
    auto moved = zov_store::transition_artifact_inspection_state(
        store, identity, zov_store::ArtifactInspectionState::Inspected, at, std::nullopt);
    if (!moved) return Err(d::adoption_failure(Kind::Store, download_id, moved.error().to_string()));
  }
  // The copy record names both the item and the identity, so it comes after both have been
  // recorded.
  auto copy = zov_store::add_artifact_copy(store, item->warehouse_item_id, identity, *file_name,
                                           library_fs::path_text_lossy(destination), zov_store::CopyRole::Original, at);
  if (!copy) return Err(d::adoption_failure(Kind::Store, download_id, copy.error().to_string()));
  d::map_to_product(store, download, identity, at);
  // Read after the copy and the mapping are recorded, so that the returned entry describes the
  // item as this adoption leaves it. An item missing at this point breaks an invariant of the
  // store, hence the fatal stop.
  auto detail = zov_store::read_warehouse_item_detail(store, item->warehouse_item_id,
                                                      zov_store::ArtifactMode::UseOriginalUnitypackage);
  if (!detail) return Err(d::adoption_failure(Kind::Store, download_id, detail.error().to_string()));
  if (!*detail) fatal("the entry was created in this adoption");
  return AdoptedDownload{download_id, std::move(**detail), *file_name, identity, staging_size};
}

orchestrator::TaskBodyOutcome run_import_downloads_task(const ImportDownloadsRequest& request,
                                                        const std::shared_ptr<zov_store::ZovStore>& store,
                                                        const std::shared_ptr<const orchestrator::Clock>& clock,
                                                        orchestrator::TaskContext& context) {
  namespace d = detail_warehouse_download_adopt;
  WarehouseDownloadAdoptTaskResult result;
  result.correlation_id = request.correlation_id;
  // Counts ids as given, duplicates included: the same id listed twice is adopted twice, each time
  // into an item of its own.
  result.downloads_requested = request.download_ids.size();
  for (const std::string& id : request.download_ids) {
    // Cancellation is looked at between downloads, not within one. Items adopted before it remain,
    // and the progress message gives their number, since the task itself ends without a result.
    if (orchestrator::is_task_cancellation_requested(context)) {
      orchestrator::report_task_progress(context, d::adoption_payload({{"kind", "warehouse.importDownloads.cancelled"},
                                                                       {"cancelledBeforeDownloadId", id},
                                                                       {"downloadsAdopted", result.adopted.size()}}));
      return std::optional<json::Value>();
    }
    auto adopted = adopt_completed_download(request.warehouse_root, *store, *clock, id);
    if (!adopted) return Err(adoption_error_to_app_error(adopted.error(), request.correlation_id));
    // Sent before the entry is moved into the list, because it still reads the item's id. That is
    // also why 1 is added to the count.
    orchestrator::report_task_progress(context,
                                       d::adoption_payload({{"kind", "warehouse.importDownloads.downloadAdopted"},
                                                            {"downloadId", id},
                                                            {"entryId", adopted->entry.warehouse_item_id},
                                                            {"downloadsAdopted", result.adopted.size() + 1}}));
    result.adopted.push_back(std::move(*adopted));
  }
  result.downloads_adopted = result.adopted.size();
  return std::optional<json::Value>(json::to_value(result));
}

Result<orchestrator::CommandAcceptedV1, AppErrorV1> accept_import_downloads_task(
    const orchestrator::TaskRuntimePtr& runtime, std::shared_ptr<zov_store::ZovStore> store,
    std::shared_ptr<const orchestrator::Clock> clock, ImportDownloadsRequest request) {
  orchestrator::TaskCommand command;
  // The id is copied out first, since the next statement moves the request into the body. The body
  // owns the request and shares the store and the clock, so they live as long as it does.
  command.correlation_id = request.correlation_id;
  command.body = [request = std::move(request), store = std::move(store),
                  clock = std::move(clock)](orchestrator::TaskContext& context) {
    return run_import_downloads_task(request, store, clock, context);
  };
  return orchestrator::accept_task_command(runtime, std::move(command));
}

// --- selection keys --------------------------------------------------------------

std::size_t SelectionKeyHash::operator()(const SelectionKey& key) const {
  namespace d = detail_warehouse_download_adopt;
  std::hash<std::string> text;
  // An absent value gives 0 and a present one is mixed with 1, so an absent name and an empty one
  // normally hash apart. All fields that equality compares take part in the hash, none beyond
  // them, so equal keys have equal hashes.
  auto optional_hash = [&](const std::optional<std::string>& v) { return v ? d::combine_hash(1, text(*v)) : 0; };
  std::size_t seed = text(key.source);
  seed = d::combine_hash(seed, text(key.identity));
  seed = d::combine_hash(seed, optional_hash(key.variant_name));
  return d::combine_hash(seed, optional_hash(key.warehouse_item_id));
}

// A missing source or identity becomes an empty string, while the two optional members keep
// absence apart from an empty text. Selections that are not objects therefore all share one key,
// and de-duplication keeps the first of them.
SelectionKey selection_key_of(const json::Value& selection) {
  namespace d = detail_warehouse_download_adopt;
  SelectionKey key;
  key.source = d::string_member(selection, "source").value_or("");
  key.identity = d::string_member(selection, "identity").value_or("");
  key.variant_name = d::string_member(selection, "variantName");
  key.warehouse_item_id = d::string_member(selection, "warehouseItemId");
  return key;
}

// Adds to `keys` without clearing it. Passing the same set on as `seen` to
// `next_unique_json_value_cloned` makes that function leave out the selections collected here.
void collect_selection_keys_from_json(const std::vector<json::Value>& selections, SelectionKeySet& keys) {
  for (const json::Value& selection : selections) keys.insert(selection_key_of(selection));
}

std::optional<json::Value> next_unique_json_value_cloned(std::vector<json::Value>::const_iterator& it,
                                                         std::vector<json::Value>::const_iterator end,
                                                         SelectionKeySet& seen) {
  while (it != end) {
    // The iterator moves on before the key is tested, so duplicates are passed as well and the
    // next call resumes behind the returned selection.
    const json::Value& selection = *it++;
    if (seen.insert(selection_key_of(selection)).second) return selection;
  }
  return std::nullopt;
}

void collect_map_entries_with_value(std::map<std::string, std::vector<std::string>> map, std::string_view target,
                                    std::set<std::string>& collector) {
  // For target "x", the map {a: [x], b: [y, x], x: [x]} adds "a" and "b". One hit per list is
  // enough, and names already in the collector are kept.
  for (auto& [key, values] : map) {
    if (key == target) continue;
    for (const std::string& value : values) {
      if (value == target) {
        collector.insert(key);
        break;
      }
    }
  }
}

}  // namespace kiv::acquisition::warehouse
