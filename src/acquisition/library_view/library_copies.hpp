// Which stored copies a reader or a removal should see: the pruning of
// expanded archive members whose archive file is still on disk (recipe-draft
// reads), and the copies that count for one product (whole-product removal).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/library_view/copy_presence.hpp"

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::library_download {
struct LibraryDownloadService;
}

namespace kiv::acquisition::library_view {

using CopiesById = std::map<std::string, const CopyEvidenceRow*>;

struct ExpandedMember {
  const CopyEvidenceRow* archive = nullptr;
  std::string member_path;
};

// The member's archive and its path inside it, when the copy's relative path
// is "expanded/<archive copy id>/<member path>" and that archive copy is an
// original zip copy of the same warehouse item; else none.
std::optional<ExpandedMember> resolve_expanded_member_path(const CopiesById& copies, const CopyEvidenceRow& copy);

// Removes, in place, every expanded member whose archive file is still a
// regular file; the rest keep their order. A file-system error keeps the
// member.
void prune_members_of_present_archives(std::vector<const CopyEvidenceRow*>& copies, const CopiesById& by_id);

// The ids of the copies attributed to `product_key` (byte equality), or
// "store_failed".
Result<std::set<std::string>, std::string> load_product_copy_presence(
    zov_store::ZovStore& store, const std::filesystem::path& managed_root,
    library_download::LibraryDownloadService& service, std::string_view product_key);
// The same over the copy evidence the caller has already read (copies of
// removed entries included; they are left out here).
Result<std::set<std::string>, std::string> load_product_copy_presence(
    zov_store::ZovStore& store, const std::filesystem::path& managed_root,
    library_download::LibraryDownloadService& service, std::string_view product_key,
    const std::vector<CopyEvidenceRow>& evidence);

}  // namespace kiv::acquisition::library_view
