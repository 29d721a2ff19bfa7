/*
 * Works out what removing a warehouse item's or a product's files would take away, without
 * deleting anything. A plan first selects rows of the stored-copy view, then widens each one to
 * the copies and products kept at the same file on disk. Those copy ids form the removed set,
 * against which drafts and recipes are judged for references left with no present copy. Files and
 * references are put in a fixed order before being hashed, so the preview hash stays the same
 * while the state it covers does. The same code turns removal plans into record text and reads
 * them back from the idempotency keys of tasks.
 */
#include "acquisition/removal/library_removal.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/download_service.hpp"
#include "acquisition/library_view/copy_listing.hpp"
#include "acquisition/library_view/library_copies.hpp"
#include "acquisition/library_view/library_sort.hpp"
#include "acquisition/recipe_draft/draft_materials.hpp"
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "acquisition/removal/shared_files.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "acquisition/warehouse/zip_intake.hpp"
#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/zip/zip_reader.hpp"
#include "orchestrator/plan_stores/recipe_document_store.hpp"
#include "orchestrator/sqlite_task_store/idempotency.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/library_evidence.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::acquisition::removal {

namespace detail_library_removal {

// The copies and products stored at one file.
struct SharedFile {
  // Includes the selected copy itself, so a file stored by one row alone yields a list of one.
  std::vector<std::string> copy_ids;
  std::vector<std::string> product_ids;
};

// Sorting has to come first because std::unique drops only neighbouring equals. The sorted result
// also matters later: plan_library_removal runs a binary search on the product ids.
void sort_unique(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The copies and products stored at the file of each selected row (by
// position), keyed by row. Only the rows whose stored path may lead to one
// of the selected files are keyed, on disk, now: two stored paths share a
// file exactly when their comparison keys are equal.
std::unordered_map<std::uint32_t, SharedFile> collect_shared_files(const library_view::StoredCopyView& view,
                                                                   const std::vector<std::uint32_t>& selected) {
  const auto& rows = view.rows();
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t i : selected) {
    const std::string& stored = rows[i].copy.stored_path;
    // Rows are looked up by the raw text and by the comparison key, since another row may spell
    // the same location differently. The lookup only narrows the field; the numbering below
    // decides which rows really share a file.
    const std::string key = stored_path_comparison_text(stored);
    const auto near = view.rows_that_may_share({stored, key});
    candidates.insert(candidates.end(), near.begin(), near.end());
  }
  // Two selected rows can bring in the same neighbour. Keeping each row once means its copy id is
  // later added once to its file.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<const std::string*> paths;
  paths.reserve(candidates.size());
  for (std::uint32_t i : candidates) paths.push_back(&rows[i].copy.stored_path);
  SharedFileNumbers numbering;
  // Runs parallel to candidates: numbers[c] belongs to row candidates[c], and equal numbers mean
  // one file.
  const std::vector<std::uint32_t> numbers = numbering.number_all(paths);
  std::unordered_map<std::uint32_t, std::uint32_t> number_of_row;
  for (std::size_t c = 0; c < candidates.size(); ++c) number_of_row.emplace(candidates[c], numbers[c]);

  std::unordered_map<std::uint32_t, SharedFile> by_number;
  // Entries are made for the selected rows' files only, which lets the next loop drop candidates
  // that turned out to be elsewhere. With row 4 selected and candidates 4, 7, 9 numbered 0, 0, 1,
  // only file 0 gets an entry; it collects rows 4 and 7, and row 9 is skipped. The at() call
  // requires every selected row to be among its own candidates.
  for (std::uint32_t i : selected) by_number.try_emplace(number_of_row.at(i));
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    auto file = by_number.find(numbers[c]);
    if (file == by_number.end()) continue;
    const auto& row = rows[candidates[c]];
    file->second.copy_ids.push_back(row.copy.copy_id);
    file->second.product_ids.insert(file->second.product_ids.end(), row.product_ids.begin(), row.product_ids.end());
  }
  // Copy ids need only sorting, as each row was added once, but several rows can carry the same
  // product and so product ids are also made unique.
  for (auto& [number, file] : by_number) {
    std::sort(file.copy_ids.begin(), file.copy_ids.end());
    sort_unique(file.product_ids);
  }
  std::unordered_map<std::uint32_t, SharedFile> out;
  // Selected rows at one file each receive their own full copy of its lists, so a caller can look
  // up any selected row directly.
  for (std::uint32_t i : selected) out.emplace(i, by_number.at(number_of_row.at(i)));
  return out;
}

// The type test guards get_ref, which throws when the value is not a string.
bool is_text_equal(const json::Value& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Returns null for a non-object as well as for an absent key, so callers can probe unchecked JSON.
// The pointer refers into the object and lasts only as long as it does.
const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The holder (draft or recipe) being judged: its affected copies and whether
// one of its affected references loses every present copy.
struct HolderImpact {
  // An ordered set, so the copyIds written from it come out sorted and without repeats, which
  // keeps the preview hash steady.
  std::set<std::string> copy_ids;
  // Once set it stays set: one reference that loses its last present copy marks the whole holder,
  // whatever its other references keep.
  bool missing = false;
};

// Shared by the draft and recipe passes of a single assessment. It holds references to the
// caller's data root and removed set, so both must outlive it.
struct ImpactContext {
  const std::filesystem::path& data_root;
  const std::set<std::string>& removed;
  // Presence by copy id, filled only when a surviving copy has to be checked. Many holders may
  // refer to one copy, and this saves asking the disk again for each.
  std::unordered_map<std::string, bool> present_cache;
};

// Judges one reference, given the copies that could satisfy it, and adds the outcome to its
// holder. With copies A and B and only A being removed, A is recorded as affected; if B is present
// the reference survives, and if B is absent or unreadable the holder becomes missing.
void judge_reference(ImpactContext& ctx, const std::vector<const library_view::CopyEvidenceRow*>& copies,
                     HolderImpact& holder) {
  bool affected = false;
  for (const auto* row : copies) {
    if (ctx.removed.count(row->copy.copy_id) != 0) {
      affected = true;
      holder.copy_ids.insert(row->copy.copy_id);
    }
  }
  // A reference that loses nothing is left alone, even if none of its copies is present now; only
  // damage done by this removal counts.
  if (!affected) return;
  for (const auto* row : copies) {
    if (ctx.removed.count(row->copy.copy_id) != 0) continue;
    auto cached = ctx.present_cache.find(row->copy.copy_id);
    bool present;
    if (cached != ctx.present_cache.end()) {
      present = cached->second;
    } else {
      present = library_view::classify_copy_presence_under_root(ctx.data_root, *row) ==
                library_view::CopyPresence::Present;
      ctx.present_cache.emplace(row->copy.copy_id, present);
    }
    // A single present copy outside the removed set is enough, so the remaining copies are not
    // checked.
    if (present) return;
  }
  holder.missing = true;
}

json::Value removal_reference(std::string_view kind, const json::Value& id, const json::Value& title,
                              const json::Value& revision, const HolderImpact& holder) {
  json::Value out = json::Value::object();
  out["kind"] = std::string(kind);
  out["id"] = id;
  out["title"] = title;
  out["revision"] = revision;
  json::Value ids = json::Value::array();
  for (const auto& copy : holder.copy_ids) ids.push_back(copy);
  out["copyIds"] = std::move(ids);
  out["missingAfterRemoval"] = holder.missing;
  return out;
}

// A string warehouseItemId settles the match alone, with no fall back to the product when it
// differs. Otherwise the provider must be "booth" and the product id may be mapped with or without
// its prefix: "123" matches both "123" and "booth:123".
bool asset_reference_matches_copy(const json::Value& ref, const library_view::CopyEvidenceRow& row) {
  if (const json::Value* item = member(ref, "warehouseItemId"); item && item->is_string()) {
    return item->get_ref<const std::string&>() == row.copy.warehouse_item_id;
  }
  const json::Value* provider = member(ref, "provider");
  const json::Value* product = member(ref, "productId");
  if (!provider || !is_text_equal(*provider, "booth") || !product || !product->is_string()) return false;
  const std::string& id = product->get_ref<const std::string&>();
  for (const auto& mapped : row.product_ids) {
    if (mapped == id || mapped == "booth:" + id) return true;
  }
  return false;
}

// Lists the drafts and then fetches each one, because the selections are in the full document. Any
// failed request or unexpected shape ends the pass with an error rather than skipping the draft,
// since a skipped draft would make the removal look less harmful than it is.
Result<void, Code> assess_drafts(ImpactContext& ctx, const std::vector<library_view::CopyEvidenceRow>& rows,
                                 recipe_draft::RecipeDraftStore& drafts, std::vector<json::Value>& out) {
  const Code failed = "reference_read_failed";
  auto list = recipe_draft::handle_recipe_draft_request(drafts, "recipeDraft.list",
                                                        json::Value{{"schemaVersion", "0.1"}});
  if (!list) return Err(failed);
  const json::Value* entries = member(*list, "entries");
  if (!entries || !entries->is_array()) return Err(failed);
  for (const auto& entry : *entries) {
    const json::Value* id = member(entry, "draftId");
    if (!id || !id->is_string()) return Err(failed);
    auto got = recipe_draft::handle_recipe_draft_request(
        drafts, "recipeDraft.get", json::Value{{"schemaVersion", "0.1"}, {"draftId", *id}});
    if (!got) return Err(failed);
    const json::Value* document = member(*got, "document");
    const json::Value* selections = document ? member(*document, "selections") : nullptr;
    if (!selections || !selections->is_array()) return Err(failed);
    HolderImpact holder;
    for (const auto& selection : *selections) {
      std::vector<const library_view::CopyEvidenceRow*> copies;
      for (const auto& row : rows) {
        if (library_view::selection_matches_copy(selection, row)) copies.push_back(&row);
      }
      judge_reference(ctx, copies, holder);
    }
    // An empty set means that none of the draft's selections touches a removed copy, so the draft
    // is not reported.
    if (holder.copy_ids.empty()) continue;
    const json::Value* title = member(*document, "title");
    const json::Value* revision = member(*got, "revision");
    // Title and revision are optional here and become null when absent, unlike the id and
    // selections, whose absence is an error.
    out.push_back(removal_reference("draft", *id, title ? *title : json::Value(nullptr),
                                    revision ? *revision : json::Value(nullptr), holder));
  }
  return ok;
}

// Judges documents whose assets carry a sourceRef, and accepts format version "0.3" only. A
// document of another version fails the whole assessment, because its references could not be read
// with confidence.
Result<void, Code> assess_recipe_documents(ImpactContext& ctx, const std::vector<library_view::CopyEvidenceRow>& rows,
                                           const orchestrator::StoredRecipeStore& store,
                                           std::vector<json::Value>& out, std::uint64_t& unresolved) {
  const Code failed = "reference_read_failed";
  auto listed = orchestrator::list_stored_recipe_documents(store);
  if (!listed) return Err(failed);
  for (const auto& entry : *listed) {
    auto read = orchestrator::read_stored_recipe_document(store, entry.id);
    if (!read || !*read) return Err(failed);
    const json::Value& recipe = (*read)->recipe;
    const json::Value* version = member(recipe, "formatVersion");
    const json::Value* assets = member(recipe, "assets");
    if (!version || !is_text_equal(*version, "0.3") || !assets || !assets->is_array()) return Err(failed);
    HolderImpact holder;
    // Stands in for an absent sourceRef. It is declared outside the asset loop because ref binds
    // to it by reference.
    const json::Value empty = json::Value::object();
    for (const auto& asset : *assets) {
      const json::Value* found = member(asset, "sourceRef");
      const json::Value& ref = found ? *found : empty;
      const json::Value* item = member(ref, "warehouseItemId");
      const json::Value* provider = member(ref, "provider");
      // An asset with neither a string warehouseItemId nor the "booth" provider can match no copy,
      // so its fate is unknown. It is counted, in unaffected recipes too, and the total goes into
      // the preview and its hash.
      if (!(item && item->is_string()) && !(provider && is_text_equal(*provider, "booth"))) ++unresolved;
      std::vector<const library_view::CopyEvidenceRow*> copies;
      for (const auto& row : rows) {
        if (asset_reference_matches_copy(ref, row)) copies.push_back(&row);
      }
      judge_reference(ctx, copies, holder);
    }
    if (holder.copy_ids.empty()) continue;
    out.push_back(removal_reference("recipe", json::Value(entry.id), json::Value(entry.title),
                                    json::Value((*read)->revision), holder));
  }
  return ok;
}

// Whether the archive holds an entry named `package_name` (last segment)
// whose bytes have digest `digest`. Entries declaring more than the
// warehouse's 8 GiB cap, or yielding more bytes than they declare, are
// passed over, so one hostile archive cannot stall the request.
bool archive_holds_package(const std::filesystem::path& archive, std::string_view package_name,
                           std::string_view digest) {
  auto reader = common::zip::ZipReader::open(archive);
  // An archive that cannot be opened or has too many entries counts as not holding the package;
  // the caller gets no error.
  if (!reader || reader->member_count() > kMaxArchiveEntries) return false;
  for (std::uint64_t index = 0; index < reader->member_count(); ++index) {
    auto info = reader->member(index);
    if (!info || info->is_directory) continue;
    if (warehouse::has_shift_jis_backslash_trail(info->raw_name)) continue;
    const std::string& name = info->name;
    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
    if (!draft_materials::is_safe_member_path(name)) continue;
    // A recipe saved before the member's code page 932 name was read so
    // names it by the name's code page 437 reading.
    const auto last_segment = [](std::string text) {
      std::replace(text.begin(), text.end(), '\\', '/');
      const auto slash = text.rfind('/');
      return slash == std::string::npos ? text : text.substr(slash + 1);
    };
    // The name is compared before any data is unpacked, so only entries with a fitting last
    // segment are hashed. Both separators count: "Pack\a.unitypackage" and "Pack/a.unitypackage"
    // both give "a.unitypackage".
    if (last_segment(name) != package_name &&
        last_segment(common::zip::zip_entry_name_read_as_cp437(info->raw_name)) != package_name)
      continue;
    if (info->size > warehouse::kZipTotalSizeLimit) continue;
    std::uint64_t total = 0;
    bool too_long = false;
    common::Sha256Hasher hasher;
    auto copied = reader->copy_member(index, info->size, [&](std::string_view bytes) {
      total += bytes.size();
      hasher.update(bytes);
      return true;
    });
    if (!copied) too_long = true;
    // An entry that fails to copy or ends short of its declared size is skipped rather than ending
    // the search, as a later entry may have the same last segment and the right bytes.
    if (too_long || total != info->size) continue;
    // The digest argument must have the "sha256:" prefix and lower-case hex, since this is a plain
    // text comparison.
    if ("sha256:" + common::to_hex_lower(hasher.finish()) == digest) return true;
  }
  return false;
}

// Judges recipes that name materials by file digest. Each material is turned into candidate copies
// by resolve_reference_copies, which may open archives on disk, so this pass can cost far more
// than the draft and document passes.
Result<void, Code> assess_saved_recipes(ImpactContext& ctx, const std::vector<library_view::CopyEvidenceRow>& rows,
                                        const orchestrator::StoredRecipeStore& store, std::vector<json::Value>& out) {
  const Code failed = "reference_read_failed";
  auto listed = orchestrator::list_stored_recipe_documents(store);
  if (!listed) return Err(failed);
  for (const auto& entry : *listed) {
    auto read = orchestrator::read_stored_recipe_document(store, entry.id);
    if (!read || !*read) return Err(failed);
    auto recipe = json::from_value<orchestrator::ProductionRecipe>((*read)->recipe);
    // The id inside the recipe must agree with the id it is stored under, and the recipe must pass
    // validation; otherwise the reference reported could point to the wrong record.
    if (!recipe || recipe->recipe_id != entry.id || !orchestrator::validate_production_recipe(*recipe)) {
      return Err(failed);
    }
    HolderImpact holder;
    for (const auto& material : recipe->materials) {
      judge_reference(ctx, resolve_reference_copies(ctx.data_root, rows, material), holder);
    }
    if (holder.copy_ids.empty()) continue;
    out.push_back(removal_reference("recipe", json::Value(entry.id), json::Value(recipe->title),
                                    json::Value((*read)->revision), holder));
  }
  return ok;
}

}  // namespace detail_library_removal

// Finds the copies that could supply a recipe material, from strongest evidence to weakest: rows
// with the material's digest and the archives they were expanded from, then present original zips
// that contain the package, and finally the mapped product if nothing else was found. The returned
// pointers refer into rows, in row order and each row once, so rows must outlive them.
std::vector<const library_view::CopyEvidenceRow*> resolve_reference_copies(
    const std::filesystem::path& data_root, const std::vector<library_view::CopyEvidenceRow>& rows,
    const orchestrator::RecipeMaterial& material) {
  // The material stores bare hex while rows and archive_holds_package use the prefixed form, so
  // the prefix is added once here.
  const std::string digest = "sha256:" + material.sha256;
  std::set<std::string> found;
  for (const auto& row : rows) {
    if (row.copy.artifact_sha256 != digest) continue;
    found.insert(row.copy.copy_id);
    const std::string& relative = row.copy.relative_path;
    // The segment after "expanded/" (9 characters) is taken as the copy id of the source archive.
    // For "expanded/abc/pkg.unitypackage" the next slash is at 12, so substr(9, 3) gives "abc";
    // with no further slash the rest of the path is used.
    if (relative.size() >= 9 && relative.starts_with("expanded/")) {
      const std::string archive = relative.substr(9, relative.find('/', 9) == std::string::npos
                                                          ? std::string::npos
                                                          : relative.find('/', 9) - 9);
      for (const auto& other : rows) {
        // The archive must belong to the same warehouse item as the expanded file, so an equal id
        // under another item is not accepted.
        if (other.copy.copy_id == archive && other.copy.warehouse_item_id == row.copy.warehouse_item_id) {
          found.insert(other.copy.copy_id);
        }
      }
    }
  }
  for (const auto& row : rows) {
    // Copies already found are passed over so that their archives are not opened and hashed for
    // nothing. The cheap role and extension tests likewise come before the presence check and the
    // unpacking.
    if (found.count(row.copy.copy_id) != 0 || row.copy.role != zov_store::CopyRole::Original) continue;
    if (!warehouse::has_zip_extension(common::path_from_utf8(row.copy.stored_path))) continue;
    if (library_view::classify_copy_presence_under_root(data_root, row) != library_view::CopyPresence::Present) continue;
    if (detail_library_removal::archive_holds_package(common::path_from_utf8(row.copy.stored_path), material.package_name, digest)) {
      found.insert(row.copy.copy_id);
    }
  }
  // A product match says nothing about the bytes, so it is used only when no copy was found by
  // content. It can return several originals of the product, and any one of them that stays
  // present keeps the reference alive.
  if (found.empty() && material.booth_product_id) {
    const std::string& product = *material.booth_product_id;
    for (const auto& row : rows) {
      if (row.copy.role != zov_store::CopyRole::Original) continue;
      for (const auto& mapped : row.product_ids) {
        if (mapped == product || mapped == "booth:" + product) found.insert(row.copy.copy_id);
      }
    }
  }
  std::vector<const library_view::CopyEvidenceRow*> out;
  for (const auto& row : rows) {
    if (found.count(row.copy.copy_id) != 0) out.push_back(&row);
  }
  return out;
}

// --- stored record -----------------------------------------------------------

std::string write_removal_record_json(const RemovalPlan& plan) { return json::write_compact(to_json_value(plan)); }

Result<RemovalPlan, std::string> parse_removal_record_json(std::string_view text) {
  return read_removal_plan_text<PlannedFile>(text);
}

// Reads the request fingerprint of each remove-files key as a stored removal record and gathers
// the planned file names by entry id for the given tasks. It works on a best-effort basis: a
// failed listing gives an empty map and an unreadable record is skipped. Files from several
// records of one entry are merged, with repeats collapsed by the set.
std::map<std::string, std::set<std::string>> find_interrupted_removal_files(
    orchestrator::TaskStore& tasks, const std::unordered_set<std::string>& task_ids) {
  std::map<std::string, std::set<std::string>> files;
  auto records = orchestrator::list_idempotency_keys_for_command(tasks, kRemoveFilesCommand);
  if (!records) return files;
  for (const auto& record : *records) {
    if (!task_ids.contains(record.task_id)) continue;
    auto plan = parse_removal_record_json(record.request_fingerprint);
    if (!plan) continue;
    for (const PlannedFile& file : plan->files) {
      std::string relative = file.file_name;
      // Names are brought to forward slashes so that "a\b.zip" and "a/b.zip" become one set
      // member; callers must look them up in that form.
      std::replace(relative.begin(), relative.end(), '\\', '/');
      files[file.entry_id].insert(std::move(relative));
    }
  }
  return files;
}

json::Value serialize_removal_target(const Target& target) { return to_json_value(target); }

bool same_removal_target(const Target& a, const Target& b) { return a.kind == b.kind && a.id == b.id; }

bool same_remove_request(const RemoveRequest& a, const RemoveRequest& b) { return a == b; }

// --- shared files ----------------------------------------------------------

std::filesystem::path stored_path_comparison_key(const std::filesystem::path& path) {
  if (auto canonical = library_fs::resolve_final(path)) return *canonical;
  if (path.has_filename()) {
    if (auto parent = library_fs::parent_folder(path)) {
      if (auto canonical_parent = library_fs::resolve_final(*parent)) {
        return *canonical_parent / common::path_from_utf8(common::to_ascii_upper(common::path_to_utf8(path.filename())));
      }
    }
  }
  return path;
}

std::string stored_path_comparison_text(std::string_view stored_path) {
  return common::path_to_utf8(stored_path_comparison_key(common::path_from_utf8(stored_path)));
}

// Looks for another row stored at the same file as stored_path. The view's lookup supplies
// possible rows and the comparison key confirms each one; null means that none was confirmed. The
// pointer refers into the view and must not outlive it.
const library_view::CopyEvidenceRow* row_sharing_file(const library_view::StoredCopyView& view,
                                                      const std::string& stored_path,
                                                      const std::function<bool(const zov_store::ArtifactCopy&)>& skip) {
  const std::filesystem::path key = stored_path_comparison_key(common::path_from_utf8(stored_path));
  const std::string key_text = common::path_to_utf8(key);
  for (std::uint32_t i : view.rows_that_may_share({stored_path, key_text})) {
    const library_view::CopyEvidenceRow& row = view.row(i);
    // Runs before the key is computed, so rows the caller excludes, such as its own copy, cost no
    // path resolution.
    if (skip(row.copy)) continue;
    if (stored_path_comparison_key(common::path_from_utf8(row.copy.stored_path)) == key) return &row;
  }
  return nullptr;
}

// --- plan and impact -------------------------------------------------------

Result<RemovalImpact, Code> assess_removal_impact(const std::filesystem::path& data_root,
                                                  const std::vector<library_view::CopyEvidenceRow>& rows,
                                                  const std::vector<PlannedFile>& files,
                                                  const ReferenceStores& stores) {
  using namespace detail_library_removal;
  std::set<std::string> removed;
  for (const auto& file : files) {
    removed.insert(file.copy_id);
    // Deleting a file takes away every copy stored at it, so the sharing copies count as removed
    // even if they were not selected.
    removed.insert(file.affected_copy_ids.begin(), file.affected_copy_ids.end());
  }
  ImpactContext ctx{data_root, removed, {}};
  RemovalImpact impact;
  if (stores.drafts != nullptr) KIV_TRY_VOID(assess_drafts(ctx, rows, *stores.drafts, impact.references));
  if (stores.recipe_documents != nullptr) {
    KIV_TRY_VOID(assess_recipe_documents(ctx, rows, *stores.recipe_documents, impact.references,
                                         impact.unresolved_recipe_assets));
  }
  if (stores.saved_recipes != nullptr) {
    KIV_TRY_VOID(assess_saved_recipes(ctx, rows, *stores.saved_recipes, impact.references));
  }
  // Gives the references a fixed order before they are hashed. Items that compare equal keep the
  // order of the passes: drafts, recipe documents, saved recipes.
  std::stable_sort(impact.references.begin(), impact.references.end(),
                   [](const json::Value& a, const json::Value& b) {
                     return library_view::compare_impact_items(a, b) < 0;
                   });
  return impact;
}

// Builds the preview and the file list for one target. The order matters: the target is confirmed
// first, rows are selected from one view, shared files are resolved, and only then is the impact
// judged, since it needs each file's affected copies. Without copy_ids all the target's copies are
// planned, and a target with none gives an empty plan rather than an error.
Result<PlannedRemoval, Code> plan_library_removal(library_download::LibraryDownloadService& service,
                                                  const Target& target,
                                                  const std::optional<std::vector<std::string>>& copy_ids,
                                                  const ReferenceStores& stores) {
  using namespace detail_library_removal;
  if (!is_valid_removal_target(target) || (copy_ids && !are_valid_copy_ids(*copy_ids))) {
    return Err(Code("invalid_params"));
  }
  zov_store::ZovStore& store = *service.library_store;
  const bool product = target.kind == "product";
  if (product) {
    auto detail = zov_store::read_catalog_product_detail(store, target.id);
    if (!detail) return Err(Code("store_failed"));
    if (!*detail) return Err(Code("target_not_found"));
  } else {
    auto detail =
        zov_store::read_warehouse_item_detail(store, target.id, zov_store::ArtifactMode::UseOriginalUnitypackage);
    if (!detail) return Err(Code("store_failed"));
    if (!*detail) return Err(Code("target_not_found"));
  }
  auto view = service.stored_copies.current(store, false);
  if (!view) return Err(Code("store_failed"));
  // Points into view, as do the row references below, so view must stay alive and unchanged until
  // the plan is finished.
  const std::vector<library_view::CopyEvidenceRow>* rows = &view->rows();
  std::set<std::string> product_copies;
  if (product) {
    KIV_TRY(auto copies,
            library_view::load_product_copy_presence(store, service.data_root, service, target.id, *rows));
    product_copies = std::move(copies);
  }
  // Holds views of the strings in copy_ids, which the caller keeps alive throughout.
  std::set<std::string_view> wanted;
  if (copy_ids) wanted.insert(copy_ids->begin(), copy_ids->end());

  std::vector<std::uint32_t> selected;
  const auto consider = [&](std::uint32_t i) {
    const auto& row = (*rows)[i];
    const bool chosen = product ? product_copies.count(row.copy.copy_id) != 0 : row.copy.warehouse_item_id == target.id;
    if (!chosen || (copy_ids && wanted.count(row.copy.copy_id) == 0)) return;
    selected.push_back(i);
  };
  if (product) {
    // A product's copies can be spread over many items, so all rows are scanned; an item's rows
    // come straight from the view's lookup.
    for (std::uint32_t i = 0; i < rows->size(); ++i) consider(i);
  } else {
    for (std::uint32_t i : view->rows_of_item(target.id)) consider(i);
  }
  const auto shared_files = collect_shared_files(*view, selected);
  auto checker = library_view::new_copy_presence_checker(service.data_root);

  // Why a copy that lies outside the data root as this start was given it
  // (another folder, or a data root gone) reads "unreadable", in the words
  // the removal would refuse it with; by copy id.
  std::unordered_map<std::string, std::string> reasons;
  // Worked out at the first copy found outside the root and reused for the rest, as the answer
  // depends on the library's path and not on the row.
  std::optional<bool> library_in_root;
  const auto outside_reason = [&](const library_view::CopyEvidenceRow& row) -> std::optional<std::string> {
    auto names = library_fs::stored_names_below(service.data_root, common::path_from_utf8(row.copy.stored_path));
    // Only a path judged to be outside the root gets a reason; other faults leave the file without
    // one.
    if (names || names.error().fault != library_fs::ReachFault::Outside) return std::nullopt;
    if (!library_in_root) {
      const auto& library = store.path();
      library_in_root = library && library_fs::lies_directly_in(*library, service.data_root);
    }
    return library_fs::outside_root_text(names.error(), service.data_root, row.copy.relative_path, *library_in_root);
  };

  std::vector<PlannedFile> files;
  for (std::uint32_t i : selected) {
    const auto& row = (*rows)[i];
    PlannedFile file;
    file.copy_id = row.copy.copy_id;
    file.entry_id = row.copy.warehouse_item_id;
    file.file_name = row.copy.relative_path;
    file.role = row.copy.role == zov_store::CopyRole::GeneratedVpm ? "generated_vpm" : "original";
    file.artifact_sha256 = row.copy.artifact_sha256;
    file.size_bytes = row.size_bytes;
    const library_view::CopyPresence presence = library_view::classify_copy_presence(checker, row);
    file.presence = std::string(library_view::copy_presence_text(presence));
    if (presence == library_view::CopyPresence::Unreadable) {
      if (auto reason = outside_reason(row)) reasons.emplace(row.copy.copy_id, std::move(*reason));
    }
    file.superseded = row.superseded;
    file.stored_path = row.copy.stored_path;
    const SharedFile& shared = shared_files.at(i);
    file.product_ids = shared.product_ids;
    // The product's copies come from load_product_copy_presence, so a selected row need not list
    // the target among its own product ids. It is added here, and the list is sorted again to keep
    // its order fixed for the hash.
    if (product && !std::binary_search(file.product_ids.begin(), file.product_ids.end(), target.id)) {
      file.product_ids.push_back(target.id);
      std::sort(file.product_ids.begin(), file.product_ids.end());
    }
    file.affected_copy_ids = shared.copy_ids;
    files.push_back(std::move(file));
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const PlannedFile& a, const PlannedFile& b) { return a.copy_id < b.copy_id; });
  if (files.size() > kMaxPlannedFiles) return Err(Code("too_many_files"));
  // Each selected row gives one file, so a shortfall means that some requested id is not a copy of
  // this target. With three ids asked for and one belonging to another item, two files are planned
  // and the request is refused instead of being partly carried out. An id listed twice would also
  // fall short, since wanted is a set.
  if (copy_ids && files.size() != copy_ids->size()) return Err(Code("copy_not_found"));

  KIV_TRY(auto impact, assess_removal_impact(service.data_root, *rows, files, stores));
  const std::string coverage = stores.full_coverage ? "drafts_and_recipes" : "drafts_only";

  json::Value references = json::Value::array();
  for (auto& reference : impact.references) references.push_back(std::move(reference));
  json::Value full_files = json::Value::array();
  json::Value shown_files = json::Value::array();
  for (const auto& file : files) {
    full_files.push_back(serialize_planned_file(file));
    json::Value shown = build_removal_copy_json(file);
    // The reason is added to the shown file only. It stays out of the hash input, so its wording
    // can change without changing the hash.
    if (auto reason = reasons.find(file.copy_id); reason != reasons.end()) shown["reason"] = reason->second;
    shown_files.push_back(std::move(shown));
  }
  // The hash covers the serialized target, files, references, coverage and unresolved count, so a
  // change in any of them gives a different previewHash. It rests on the fixed orders set above:
  // files by copy id, and references by the impact sort.
  json::Value hash_input = json::Value::object();
  hash_input["target"] = serialize_removal_target(target);
  hash_input["files"] = std::move(full_files);
  // Copied rather than moved, because the preview below still needs the same references.
  hash_input["references"] = references;
  hash_input["coverage"] = coverage;
  hash_input["unresolvedRecipeAssets"] = impact.unresolved_recipe_assets;
  common::Sha256Hasher hasher;
  hasher.update(json::write_compact(hash_input));
  const auto digest = hasher.finish();

  json::Value preview = json::Value::object();
  preview["schemaVersion"] = std::string(kRemovalSchemaVersion);
  preview["target"] = serialize_removal_target(target);
  preview["previewHash"] = "sha256:" + common::to_hex_lower(digest);
  preview["files"] = std::move(shown_files);
  preview["references"] = std::move(references);
  preview["referenceCoverage"] = coverage;
  preview["unresolvedRecipeAssets"] = impact.unresolved_recipe_assets;
  return PlannedRemoval{std::move(preview), std::move(files)};
}

}  // namespace kiv::acquisition::removal
