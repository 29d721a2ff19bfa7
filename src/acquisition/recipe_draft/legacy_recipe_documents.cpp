/*
 * Reads a folder of stored recipe documents, turns their assets into draft selections, and either
 * reports on the result or writes it to the draft store. Both handlers start from
 * read_legacy_recipe_documents, which loads the library state once and resolves every document
 * against it: cloud products by their number, local items through copies verified by content. An
 * asset that cannot be resolved becomes a reasoned entry in its document, while a failed folder
 * listing, file read or library listing ends the call. Target draft ids depend on the recipe id
 * alone, so a repeated migration meets the drafts of the earlier run.
 */
#include "acquisition/recipe_draft/legacy_recipe_documents.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "acquisition/library_view/library_copies.hpp"
#include "acquisition/recipe_draft/draft_materials.hpp"
#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/library_cards.hpp"
#include "zov-store/library_evidence.hpp"
#include "zov-store/library_records.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::acquisition::draft_materials {

namespace detail_legacy_recipe_documents {

using recipe_draft::DraftResult;

// 67,108,864 bytes, the bound handed to each file read; a read that fails ends the whole call and
// not just that document.
constexpr std::uint64_t kMaxLegacyFileBytes = 64u * 1024u * 1024u;
constexpr std::size_t kMaxLegacyRecipeIdChars = 128;

std::string legacy_code(std::string_view text) { return std::string(text); }

// The text trimmed of white space and cut to `max_chars` characters.
std::string bounded_trim(std::string_view text, std::size_t max_chars) {
  // Trimming comes first so that leading blanks do not use up the limit. The cut counts code
  // points, so a multi-byte character is not split.
  return std::string(common::truncate_code_points(common::trim_white_space(text), max_chars));
}

std::string bounded_trimmed_text(std::string_view text) { return bounded_trim(text, recipe_draft::kMaxDraftTextChars); }

// Null when the value is no object or lacks the key; a member that is present but JSON null still
// gives a pointer. The pointer leads into `value` and holds only while that lives unchanged.
const json::Value* legacy_member(const json::Value& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A member of another type counts as absent, so callers need just one null test. The text is
// borrowed from `value`.
const std::string* legacy_text(const json::Value& value, const char* key) {
  const json::Value* member = legacy_member(value, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

// The same set that validate_draft_id allows after its prefix, which lets a short recipe id go
// into a draft id unchanged.
bool is_legacy_recipe_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_warehouse_item_id_char(char c) { return is_legacy_recipe_id_char(c) || c == '.' || c == ':'; }

// Besides real asset ids, the id "document" is used for a problem that concerns the document as a
// whole.
json::Value unresolved(std::string asset_id, std::string_view reason) {
  json::Value out = json::Value::object();
  out["assetId"] = std::move(asset_id);
  out["reason"] = std::string(reason);
  return out;
}

// Builds the JSON form of a `Selection` with all six keys, null for an absent text. These objects
// go unchanged into the "selections" of the save and add requests, whose records refuse other
// keys, so the names must match the `Selection` table.
json::Value selection_object(std::string identity, std::string display_name, std::string_view source,
                             std::optional<std::string> variant_name, std::optional<std::string> shop_name,
                             std::optional<std::string> warehouse_item_id) {
  auto optional_text = [](std::optional<std::string> text) {
    return text ? json::Value(std::move(*text)) : json::Value(nullptr);
  };
  json::Value out = json::Value::object();
  out["identity"] = std::move(identity);
  out["displayName"] = std::move(display_name);
  out["source"] = std::string(source);
  out["variantName"] = optional_text(std::move(variant_name));
  out["shopName"] = optional_text(std::move(shop_name));
  out["warehouseItemId"] = optional_text(std::move(warehouse_item_id));
  return out;
}

// Tells whether the recipe holds settings that a list of selections has no place for. Empty
// containers and plain values do not count: "locked": [] and "locked": true both give false,
// "locked": ["a"] gives true.
bool has_graph_settings(const json::Value& recipe) {
  for (const char* key : {"instances", "relations", "wardrobeGroups", "dependencies", "locked", "extensions"}) {
    const json::Value* member = legacy_member(recipe, key);
    if (member != nullptr && (member->is_array() || member->is_object()) && !member->empty()) return true;
  }
  return false;
}

// The library state that every document of one call resolves against.
struct LegacyLibrary {
  zov_store::ZovStore& store;
  // Holds the items not removed; an id missing here is reported as "entry_not_found".
  std::unordered_map<std::string, std::string> item_names;
  // Owns the rows that `usable` points to, so it must not grow or be replaced once `usable` is
  // filled.
  std::vector<zov_store::LibraryCopyEvidence> evidence;
  std::vector<const library_view::CopyEvidenceRow*> usable;
  // Shared by all documents of the call, so a copy that several recipes refer to is verified once
  // and then answered from the memo.
  CopyCheckContext context;
};

// Resolves the assets of one document and writes straight into it. It keeps references, so the
// library state and the document must outlive it.
struct DocumentRun {
  LegacyLibrary& library;
  LegacyRecipeDocument& document;
  // The keys of the selections added so far; add_selection extends this set and the document's
  // list together.
  warehouse::SelectionKeySet seen;

  // Drops a selection whose key is already present, so the first of two duplicates keeps its
  // display name and variant. Selections past the draft limit are dropped as well, without an
  // unresolved entry.
  void add_selection(json::Value selection) {
    warehouse::SelectionKey key = warehouse::selection_key_of(selection);
    if (seen.contains(key) || document.selections.size() >= recipe_draft::kMaxDraftSelections) return;
    seen.insert(std::move(key));
    document.selections.push_back(std::move(selection));
  }

  // Accepts a product id with or without the "booth:" prefix: "booth:123" and "123" both become
  // the identity "booth:123", so they compare as one product. The catalog only supplies display
  // texts; without it the selection is still made.
  void resolve_cloud(const std::string& asset_id, const json::Value& source_ref, const std::string& label,
                     const std::optional<std::string>& variant) {
    const std::string* product = legacy_text(source_ref, "productId");
    std::string_view digits;
    if (product != nullptr) {
      digits = *product;
      // "booth:" has six characters, so the bare prefix leaves no digits and is refused below.
      if (digits.size() > 5 && digits.starts_with("booth:")) digits.remove_prefix(6);
    }
    // The empty test is needed because all_of is true for an empty range.
    if (product == nullptr || digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      document.unresolved_assets.push_back(unresolved(asset_id, "invalid_product_id"));
      return;
    }
    std::string identity = "booth:" + std::string(digits);
    // A product that cannot be read counts as absent.
    std::optional<zov_store::CatalogProductDetail> detail;
    if (auto read = zov_store::read_catalog_product_detail(library.store, identity)) detail = std::move(read).value();
    // The display name is the asset's label, else the catalog title, else the identity, so it does
    // not end up empty.
    std::string display = label;
    if (display.empty() && detail && detail->title) display = bounded_trimmed_text(*detail->title);
    if (display.empty()) display = identity;
    std::optional<std::string> shop;
    if (detail && detail->shop_name) {
      std::string trimmed = bounded_trimmed_text(*detail->shop_name);
      if (!trimmed.empty()) shop = std::move(trimmed);
    }
    add_selection(selection_object(identity, std::move(display), "cloud", variant, std::move(shop), std::nullopt));
  }

  // Turns a warehouse item into selections named by the digests of its copies. Each candidate is
  // tried, so one asset can yield several selections. A copy that fails is reported only when no
  // other copy verified.
  void resolve_local(const std::string& asset_id, const json::Value& source_ref, const std::string& item_id,
                     const std::string& label, const std::optional<std::string>& variant) {
    const bool well_formed = !item_id.empty() && item_id.size() <= 128 &&
                             std::all_of(item_id.begin(), item_id.end(), is_warehouse_item_id_char);
    // The iterator is read for the name further down, which is valid only because the end case
    // returns here.
    const auto name = library.item_names.find(item_id);
    if (!well_formed || name == library.item_names.end()) {
      document.unresolved_assets.push_back(unresolved(asset_id, "entry_not_found"));
      return;
    }
    const std::string* role = legacy_text(source_ref, "role");
    // Without a role the original distribution is taken. A role that matches no copy leaves no
    // candidates and ends as "missing_local_copy".
    auto candidates = select_item_copies_by_distribution(library.usable, item_id, role ? *role : "original");
    library_view::prune_members_of_present_archives(candidates, library.context.copies_by_id);
    // Tested after the pruning, since that may remove candidates too.
    if (candidates.empty()) {
      document.unresolved_assets.push_back(unresolved(asset_id, "missing_local_copy"));
      return;
    }
    const std::string display = label.empty() ? bounded_trimmed_text(name->second) : label;
    bool verified = false;
    bool changed = false;
    for (const auto* copy : candidates) {
      switch (verify_copy_content(library.context, *copy)) {
        case CopyCheck::Verified:
          verified = true;
          // The recorded digest may serve as the identity because the verification has just
          // matched the stored bytes against it.
          add_selection(selection_object(copy->copy.artifact_sha256, display, "local", variant, std::nullopt, item_id));
          break;
        case CopyCheck::Changed:
          changed = true;
          break;
        case CopyCheck::Unavailable:
          break;
      }
    }
    if (!verified) {
      // One changed copy outweighs any number of unavailable ones: Unavailable, Changed,
      // Unavailable gives "content_changed". With a Verified among them nothing is reported.
      document.unresolved_assets.push_back(unresolved(asset_id, changed ? "content_changed" : "missing_local_copy"));
    }
  }

  // Decides by the asset's "sourceRef" how it is resolved. The label and variant are worked out
  // first because both the cloud and the local path take them.
  void resolve_asset(const json::Value& asset, std::size_t position) {
    std::string asset_id;
    if (const std::string* id = legacy_text(asset, "id")) asset_id = bounded_trim(*id, kMaxLegacyAssetIdChars);
    // Positions count from 1, so a first asset with no id or a blank one is reported as "asset-1".
    if (asset_id.empty()) asset_id = "asset-" + std::to_string(position);
    std::string label;
    if (const std::string* text = legacy_text(asset, "label")) label = bounded_trimmed_text(*text);
    std::optional<std::string> variant;
    if (const json::Value* selection = legacy_member(asset, "selection"); selection && selection->is_object()) {
      const std::string* chosen = legacy_text(*selection, "distributionLabel");
      // The release label is consulted only when the distribution label is no text. A blank
      // distribution label gives no variant and does not fall back.
      if (chosen == nullptr) chosen = legacy_text(*selection, "releaseLabel");
      if (chosen != nullptr) {
        std::string trimmed = bounded_trimmed_text(*chosen);
        if (!trimmed.empty()) variant = std::move(trimmed);
      }
    }
    const json::Value* source_ref = legacy_member(asset, "sourceRef");
    if (source_ref == nullptr || !source_ref->is_object()) {
      document.unresolved_assets.push_back(unresolved(asset_id, "entity_only"));
      return;
    }
    // The provider is looked at before the warehouse item: with provider "booth", a
    // "warehouseItemId" beside it is ignored.
    if (const std::string* provider = legacy_text(*source_ref, "provider")) {
      if (*provider != "booth") {
        document.unresolved_assets.push_back(unresolved(asset_id, "unsupported_provider"));
        return;
      }
      resolve_cloud(asset_id, *source_ref, label, variant);
      return;
    }
    if (const std::string* item_id = legacy_text(*source_ref, "warehouseItemId")) {
      resolve_local(asset_id, *source_ref, *item_id, label, variant);
      return;
    }
    document.unresolved_assets.push_back(unresolved(asset_id, "entity_only"));
  }
};

// Fills in as much as the document allows before it gives up, so that even a refused one can be
// listed with its title, format and revision. Problems go into unresolved_assets and leave
// `parseable` unset; this function has no error result.
LegacyRecipeDocument read_one_document(LegacyLibrary& library, std::string recipe_id, const std::string& bytes) {
  LegacyRecipeDocument document;
  document.target_draft_id = legacy_target_draft_id(recipe_id);
  // Taken before recipe_id is moved into the document; it is the title of last resort.
  const std::string id_title(common::truncate_code_points(recipe_id, kMaxLegacyTitleChars));
  document.recipe_id = std::move(recipe_id);
  auto envelope = json::from_text<orchestrator::StoredRecipeDocument>(bytes);
  if (!envelope) {
    document.title = id_title;
    document.unresolved_assets.push_back(unresolved("document", "unparseable_document"));
    return document;
  }
  const json::Value& recipe = envelope->recipe;
  const std::string* format = legacy_text(recipe, "formatVersion");
  if (format != nullptr) document.format_version = *format;
  // A revision outside 1 to kMaxStoredRevision stays empty, and that alone makes the document
  // "unsupported_version" below.
  if (envelope->revision >= 1 && envelope->revision <= recipe_draft::kMaxStoredRevision) {
    document.revision = envelope->revision;
  }
  const std::string* title = legacy_text(recipe, "title");
  // A title that is missing or no text is replaced by the recipe id here; one that is only blanks
  // is caught by the next line.
  document.title = bounded_trim(title != nullptr ? *title : document.recipe_id, kMaxLegacyTitleChars);
  if (document.title.empty()) document.title = id_title;
  document.has_graph_settings = has_graph_settings(recipe);
  // Comes after the title and the graph settings, so these are reported for unsupported versions
  // as well.
  if (format == nullptr || *format != "0.3" || !document.revision) {
    document.unresolved_assets.push_back(unresolved("document", "unsupported_version"));
    return document;
  }
  const json::Value* assets = legacy_member(recipe, "assets");
  if (assets == nullptr || !assets->is_array()) {
    document.unresolved_assets.push_back(unresolved("document", "unparseable_document"));
    return document;
  }
  DocumentRun run{library, document, {}};
  std::size_t position = 0;
  for (const auto& asset : *assets) run.resolve_asset(asset, ++position);
  // Set once the asset list has been walked, whatever came of it: a document whose assets are all
  // unresolved is still parseable.
  document.parseable = true;
  return document;
}

// contains() must come before the subscripts, because reading an absent key of a const JSON object
// is undefined.
bool is_schema_only_params(const json::Value& params) {
  return params.is_object() && params.size() == 1 && params.contains("schemaVersion") &&
         params["schemaVersion"].is_string() && params["schemaVersion"].get_ref<const std::string&>() == "0.1";
}

// Absent numbers are written as null, so the key is there in each answer.
json::Value optional_number(const std::optional<std::uint64_t>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
json::Value json_array_of(const std::vector<json::Value>& values) {
  json::Value out = json::Value::array();
  for (const auto& value : values) out.push_back(value);
  return out;
}

}  // namespace detail_legacy_recipe_documents

// Long ids are replaced by the first 32 hex digits of their SHA-256, because a recipe id may have
// 128 characters while a draft id takes at most 100 after "recipe-draft-". The result must stay
// the same for a given recipe id: find_existing_draft looks for earlier migrated drafts under it.
std::string legacy_target_draft_id(std::string_view recipe_id) {
  if (recipe_id.size() <= kMaxInlineLegacyRecipeIdChars) return std::string(kLegacyDraftIdPrefix) + std::string(recipe_id);
  return std::string(kLegacyDraftIdPrefix) + common::sha256_hex(recipe_id).substr(0, 32);
}

// Gives one entry per accepted file, in order of recipe id, including documents that could not be
// parsed. The library lists are loaded even when the folder holds no recipe, so their failure ends
// the call in that case too.
recipe_draft::DraftResult<std::vector<LegacyRecipeDocument>> read_legacy_recipe_documents(
    const std::filesystem::path& folder, zov_store::ZovStore& library, const std::filesystem::path& managed_root) {
  namespace detail = detail_legacy_recipe_documents;
  using recipe_draft::kStoreFailed;
  auto listed = common::list_directory(folder);
  // A folder that does not exist counts as one without recipes; other listing errors are failures.
  if (!listed && listed.error() == std::errc::no_such_file_or_directory) return std::vector<LegacyRecipeDocument>();
  if (!listed) return Err(detail::legacy_code(kStoreFailed));
  std::vector<std::pair<std::string, std::filesystem::path>> entries;
  for (const common::DirectoryEntry& listed_entry : *listed) {
    const std::string name = common::to_utf8_lossy(listed_entry.name);
    if (!name.ends_with(".json")) continue;
    // Must precede the test for a leading dot, which would otherwise skip this name silently. So
    // ".json" fails the call, ".x.json" is passed over and "x.json" is read.
    if (name == ".json") return Err(detail::legacy_code(kStoreFailed));
    if (name.starts_with(".")) continue;
    std::string recipe_id = name.substr(0, name.size() - 5);
    // One ill-formed name, such as "a b.json", fails the whole call and is not skipped, so no
    // recipe file goes unreported because of its name.
    if (recipe_id.size() > detail::kMaxLegacyRecipeIdChars ||
        !std::all_of(recipe_id.begin(), recipe_id.end(), detail::is_legacy_recipe_id_char)) {
      return Err(detail::legacy_code(kStoreFailed));
    }
    entries.emplace_back(std::move(recipe_id), folder / common::path_from_utf8(listed_entry.name));
  }
  // A directory listing has no promised order; sorting makes repeated answers comparable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  auto items = zov_store::list_warehouse_items_with_artifacts(library, zov_store::ArtifactMode::UseOriginalUnitypackage);
  if (!items) return Err(detail::legacy_code(kStoreFailed));
  auto removed = zov_store::list_removed_entry_ids(library);
  if (!removed) return Err(detail::legacy_code(kStoreFailed));
  auto evidence = zov_store::list_library_copy_evidence(library);
  if (!evidence) return Err(detail::legacy_code(kStoreFailed));
  // The last two members start empty because they are built from the rows in their final place,
  // state.evidence.
  detail::LegacyLibrary state{library, map_live_warehouse_item_names(*items, *removed), std::move(evidence).value(), {}, {}};
  for (const auto& row : state.evidence) {
    // Copies of removed or unknown items are left out here, before the check context is built from
    // the rest.
    if (state.item_names.contains(row.copy.warehouse_item_id)) state.usable.push_back(&row);
  }
  state.context = new_copy_check_context(managed_root, state.usable);

  std::vector<LegacyRecipeDocument> documents;
  documents.reserve(entries.size());
  for (auto& [recipe_id, path] : entries) {
    auto bytes = common::read_file_bounded(path, detail::kMaxLegacyFileBytes);
    if (!bytes) return Err(detail::legacy_code(kStoreFailed));
    documents.push_back(detail::read_one_document(state, std::move(recipe_id), *bytes));
  }
  return documents;
}

// Looks the draft up through "recipeDraft.get". Only the not-found code becomes an empty optional;
// other errors are passed on, so a failing store is not mistaken for a draft still to be created.
recipe_draft::DraftResult<std::optional<ExistingDraft>> find_existing_draft(recipe_draft::RecipeDraftStore& drafts,
                                                                           std::string_view draft_id) {
  json::Value params = json::Value::object();
  params["schemaVersion"] = "0.1";
  params["draftId"] = std::string(draft_id);
  auto read = recipe_draft::handle_recipe_draft_request(drafts, "recipeDraft.get", params);
  if (!read) {
    if (read.error() == recipe_draft::kDraftNotFound) return std::optional<ExistingDraft>();
    return Err(std::move(read).error());
  }
  const json::Value& answer = *read;
  const json::Value* revision = detail_legacy_recipe_documents::legacy_member(answer, "revision");
  const json::Value* document = detail_legacy_recipe_documents::legacy_member(answer, "document");
  const json::Value* selections =
      document != nullptr ? detail_legacy_recipe_documents::legacy_member(*document, "selections") : nullptr;
  // The shape is checked before the values are taken, since the get calls throw on a wrong type. A
  // negative revision is refused here as well.
  if (revision == nullptr || !revision->is_number_unsigned() || selections == nullptr || !selections->is_array()) {
    return Err(std::string(recipe_draft::kStoreFailed));
  }
  ExistingDraft existing;
  existing.revision = revision->get<std::uint64_t>();
  warehouse::collect_selection_keys_from_json(selections->get<std::vector<json::Value>>(), existing.selection_keys);
  return std::optional<ExistingDraft>(std::move(existing));
}

// Reports what a migration would find, document by document; the only draft request it sends is
// the "recipeDraft.get" of find_existing_draft.
recipe_draft::DraftResult<json::Value> handle_legacy_census(
    const json::Value& params, zov_store::ZovStore& library, const std::filesystem::path& managed_root,
    recipe_draft::RecipeDraftStore& drafts, const std::optional<std::filesystem::path>& recipe_folder) {
  namespace detail = detail_legacy_recipe_documents;
  if (!detail::is_schema_only_params(params)) return Err(std::string(recipe_draft::kInvalidParams));
  // No folder given is an error, whereas a given folder that does not exist gives an answer with
  // zero documents.
  if (!recipe_folder) return Err(std::string("unavailable"));
  KIV_TRY(auto documents, read_legacy_recipe_documents(*recipe_folder, library, managed_root));
  std::uint64_t parseable = 0;
  std::uint64_t migrated = 0;
  json::Value entries = json::Value::array();
  for (const auto& document : documents) {
    KIV_TRY(auto existing, find_existing_draft(drafts, document.target_draft_id));
    // Counts documents whose target draft exists, whether or not the document itself can be
    // parsed, so this number can exceed the parseable ones.
    if (existing) ++migrated;
    if (document.parseable) ++parseable;
    json::Value entry = json::Value::object();
    entry["recipeId"] = document.recipe_id;
    entry["revision"] = detail::optional_number(document.revision);
    entry["formatVersion"] = document.format_version ? json::Value(*document.format_version) : json::Value(nullptr);
    entry["parseable"] = document.parseable;
    entry["targetDraftId"] = document.target_draft_id;
    entry["existingDraftRevision"] =
        detail::optional_number(existing ? std::optional<std::uint64_t>(existing->revision) : std::nullopt);
    entry["verifiableSelections"] = static_cast<std::uint64_t>(document.selections.size());
    entry["unresolvedAssets"] = detail::json_array_of(document.unresolved_assets);
    entry["hasGraphSettings"] = document.has_graph_settings;
    entries.push_back(std::move(entry));
  }
  json::Value out = json::Value::object();
  out["schemaVersion"] = "0.1";
  out["totalDocuments"] = static_cast<std::uint64_t>(documents.size());
  out["parseableDocuments"] = parseable;
  out["migratedDrafts"] = migrated;
  out["documents"] = std::move(entries);
  return out;
}

// Brings each parseable document into its target draft by creating the draft or adding what it
// lacks; it does not remove selections or change the title of an existing one. A store error ends
// the call at once, with no undoing of drafts already written. A later run finds those by their
// ids and goes on from there.
recipe_draft::DraftResult<json::Value> handle_legacy_migration(
    const json::Value& params, zov_store::ZovStore& library, const std::filesystem::path& managed_root,
    recipe_draft::RecipeDraftStore& drafts, const std::optional<std::filesystem::path>& recipe_folder) {
  namespace detail = detail_legacy_recipe_documents;
  if (!detail::is_schema_only_params(params)) return Err(std::string(recipe_draft::kInvalidParams));
  if (!recipe_folder) return Err(std::string("unavailable"));
  KIV_TRY(auto documents, read_legacy_recipe_documents(*recipe_folder, library, managed_root));
  std::uint64_t migrated = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t unresolved_only = 0;
  std::uint64_t failed = 0;
  json::Value items = json::Value::array();
  for (const auto& document : documents) {
    std::string status;
    std::optional<std::uint64_t> draft_revision;
    std::uint64_t migrated_selections = 0;
    if (!document.parseable) {
      status = "failed";
    } else {
      KIV_TRY(auto existing, find_existing_draft(drafts, document.target_draft_id));
      const auto selection_count = static_cast<std::uint64_t>(document.selections.size());
      // An existing draft is considered before the empty case, so a document without selections is
      // "unchanged" if its draft exists and "unresolved_only" if not.
      if (existing) {
        json::Value missing = json::Value::array();
        for (const auto& selection : document.selections) {
          // Compared by selection key and not by whole object, so a different display name alone
          // need not count as missing.
          if (!existing->selection_keys.contains(warehouse::selection_key_of(selection))) missing.push_back(selection);
        }
        // Counts the document's selections that the draft holds afterwards, not those added now:
        // with 5 selections of which 2 were missing, the status is "updated" and the count 5.
        migrated_selections = selection_count;
        if (missing.empty()) {
          status = "unchanged";
          draft_revision = existing->revision;
        } else {
          json::Value add = json::Value::object();
          add["schemaVersion"] = "0.1";
          add["draftId"] = document.target_draft_id;
          // The revision just read is sent as the base, tying the addition to the state in which
          // the missing selections were determined.
          add["baseRevision"] = existing->revision;
          add["selections"] = std::move(missing);
          KIV_TRY(auto answer, recipe_draft::handle_recipe_draft_request(drafts, "recipeDraft.addSelection", add));
          status = "updated";
          draft_revision = answer["revision"].get<std::uint64_t>();
        }
      } else if (document.selections.empty()) {
        status = "unresolved_only";
      } else {
        json::Value save = json::Value::object();
        save["schemaVersion"] = "0.1";
        save["draftId"] = document.target_draft_id;
        save["title"] = document.title;
        // Base revision 0 stands for a draft not stored yet, which the lookup above has just
        // established.
        save["baseRevision"] = std::uint64_t{0};
        save["selections"] = detail::json_array_of(document.selections);
        KIV_TRY(auto answer, recipe_draft::handle_recipe_draft_request(drafts, "recipeDraft.save", save));
        status = "created";
        draft_revision = answer["revision"].get<std::uint64_t>();
        migrated_selections = selection_count;
      }
    }
    // Each document ends with exactly one of the five statuses, so the four counters add up to
    // "totalDocuments". They count documents, not selections.
    if (status == "created" || status == "updated") ++migrated;
    if (status == "unchanged") ++unchanged;
    if (status == "unresolved_only") ++unresolved_only;
    if (status == "failed") ++failed;
    json::Value item = json::Value::object();
    item["recipeId"] = document.recipe_id;
    item["targetDraftId"] = document.target_draft_id;
    item["status"] = status;
    item["draftRevision"] = detail::optional_number(draft_revision);
    item["migratedSelections"] = migrated_selections;
    item["unresolvedAssets"] = detail::json_array_of(document.unresolved_assets);
    item["hasGraphSettings"] = document.has_graph_settings;
    items.push_back(std::move(item));
  }
  json::Value out = json::Value::object();
  out["schemaVersion"] = "0.1";
  out["totalDocuments"] = static_cast<std::uint64_t>(documents.size());
  out["migratedCount"] = migrated;
  out["unchangedCount"] = unchanged;
  out["unresolvedOnlyCount"] = unresolved_only;
  out["failedCount"] = failed;
  out["items"] = std::move(items);
  return out;
}

}  // namespace kiv::acquisition::draft_materials
