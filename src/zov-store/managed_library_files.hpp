// Managed library files: the binding of a marketplace downloadable to the
// artifact copy holding its downloaded file, made on first delivery and
// moved to new content when the downloadable is downloaded again; the marks
// of generated VPM copies made from replaced content; and, for a
// downloadable without a binding, the copies whose downloads came from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zov-store/local_artifacts.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

struct ManagedLibraryFile {
  std::int64_t downloadable_id = 0;
  std::string copy_id;
  std::string warehouse_item_id;
  std::string artifact_sha256;
  std::string stored_path;
  std::string relative_path;
  std::string download_id;

  bool operator==(const ManagedLibraryFile&) const = default;
};

struct NewManagedDownload {
  std::string warehouse_item_id;
  std::string display_name;
  std::string relative_path;
  std::string stored_path;
  std::string artifact_sha256;
  std::string download_id;
  std::string created_at;
  std::int64_t downloadable_id = 0;
};

// The binding with its copy; none when unbound or when the copy is gone.
ZovResult<std::optional<ManagedLibraryFile>> read_managed_library_file(ZovStore& store,
                                                                       std::int64_t downloadable_id);

// The item, its original copy ("cpy-" + item id), the binding and the
// mapping to the downloadable's product, in one transaction. A binding whose
// copy no longer exists is replaced; a binding to a live copy fails.
ZovResult<ArtifactCopy> create_managed_download_entry(ZovStore& store,
                                                      const NewManagedDownload& download);

// Moves the bound copy (as last read) to new content and records the new
// download; a changed content marks the item's generated copies superseded.
// Refusals: "managed file binding conflict", "managed file fingerprint
// conflict".
ZovResult<void> rebind_managed_library_file(ZovStore& store, std::int64_t downloadable_id,
                                            const ArtifactCopy& bound_copy,
                                            std::string_view new_artifact_sha256,
                                            std::string_view download_id, std::string_view at);

// Whether a copy of the item with that content is marked superseded.
ZovResult<bool> has_superseded_generated_copy(ZovStore& store, std::string_view warehouse_item_id,
                                              std::string_view artifact_sha256);

// The downloadable's page address on the marketplace: "https://" + host +
// "/downloadables/" + id, as the front end reports it in download events.
std::string downloadable_address(std::string_view marketplace_host, std::int64_t downloadable_id);

// The original copies whose download history names the downloadable's
// address as a source URL or in a URL chain, in item-id then path order.
ZovResult<std::vector<ArtifactCopy>> find_copies_downloaded_from_downloadable(
    ZovStore& store, std::string_view marketplace_host, std::int64_t downloadable_id);

}  // namespace kiv::zov_store
