/*
 * Lists the user's library items that can serve as material packages: stored Unity packages, and
 * Unity packages found inside stored ZIP archives. An inventory of the library is taken first, and
 * its identity values are hashed into a cache key. On a cache hit the archives are not opened;
 * otherwise they are expanded, duplicates are dropped, and the list is sorted, checked against a
 * limit and cached. Both ways end by filling in known digests. The source ids built for archive
 * entries are later taken apart again to recognise duplicates, so those two functions must change
 * together.
 */
#include "provider-host/yox_production_adapter/local_package_inputs.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <tuple>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/zip/zip_reader.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/yox_production_adapter/library_reads.hpp"
#include "provider-host/yox_production_adapter/material_digests.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::ProductionSource;

namespace detail_local_package_inputs {

// Names with this prefix are matched against archive entries in drop_expanded_duplicates.
constexpr std::string_view kExpandedPrefix = "expanded/";

AppErrorV1 library_failed(const zov_store::ZovStoreError& error) {
  return orchestrator::yox_production_error_from_library_error(error.to_string());
}

// The digest without every leading "sha256:" (repeated prefixes included).
std::string bare_digest(std::string_view digest) {
  while (digest.starts_with("sha256:")) digest.remove_prefix(7);
  return std::string(digest);
}

enum class InputKind { Package, Archive };

// An inventory row before expansion. A Package record goes into the result as it is; an Archive
// record serves as the template for its entries and is not listed itself.
struct StoredInput {
  ProductionSource record;
  InputKind kind = InputKind::Package;
};

// The package or archive kind of a stored file, by its extension (ASCII
// case-insensitive); none for another extension or none at all.
std::optional<InputKind> kind_of_stored_file(const fs::path& path) {
  const std::string extension = common::to_ascii_lower(common::path_to_utf8(path.extension()));
  if (extension == ".unitypackage") return InputKind::Package;
  if (extension == ".zip") return InputKind::Archive;
  return std::nullopt;
}

// The inputs and the identities are filled in step, one of each per accepted file, so the key
// covers exactly what the expansion will work from.
struct Inventory {
  std::vector<StoredInput> inputs;
  json::Value identities = json::Value::array();
  bool every_input_stamped = true;
};

Result<Inventory, AppErrorV1> take_inventory(const LibraryReads& library) {
  auto items = library.list_warehouse_items_with_artifacts();
  if (!items) return Err(library_failed(items.error()));
  auto removed = library.list_removed_entry_ids();
  if (!removed) return Err(library_failed(removed.error()));
  Inventory inventory;
  for (const zov_store::WarehouseEntryCard& item : *items) {
    // Removed items add no identity either, so removing or restoring an item with usable files
    // changes the cache key.
    if (removed->count(item.warehouse_item_id) != 0) continue;
    auto copies = library.list_warehouse_item_copies(item.warehouse_item_id);
    if (!copies) return Err(library_failed(copies.error()));
    auto products = library.list_item_product_ids(item.warehouse_item_id);
    if (!products) return Err(library_failed(products.error()));
    if (item.kind == "imported_material") {
      auto metadata = library.read_library_entry_metadata(item.warehouse_item_id);
      if (!metadata) return Err(library_failed(metadata.error()));
      const auto& product = metadata->product_id;
      // Imported materials can name a product in their metadata that no artifact mapping holds. It
      // is added only if not blank and not already listed, and the list is sorted again: "200"
      // joining "100" and "300" lands between them, which keeps the identity stable.
      if (product && !common::trim_white_space(*product).empty() &&
          std::find(products->begin(), products->end(), *product) == products->end()) {
        products->push_back(*product);
        std::sort(products->begin(), products->end());
      }
    }
    for (const zov_store::ArtifactCopy& copy : *copies) {
      if (copy.role != zov_store::CopyRole::Original) continue;
      const fs::path stored = common::path_from_utf8(copy.stored_path);
      std::error_code ec;
      // A file that is gone or cannot be probed is skipped without failing the listing.
      if (!fs::is_regular_file(stored, ec)) continue;
      // is_regular_file follows symbolic links, so a link to a regular file gets this far. This
      // second look is at the link itself, and links are left out.
      auto st = common::link_info(stored);
      if (!st) {
        return Err(orchestrator::yox_production_error_from_io_error("source_unreadable", st.error()));
      }
      if (st->kind == common::FileKind::SymbolicLink) continue;
      const auto kind = kind_of_stored_file(stored);
      if (!kind) continue;
      const auto stamp = stamp_file(stored);
      // One file without a stamp switches the cache off for the whole call, because a later change
      // to that file could not be noticed through the key.
      if (!stamp) inventory.every_input_stamped = false;
      // What goes in here decides when the cached list is stale. A field added to the records
      // below must also be added here, or old cached records would be served after it changes.
      json::Value identity = json::Value::array();
      identity.push_back(copy.copy_id);
      identity.push_back(item.warehouse_item_id);
      identity.push_back(item.display_name);
      identity.push_back(copy.relative_path);
      identity.push_back(*products);
      identity.push_back(copy.stored_path);
      identity.push_back(copy.artifact_sha256);
      identity.push_back(stamp ? to_json_value(*stamp) : json::Value(nullptr));
      inventory.identities.push_back(std::move(identity));

      StoredInput input;
      input.kind = *kind;
      input.record.source_id = copy.copy_id;
      input.record.item_id = item.warehouse_item_id;
      input.record.item_name = item.display_name;
      input.record.name = copy.relative_path;
      input.record.product_ids = *products;
      input.record.path = copy.stored_path;
      // Only a package's own digest is the package digest. An archive's digest describes the ZIP
      // file, so it is not put into the record.
      if (*kind == InputKind::Package) input.record.sha256 = bare_digest(copy.artifact_sha256);
      inventory.inputs.push_back(std::move(input));
    }
  }
  return inventory;
}

// Appends one record per package entry of the archive; an archive that is
// not a readable ZIP archive adds nothing.
Result<void, AppErrorV1> expand_archive(const ProductionSource& archive, std::vector<ProductionSource>& out) {
  auto entries = common::zip::list_zip_entries(common::path_from_utf8(archive.path), kArchiveEntryLimit);
  if (!entries) {
    const common::zip::ZipError& error = entries.error();
    switch (error.kind) {
      case common::zip::ZipError::Kind::Open:
        // An open failure with a system error keeps that error, preferring the full code over the
        // bare number; without one, only the reader's message is reported.
        if (error.os_error != 0) {
          return Err(orchestrator::yox_production_error_from_io_error(
              "source_unreadable", error.code ? error.code : std::error_code(error.os_error, std::generic_category())));
        }
        return Err(orchestrator::new_yox_production_error("source_unreadable", error.message));
      case common::zip::ZipError::Kind::TooManyEntries:
        return Err(orchestrator::new_yox_production_error("archive_too_large",
                                                          "Archive has too many entries to inspect."));
      // Unlike a file that is no ZIP archive at all, a bad local header fails the whole listing.
      case common::zip::ZipError::Kind::LocalHeader:
        return Err(orchestrator::yox_production_error_from_zip_error(error.message));
      default:
        return {};  // not a ZIP archive, or a damaged directory
    }
  }
  for (common::zip::ZipListedEntry& entry : *entries) {
    if (entry.is_directory) continue;
    if (!common::to_ascii_lower(entry.name).ends_with(".unitypackage")) continue;
    std::string normalised = entry.name;
    // Archives may store backslashes as separators. Converting them before the name check means
    // "..\x.unitypackage" is refused just like "../x.unitypackage".
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    if (!is_acceptable_entry_name(normalised)) continue;
    ProductionSource record = archive;
    // The id is hashed from the name exactly as stored in the archive, so this must come before
    // the name is moved into the record below.
    record.source_id = archive_entry_source_id(archive.source_id, entry.name);
    record.name = std::move(normalised);
    record.entry = std::move(entry.name);
    // The digest of the inner package is not known at this point, so the copied field is cleared.
    record.sha256.reset();
    out.push_back(std::move(record));
  }
  return {};
}

// Drops a stored package that a ZIP expansion also stored under the item's
// "expanded/" folder: the archive entry stands for it.
void drop_expanded_duplicates(std::vector<ProductionSource>& records) {
  // The item id is part of the key, so a package is dropped only in favour of an archive entry of
  // the same item.
  std::set<std::pair<std::string, std::string>> entry_keys;
  for (const ProductionSource& record : records) {
    if (auto key = archive_entry_key(record)) entry_keys.insert(std::move(*key));
  }
  if (entry_keys.empty()) return;
  std::erase_if(records, [&](const ProductionSource& record) {
    // Archive entries themselves are never dropped, even if their name begins with "expanded/".
    if (record.entry || record.name.size() <= 8 || !record.name.starts_with(kExpandedPrefix)) return false;
    // For archive copy "c1" holding "A/b.unitypackage", the entry key is "c1/A/b.unitypackage". A
    // stored package named "expanded/c1/A/b.unitypackage" leaves the same text after its prefix
    // and is dropped.
    return entry_keys.count({record.item_id, record.name.substr(kExpandedPrefix.size())}) != 0;
  });
}

}  // namespace detail_local_package_inputs

// Gives the archive's id, a dash and the first 24 hex digits of the name's SHA-256. The same entry
// keeps its id across listings, and the dash is where archive_entry_key splits.
std::string archive_entry_source_id(std::string_view archive_source_id, std::string_view entry_name) {
  std::string id(archive_source_id);
  id += '-';
  id += common::sha256_hex(entry_name).substr(0, 24);
  return id;
}

std::optional<std::pair<std::string, std::string>> archive_entry_key(const ProductionSource& source) {
  if (!source.entry) return std::nullopt;
  // The last dash is the right one: the hash part holds only hex digits, while the archive's id
  // may contain dashes itself. "ab-cd-" plus the hash gives back "ab-cd".
  const std::size_t dash = source.source_id.rfind('-');
  std::string key = dash == std::string::npos ? std::string() : source.source_id.substr(0, dash);
  key += '/';
  std::string entry = *source.entry;
  std::replace(entry.begin(), entry.end(), '\\', '/');
  key += entry;
  return std::make_pair(source.item_id, std::move(key));
}

// Expects backslashes already turned into slashes. Absolute names, NUL bytes and colons (so drive
// prefixes too) are refused, and then the segments are checked one by one.
bool is_acceptable_entry_name(std::string_view normalised) {
  if (normalised.starts_with('/')) return false;
  if (normalised.find('\0') != std::string_view::npos || normalised.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = normalised.find('/', start);
    const std::string_view segment = normalised.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // Empty segments cover "a//b", a trailing slash and the empty name; "a/../b" is refused at its
    // second segment.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::map<std::string, ProductionSource> index_sources_by_id(std::vector<ProductionSource> sources) {
  std::map<std::string, ProductionSource> by_id;
  for (ProductionSource& source : sources) {
    // The id is copied out before the source is moved. If two sources share an id, the later one
    // replaces the earlier.
    std::string id = source.source_id;
    by_id.insert_or_assign(std::move(id), std::move(source));
  }
  return by_id;
}

Result<std::vector<ProductionSource>, AppErrorV1> list_local_package_inputs(const LocalInputSources& sources) {
  using namespace detail_local_package_inputs;
  KIV_TRY(Inventory inventory, take_inventory(sources.library));

  std::optional<std::string> key;
  // Without a key the cache is neither read here nor written at the end.
  if (inventory.every_input_stamped) {
    key = common::sha256_hex(json::write_compact(inventory.identities));
    if (auto cached = read_local_input_cache(sources.cache, *key)) {
      // The cached list is stored before digests are filled in, so they are looked up anew on a
      // hit as well.
      return fill_cached_material_digests(sources.hashes, sources.data_folder, std::move(*cached));
    }
  }

  std::vector<ProductionSource> records;
  for (StoredInput& input : inventory.inputs) {
    if (input.kind == InputKind::Package) {
      records.push_back(std::move(input.record));
      continue;
    }
    KIV_TRY_VOID(expand_archive(input.record, records));
  }
  drop_expanded_duplicates(records);
  // The source id comes last as a tie-breaker, so files with the same item and file name still
  // come out in a fixed order.
  std::sort(records.begin(), records.end(), [](const ProductionSource& a, const ProductionSource& b) {
    return std::tie(a.item_name, a.name, a.source_id) < std::tie(b.item_name, b.name, b.source_id);
  });
  // Counted after duplicates are dropped, and before caching, so a list that is too large is never
  // stored.
  if (records.size() > kLocalInputLimit) {
    return Err(orchestrator::new_yox_production_error(
        "library_too_large", "Too many local package inputs; narrow the library before selecting."));
  }
  if (key) store_local_input_cache(sources.cache, std::move(*key), records);
  return fill_cached_material_digests(sources.hashes, sources.data_folder, std::move(records));
}

}  // namespace kiv::provider_host
