/*
 * Answers one product's request in two stages: it first gathers the downloadables, their copies
 * and the evidence rows from the store, then builds the JSON, working out each copy's presence on
 * the way. For a downloadable, a managed copy takes precedence over the copies downloaded from it.
 * Copy ids are collected across all downloadables so that one evidence query serves them all. Any
 * failed store read fails the whole answer; no partial list is returned.
 */
#include "acquisition/library_view/product_files.hpp"

#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "acquisition/library_view/copy_presence.hpp"
#include "acquisition/library_view/library_list.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/library_evidence.hpp"
#include "zov-store/local_artifacts.hpp"
#include "zov-store/managed_library_files.hpp"

namespace kiv::acquisition::library_view {

namespace detail_product_files {

// Names and hashes come from the copy, the evidence row serves only to judge presence. Without a
// row the copy is still described, as Unreadable, and no classification is attempted.
json::Value copy_entry(const zov_store::ArtifactCopy& copy, const CopyEvidenceRow* row,
                       const std::filesystem::path& managed_root) {
  const CopyPresence presence =
      row == nullptr ? CopyPresence::Unreadable : classify_copy_presence_under_root(managed_root, *row);
  json::Value entry = json::Value::object();
  entry["copyId"] = copy.copy_id;
  entry["entryId"] = copy.warehouse_item_id;
  entry["fileName"] = copy.relative_path;
  entry["artifactSha256"] = copy.artifact_sha256;
  entry["presence"] = std::string(copy_presence_text(presence));
  return entry;
}

// One downloadable as read: its managed copy, or the original copies
// downloaded from it.
struct Downloadable {
  std::int64_t id = 0;
  std::string file_name;
  // When this is set, the list of downloaded copies stays empty, since the gathering loop skips
  // that lookup.
  std::optional<std::string> managed_copy_id;
  std::vector<zov_store::ArtifactCopy> downloaded;
};

}  // namespace detail_product_files

// Takes the last reader only when the full number was handed out; with fewer, the given store
// itself does the reading.
zov_store::ZovStore& quick_reader(zov_store::ZovStore& store) {
  const std::vector<zov_store::ZovStore*> readers = store.concurrent_readers(kListConnections);
  return readers.size() == kListConnections ? *readers.back() : store;
}

Result<json::Value, Code> handle_library_product_files(const json::Value& params, zov_store::ZovStore& library,
                                                       const std::filesystem::path& managed_root,
                                                       std::string_view marketplace_host) {
  using namespace detail_product_files;
  KIV_TRY(const auto request, check_product_files_request(params));
  zov_store::ZovStore& store = quick_reader(library);
  const Code store_failed = "store_failed";
  // Two levels of result: the outer one fails when the read fails, the inner one is empty when the
  // product does not exist, and each has its own code.
  auto detail = zov_store::read_catalog_product_detail(store, request.product_id);
  if (!detail) return Err(store_failed);
  if (!*detail) return Err(Code("product_not_found"));
  auto listed = zov_store::list_product_downloadables(store, request.product_id);
  if (!listed) return Err(store_failed);

  // The copies of the product's downloadables, then the evidence of those
  // copies only, by their ids: the rest of the library is never read.
  std::vector<Downloadable> downloadables;
  // A set, so a copy reached through several downloadables is asked for once.
  std::set<std::string> wanted;
  for (auto& [downloadable_id, anchor_text] : *listed) {
    Downloadable& d = downloadables.emplace_back();
    d.id = downloadable_id;
    d.file_name = std::move(anchor_text);
    auto managed = zov_store::read_managed_library_file(store, downloadable_id);
    if (!managed) return Err(store_failed);
    if (*managed) {
      d.managed_copy_id = (*managed)->copy_id;
      wanted.insert((*managed)->copy_id);
      continue;
    }
    auto found = zov_store::find_copies_downloaded_from_downloadable(store, marketplace_host, downloadable_id);
    if (!found) return Err(store_failed);
    for (auto& copy : *found) {
      // Generated copies are dropped before their ids are collected. A managed copy's role is only
      // looked at later, on its evidence row.
      if (copy.role == zov_store::CopyRole::GeneratedVpm) continue;
      wanted.insert(copy.copy_id);
      d.downloaded.push_back(std::move(copy));
    }
  }
  auto evidence = zov_store::list_copy_evidence_of_copies(store, std::vector<std::string>(wanted.begin(), wanted.end()));
  if (!evidence) return Err(store_failed);
  // Keys and pointers refer into the evidence list, which must stay alive and unchanged while this
  // map is in use.
  std::map<std::string_view, const CopyEvidenceRow*> row_of;
  for (const CopyEvidenceRow& row : *evidence) row_of.emplace(row.copy.copy_id, &row);
  const auto find_row = [&](const std::string& copy_id) -> const CopyEvidenceRow* {
    const auto found = row_of.find(copy_id);
    return found == row_of.end() ? nullptr : found->second;
  };

  json::Value items = json::Value::array();
  for (const Downloadable& d : downloadables) {
    json::Value copies = json::Value::array();
    if (d.managed_copy_id) {
      // The managed copy as its evidence row describes it, when it has one
      // and is an original.
      const CopyEvidenceRow* row = find_row(*d.managed_copy_id);
      // A managed copy that fails this test leaves "copies" empty, yet its id still appears as
      // "managedCopyId".
      if (row != nullptr && row->copy.role != zov_store::CopyRole::GeneratedVpm) {
        copies.push_back(copy_entry(row->copy, row, managed_root));
      }
    } else {
      // Unlike a managed copy, a downloaded copy without an evidence row stays in the list, with
      // its presence given as unreadable.
      for (const auto& copy : d.downloaded) copies.push_back(copy_entry(copy, find_row(copy.copy_id), managed_root));
    }
    json::Value item = json::Value::object();
    item["downloadableId"] = d.id;
    item["fileName"] = d.file_name;
    item["managedCopyId"] = d.managed_copy_id ? json::Value(*d.managed_copy_id) : json::Value(nullptr);
    item["copies"] = std::move(copies);
    items.push_back(std::move(item));
  }
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  answer["productId"] = request.product_id;
  answer["items"] = std::move(items);
  return answer;
}

}  // namespace kiv::acquisition::library_view
