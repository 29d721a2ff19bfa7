/*
 * Finds, for the selections of a recipe draft, the packages in the library that can supply them,
 * and gives a reason for each selection left without one. A request reads the draft and the
 * library's copy rows, then resolves the selections in order: candidates are picked by digest or
 * product id, their content is checked, and archives are searched for package members. Hits go
 * into source groups shared by the whole request, so selections that lead to the same package
 * share one source. The check context, also shared, remembers file verdicts and member digests; it
 * holds pointers to the copy rows, which must outlive it.
 */
#include "acquisition/recipe_draft/draft_materials.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/artifact_inspection.hpp"
#include "acquisition/shared/acquisition_routines.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/zip/zip_reader.hpp"
#include "zov-store/library_cards.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::draft_materials {

using recipe_draft::DraftResult;

namespace detail_draft_materials {

namespace zip = common::zip;

constexpr std::string_view kPackageExtension = ".unitypackage";

std::string code(std::string_view text) { return std::string(text); }

// Entry names may use either separator, so names are brought to one form before they are compared
// or shown.
std::string slashes_forward(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The length is tested first because the subtraction would wrap for a shorter name.
// "A.UnityPackage" matches, as the case of ASCII letters is ignored.
bool names_package(std::string_view name) {
  return name.size() >= kPackageExtension.size() &&
         common::equals_ignore_ascii_case(name.substr(name.size() - kPackageExtension.size()), kPackageExtension);
}

// A zip marks a folder entry by a trailing slash; a trailing backslash is taken the same way.
bool names_folder(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// The extension of the stored path's last component, lower-cased in ASCII;
// empty when it has none.
std::string stored_extension(const std::string& stored_path) {
  const std::filesystem::path path = common::path_from_utf8(stored_path);
  std::string ext = common::path_to_utf8(path.extension());
  // The extension includes its dot: "a.ZIP" gives ".ZIP" and then "zip", while "a." gives "."
  // alone and counts as having none.
  if (ext.size() <= 1) return {};
  return common::to_ascii_lower(std::string_view(ext).substr(1));
}

// False also when the status cannot be read, so true means that something other than a folder or a
// link stands at the path now.
bool is_regular_or_other(const std::string& stored_path) {
  auto status = library_fs::status_no_follow(common::path_from_utf8(stored_path));
  return status && status->kind != library_fs::EntryKind::Directory && status->kind != library_fs::EntryKind::Link;
}

// "<zip copy id>-<24 hex digits of SHA-256 of the decoded entry name>".
std::string member_source_id(const CopyEvidenceRow& zip_copy, std::string_view entry_name) {
  // The name is hashed as the archive spells it, separators included. Two entries of one archive
  // with the same name get the same id and so end up as one source.
  return zip_copy.copy.copy_id + "-" + common::sha256_hex(entry_name).substr(0, 24);
}

// What one selection's resolution needs besides the request's state.
struct Request {
  // Holds references only; the context, the names and the groups must outlive it.
  CopyCheckContext& context;
  const std::unordered_map<std::string, std::string>& item_names;
  SourceGroups& groups;
};

std::string item_name_of(const Request& request, const CopyEvidenceRow& copy) {
  auto found = request.item_names.find(copy.copy.warehouse_item_id);
  return found == request.item_names.end() ? std::string() : found->second;
}

// The id comes from the name as stored, while the shown name has its slashes turned forward, so
// callers must pass the entry's own name and not a converted one.
void add_member_source(Request& request, const CopyEvidenceRow& zip_copy, const std::string& entry_name,
                       std::uint64_t selection_index) {
  add_selection_to_source_group(request.groups, member_source_id(zip_copy, entry_name), zip_copy.copy.warehouse_item_id,
                                item_name_of(request, zip_copy), slashes_forward(entry_name), zip_copy.product_ids,
                                selection_index);
}

// The entry's digest, memoised by (copy id, entry index); none when its
// bytes cannot be read.
std::optional<std::string> member_digest(CopyCheckContext& context, const CopyEvidenceRow& zip_copy,
                                         const zip::ZipReader& reader, std::uint64_t index) {
  // The index is in the key and not the name, because a zip can hold several entries of one name.
  auto key = std::make_pair(zip_copy.copy.copy_id, index);
  auto found = context.member_digests.find(key);
  if (found != context.member_digests.end()) return found->second;
  std::optional<std::string> digest;
  auto entry = reader.open_member(index);
  if (entry) {
    auto hashed = hash_package_source_sha256(std::move(entry).value());
    if (hashed) digest = std::move(hashed).value();
  }
  // A failure is remembered too, as an empty digest, so an unreadable member is not read again for
  // another selection.
  context.member_digests.emplace(std::move(key), digest);
  return digest;
}

// The two failures lead to different answers: a file that cannot be opened sets no flag, while one
// that opens but is no zip counts as changed content.
enum class OpenOutcome : std::uint8_t { Opened, CannotOpen, NotZip };

struct OpenedZip {
  OpenOutcome outcome = OpenOutcome::CannotOpen;
  std::optional<zip::ZipReader> reader;
};

// Opens the archive; more than the entry limit fails the request.
DraftResult<OpenedZip> open_zip(const CopyEvidenceRow& copy) {
  auto opened = zip::ZipReader::open(common::path_from_utf8(copy.copy.stored_path));
  if (!opened) {
    return OpenedZip{opened.error().kind == zip::ZipError::Kind::Open ? OpenOutcome::CannotOpen : OpenOutcome::NotZip,
                     std::nullopt};
  }
  // Returned as an error and not as an outcome, so one oversized archive ends the whole request
  // and not just its selection.
  if (opened->member_count() > kMaxArchiveEntries) return Err(code("archive_too_large"));
  return OpenedZip{OpenOutcome::Opened, std::move(opened).value()};
}

// Gathered over all candidates of one selection, so several can be set at once; resolve_selection
// ranks them. None set means that no candidate could be examined, which is answered as "missing".
struct Flags {
  bool found = false;
  bool changed = false;
  bool no_package = false;
};

// A local candidate expanded from a present, verified archive: the member
// of that archive at `member_path` decides.
DraftResult<void> examine_expanded_member(Request& request, const CopyEvidenceRow& archive,
                                          const std::string& member_path, const std::string& identity,
                                          std::uint64_t selection_index, Flags& flags) {
  // The archive as a whole must match its record before a member of it is looked at. An
  // unavailable archive sets no flag.
  const CopyCheck check = verify_copy_content(request.context, archive);
  if (check == CopyCheck::Unavailable) return ok;
  if (check == CopyCheck::Changed) {
    flags.changed = true;
    return ok;
  }
  KIV_TRY(auto opened, open_zip(archive));
  if (opened.outcome == OpenOutcome::CannotOpen) return ok;
  if (opened.outcome == OpenOutcome::NotZip) {
    flags.changed = true;
    return ok;
  }
  const zip::ZipReader& reader = *opened.reader;
  const std::uint64_t count = reader.member_count();
  // The first entry whose name matches decides, and the loop ends there; a later entry of the same
  // name is not looked at.
  for (std::uint64_t index = 0; index < count; ++index) {
    auto info = reader.member(index);
    if (!info) return Err(code(recipe_draft::kStoreFailed));
    // Skipped even if the text equals `member_path`: a folder has no content to compare, and an
    // unsafe path is not offered as a source.
    if (names_folder(info->name) || !is_safe_member_path(info->name)) continue;
    // A member recorded before its code page 932 name was read so carries
    // the name's code page 437 reading.
    if (slashes_forward(info->name) != member_path &&
        slashes_forward(zip::zip_entry_name_read_as_cp437(info->raw_name)) != member_path)
      continue;
    // Computed for members that are not packages as well, since the digest tells an intact file
    // without a package from a changed one.
    auto digest = member_digest(request.context, archive, reader, index);
    if (names_package(member_path)) {
      // An unreadable package sets no flag, whereas an unreadable member of another kind counts as
      // changed below.
      if (!digest) return ok;
      if (*digest == identity) {
        add_member_source(request, archive, info->name, selection_index);
        flags.found = true;
      } else {
        flags.changed = true;
      }
    } else if (digest && *digest == identity) {
      flags.no_package = true;
    } else {
      flags.changed = true;
    }
    return ok;
  }
  // The archive holds no entry at the recorded path, so its content is not what the record
  // describes.
  flags.changed = true;
  return ok;
}

// A candidate examined as a stored file of its own.
DraftResult<void> examine_plain_copy(Request& request, const CopyEvidenceRow& copy, std::uint64_t selection_index,
                                     Flags& flags) {
  const CopyCheck check = verify_copy_content(request.context, copy);
  if (check == CopyCheck::Unavailable) return ok;
  if (check == CopyCheck::Changed) {
    flags.changed = true;
    return ok;
  }
  const std::string ext = stored_extension(copy.copy.stored_path);
  if (ext == "unitypackage") {
    // The copy's own id serves as the source id, without the "-" and digits that a member's id
    // carries.
    add_selection_to_source_group(request.groups, copy.copy.copy_id, copy.copy.warehouse_item_id,
                                  item_name_of(request, copy), copy.copy.relative_path, copy.product_ids,
                                  selection_index);
    flags.found = true;
    return ok;
  }
  // Of the stored files, only a package itself or a zip can give a source.
  if (ext != "zip") {
    flags.no_package = true;
    return ok;
  }
  KIV_TRY(auto opened, open_zip(copy));
  if (opened.outcome == OpenOutcome::CannotOpen) return ok;
  if (opened.outcome == OpenOutcome::NotZip) {
    flags.changed = true;
    return ok;
  }
  const zip::ZipReader& reader = *opened.reader;
  const std::uint64_t count = reader.member_count();
  // Kept apart from `flags.found`, which an earlier candidate of the same selection may have set
  // already.
  bool gave_source = false;
  for (std::uint64_t index = 0; index < count; ++index) {
    auto info = reader.member(index);
    if (!info) return Err(code(recipe_draft::kStoreFailed));
    if (names_folder(info->name) || !names_package(info->name) || !is_safe_member_path(info->name)) continue;
    // There is no member digest to compare with here, as the selection names the archive or a
    // product; the digest only shows that the member can be read to its end.
    if (!member_digest(request.context, copy, reader, index)) {
      flags.changed = true;
      continue;
    }
    add_member_source(request, copy, info->name, selection_index);
    flags.found = true;
    gave_source = true;
  }
  // A zip whose packages are all unreadable sets both `changed` and `no_package`;
  // resolve_selection then answers "content_changed", which it tests first.
  if (!gave_source) flags.no_package = true;
  return ok;
}

// Searches the fallback archives of a local selection for a package member
// with the selection's digest; whether one was found.
DraftResult<bool> search_fallback_archives(Request& request, const std::vector<const CopyEvidenceRow*>& archives,
                                           const std::string& identity, std::uint64_t selection_index) {
  bool added = false;
  for (const CopyEvidenceRow* archive : archives) {
    // An archive that is absent or changed is passed over without a flag: the caller answers
    // "not_stored" whenever nothing is added.
    if (verify_copy_content(request.context, *archive) != CopyCheck::Verified) continue;
    KIV_TRY(auto opened, open_zip(*archive));
    if (opened.outcome != OpenOutcome::Opened) continue;
    const zip::ZipReader& reader = *opened.reader;
    const std::uint64_t count = reader.member_count();
    for (std::uint64_t index = 0; index < count; ++index) {
      auto info = reader.member(index);
      if (!info || names_folder(info->name) || !names_package(info->name) || !is_safe_member_path(info->name)) {
        continue;
      }
      auto digest = member_digest(request.context, *archive, reader, index);
      // The search goes on after a hit, so a package found in two archives gives two sources, each
      // listing this selection.
      if (digest && *digest == identity) {
        add_member_source(request, *archive, info->name, selection_index);
        added = true;
      }
    }
  }
  return added;
}

// Resolves selection `index`: adds its sources, or answers the reason it is
// missing.
DraftResult<std::optional<std::string>> resolve_selection(Request& request,
                                                         const std::vector<const CopyEvidenceRow*>& usable,
                                                         const json::Value& selection, std::uint64_t index) {
  // Null when the selection is no object, lacks the key or holds something other than a string
  // there. The pointer leads into `selection` and is valid only while that is unchanged.
  auto text_member = [&](const char* key) -> const std::string* {
    if (!selection.is_object()) return nullptr;
    auto it = selection.find(key);
    return it != selection.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* source = text_member("source");
  // Any other source, or none at all, is treated as local.
  const bool cloud = source != nullptr && *source == "cloud";
  const std::string* identity_text = text_member("identity");
  // A selection without an identity fails the request; it is not listed as missing.
  if (identity_text == nullptr) return Err(code(recipe_draft::kStoreFailed));
  const std::string& identity = *identity_text;
  const std::string* item_filter = cloud ? nullptr : text_member("warehouseItemId");

  std::vector<const CopyEvidenceRow*> candidates;
  for (const CopyEvidenceRow* copy : usable) {
    // The identity has two meanings. For a cloud selection it is a product id, and several copies
    // may carry it; for a local one it is the digest of the file, narrowed to one warehouse item
    // when the selection names one.
    const bool matches =
        cloud ? std::find(copy->product_ids.begin(), copy->product_ids.end(), identity) != copy->product_ids.end()
              : copy->copy.artifact_sha256 == identity &&
                    (item_filter == nullptr || copy->copy.warehouse_item_id == *item_filter);
    if (matches) candidates.push_back(copy);
  }
  std::vector<const CopyEvidenceRow*> fallbacks;
  // No stored file has the digest itself, but the package may still lie inside a stored zip, so
  // the item's zips, or all usable zips when no item is named, are searched instead.
  if (!cloud && candidates.empty()) {
    for (const CopyEvidenceRow* copy : usable) {
      if (item_filter != nullptr && copy->copy.warehouse_item_id != *item_filter) continue;
      if (path_has_zip_extension(copy->copy.stored_path)) fallbacks.push_back(copy);
    }
  }
  if (candidates.empty() && fallbacks.empty()) return std::optional<std::string>("not_stored");
  // A cloud selection sees a present archive as the archive, not as its
  // expanded members.
  if (cloud) library_view::prune_members_of_present_archives(candidates, request.context.copies_by_id);

  Flags flags;
  for (const CopyEvidenceRow* candidate : candidates) {
    std::optional<library_view::ExpandedMember> member;
    if (!cloud) member = library_view::resolve_expanded_member_path(request.context.copies_by_id, *candidate);
    // When the archive no longer stands on disk as a file, the expanded file is examined on its
    // own.
    if (member && is_regular_or_other(member->archive->copy.stored_path)) {
      KIV_TRY_VOID(examine_expanded_member(request, *member->archive, member->member_path, identity, index, flags));
    } else {
      KIV_TRY_VOID(examine_plain_copy(request, *candidate, index, flags));
    }
  }
  // One usable source is enough: with one candidate changed and another found, the selection is
  // resolved.
  if (flags.found) return std::optional<std::string>();
  // Fallbacks are gathered only when there are no candidates, so no flag can be set here.
  if (!fallbacks.empty()) {
    KIV_TRY(bool added, search_fallback_archives(request, fallbacks, identity, index));
    return added ? std::optional<std::string>() : std::optional<std::string>("not_stored");
  }
  // The order ranks the reasons. With one candidate changed and another holding no package, the
  // answer is "content_changed".
  if (flags.changed) return std::optional<std::string>("content_changed");
  if (flags.no_package) return std::optional<std::string>("no_package");
  return std::optional<std::string>("missing");
}

}  // namespace detail_draft_materials

// The keys also serve as the set of live items: handle_materials_for_line drops copies whose item
// is not among them.
std::unordered_map<std::string, std::string> map_live_warehouse_item_names(
    const std::vector<zov_store::WarehouseEntryCard>& items, const std::set<std::string>& removed_entry_ids) {
  std::unordered_map<std::string, std::string> names;
  for (const auto& item : items) {
    if (removed_entry_ids.contains(item.warehouse_item_id)) continue;
    names.insert_or_assign(item.warehouse_item_id, item.display_name);
  }
  return names;
}

// Stores the pointers it is given, so the rows must neither move nor be destroyed while the
// context is in use. For a repeated copy id the last row stays.
CopyCheckContext new_copy_check_context(const std::filesystem::path& managed_root,
                                        const std::vector<const CopyEvidenceRow*>& copies) {
  CopyCheckContext context;
  for (const CopyEvidenceRow* copy : copies) context.copies_by_id.insert_or_assign(copy->copy.copy_id, copy);
  context.presence = library_view::new_copy_presence_checker(managed_root);
  return context;
}

// Every role but Original counts as "generated_vpm". A distribution that is neither of the two
// words matches nothing and gives an empty list, not an error.
std::vector<const CopyEvidenceRow*> select_item_copies_by_distribution(const std::vector<const CopyEvidenceRow*>& copies,
                                                                      std::string_view warehouse_item_id,
                                                                      std::string_view distribution) {
  std::vector<const CopyEvidenceRow*> out;
  for (const CopyEvidenceRow* copy : copies) {
    if (copy->copy.warehouse_item_id != warehouse_item_id) continue;
    const std::string_view role = copy->copy.role == zov_store::CopyRole::Original ? "original" : "generated_vpm";
    if (role == distribution) out.push_back(copy);
  }
  return out;
}

// Reads and hashes a file at most once per context. The verdict is kept by copy id, so a file that
// changes during the request keeps its first verdict.
CopyCheck verify_copy_content(CopyCheckContext& context, const CopyEvidenceRow& copy) {
  auto memo = context.verification_memo.find(copy.copy.copy_id);
  if (memo != context.verification_memo.end()) return memo->second;
  // Stays so when the path cannot be examined, is a folder or a link, or cannot be hashed; only a
  // digest that was computed, or a presence check answering Changed, says more.
  CopyCheck result = CopyCheck::Unavailable;
  auto status = library_fs::status_no_follow(common::path_from_utf8(copy.copy.stored_path));
  if (status && status->kind != library_fs::EntryKind::Directory && status->kind != library_fs::EntryKind::Link) {
    switch (library_view::classify_copy_presence(context.presence, copy)) {
      case library_view::CopyPresence::Present: {
        auto digest = library_download::hash_file_sha256(common::path_from_utf8(copy.copy.stored_path));
        if (digest) {
          // Compared as text, so the recorded digest must have the "sha256:" prefix and lower-case
          // hex digits to match.
          result = "sha256:" + library_download::encode_lower_hex(*digest) == copy.copy.artifact_sha256 ? CopyCheck::Verified
                                                                                      : CopyCheck::Changed;
        }
        break;
      }
      case library_view::CopyPresence::Changed: result = CopyCheck::Changed; break;
      default: break;
    }
  }
  context.verification_memo.emplace(copy.copy.copy_id, result);
  return result;
}

// Accepts relative paths made of plain components only. "a/b.unitypackage" passes; "a\..\b" fails
// on its "..", "a//b" and "a/" on an empty part, and "/a" on its leading slash. Backslashes are
// converted first, so they cannot hide a separator from these tests.
bool is_safe_member_path(std::string_view path) {
  const std::string normal = detail_draft_materials::slashes_forward(path);
  if (normal.empty() || normal.front() == '/') return false;
  // A colon can name a Windows drive or an alternate stream, and a NUL would cut the name short in
  // C calls.
  if (normal.find('\0') != std::string::npos || normal.find(':') != std::string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = normal.find('/', start);
    const std::string_view part =
        std::string_view(normal).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Reads the stream to its end in pieces, so a large member is never held in memory whole. The
// stream is used up by this.
Result<std::string, std::string> hash_package_source_sha256(common::zip::ZipMemberStream entry) {
  std::vector<char> buffer(kEntryHashPiece);
  common::Sha256Hasher hasher;
  for (;;) {
    auto got = entry.read(buffer.data(), buffer.size());
    if (!got) return Err(std::string("unreadable"));
    if (*got == 0) break;
    hasher.update(std::string_view(buffer.data(), *got));
  }
  return common::digest_text(hasher.finish());
}

// The first selection to reach a source sets its names and product ids; a later one adds only its
// index. If selections 0 and 3 both lead to one package, the result is one source that lists both.
void add_selection_to_source_group(SourceGroups& groups, const std::string& source_id, std::string_view item_id,
                                   std::string_view item_name, std::string_view name,
                                   const std::vector<std::string>& product_ids, std::uint64_t selection_index) {
  auto found = groups.find(source_id);
  if (found == groups.end()) {
    PackageSource source{source_id, std::string(item_id), std::string(item_name), std::string(name), product_ids, {}};
    found = groups.emplace(source_id, std::move(source)).first;
  }
  found->second.selection_indices.insert(selection_index);
}

json::Value write_package_source(const PackageSource& source) {
  json::Value out = json::Value::object();
  out["sourceId"] = source.source_id;
  out["itemId"] = source.item_id;
  out["itemName"] = source.item_name;
  out["name"] = source.name;
  out["productIds"] = source.product_ids;
  json::Value indices = json::Value::array();
  for (std::uint64_t index : source.selection_indices) indices.push_back(index);
  out["selectionIndices"] = std::move(indices);
  return out;
}

// Keeps the order of the groups themselves, unlike handle_materials_for_line, which sorts by name.
json::Value write_package_source_groups(const SourceGroups& groups) {
  json::Value out = json::Value::array();
  for (const auto& [id, source] : groups) out.push_back(write_package_source(source));
  return out;
}

// Answers the sources and the missing selections together: a selection that cannot be supplied is
// reported in the result, while a failed read of the draft or the library ends the request.
recipe_draft::DraftResult<json::Value> handle_materials_for_line(const json::Value& params,
                                                                 recipe_draft::RecipeDraftStore& drafts,
                                                                 zov_store::ZovStore& library,
                                                                 const std::filesystem::path& managed_root) {
  namespace detail = detail_draft_materials;
  using recipe_draft::kStoreFailed;
  KIV_TRY(auto read, recipe_draft::handle_recipe_draft_request(drafts, "recipeDraft.get", params));
  // Refers into `read`, which must stay alive and unmoved until the result is built.
  const json::Value& document = read["document"];
  auto selections = document.find("selections");
  if (selections == document.end() || !selections->is_array()) return Err(detail::code(kStoreFailed));

  auto items = zov_store::list_warehouse_items_with_artifacts(library, zov_store::ArtifactMode::UseOriginalUnitypackage);
  if (!items) return Err(detail::code(kStoreFailed));
  auto removed = zov_store::list_removed_entry_ids(library);
  if (!removed) return Err(detail::code(kStoreFailed));
  auto evidence = zov_store::list_library_copy_evidence(library);
  if (!evidence) return Err(detail::code(kStoreFailed));
  const auto item_names = map_live_warehouse_item_names(*items, *removed);
  // Points into `evidence`, which must not change from here on. Only original copies of live items
  // are offered; generated copies and copies of removed items are left out.
  std::vector<const CopyEvidenceRow*> usable;
  for (const auto& row : *evidence) {
    if (row.copy.role == zov_store::CopyRole::Original && item_names.contains(row.copy.warehouse_item_id)) {
      usable.push_back(&row);
    }
  }
  CopyCheckContext context = new_copy_check_context(managed_root, usable);
  SourceGroups groups;
  detail::Request request{context, item_names, groups};
  json::Value missing = json::Value::array();
  // The position in the draft's list, advanced for resolved and missing selections alike, so
  // `missing` and each source's selection indices count the same way.
  std::uint64_t index = 0;
  for (const auto& selection : *selections) {
    KIV_TRY(auto reason, detail::resolve_selection(request, usable, selection, index));
    if (reason) {
      json::Value entry = json::Value::object();
      entry["index"] = index;
      entry["reason"] = std::move(*reason);
      missing.push_back(std::move(entry));
    }
    ++index;
  }

  std::vector<const PackageSource*> sorted;
  sorted.reserve(groups.size());
  for (const auto& [id, source] : groups) sorted.push_back(&source);
  // Source ids are unique among the groups, so the last comparison settles every tie and the order
  // does not depend on how the groups were filled.
  std::stable_sort(sorted.begin(), sorted.end(), [](const PackageSource* a, const PackageSource* b) {
    if (a->item_name != b->item_name) return a->item_name < b->item_name;
    if (a->name != b->name) return a->name < b->name;
    return a->source_id < b->source_id;
  });
  // Counts distinct sources, not selections; exactly the limit still passes.
  if (sorted.size() > kMaxPackageSources) return Err(std::string("library_too_large"));

  json::Value out = json::Value::object();
  out["schemaVersion"] = std::string(recipe_draft::kDraftSchemaVersion);
  auto draft_id = document.find("draftId");
  // A draft without the field gives a null here, so the key is present either way.
  out["draftId"] = draft_id == document.end() ? json::Value() : *draft_id;
  out["revision"] = read.contains("revision") ? read["revision"] : json::Value();
  json::Value sources = json::Value::array();
  for (const PackageSource* source : sorted) sources.push_back(write_package_source(*source));
  out["sources"] = std::move(sources);
  out["missing"] = std::move(missing);
  return out;
}

}  // namespace kiv::acquisition::draft_materials
