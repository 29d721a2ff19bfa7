/*
 * Matches the packages a Recipe names against the local package inputs and the library's own
 * records. The functions that read library records first obtain the adapter's library reads and
 * end with operation_unavailable when there are none. Digests recorded by the library only pick
 * out inputs worth a closer look; supply and plan take the digest that counts from the package
 * itself. A store or hashing error ends the call at once, so a caller gets either a whole result
 * or an error.
 */
#include "provider-host/yox_production_adapter/recipe_material_supply.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "common/unicode.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/recipes/recipe_filters.hpp"
#include "provider-host/yox_production_adapter/library_reads.hpp"
#include "provider-host/yox_production_adapter/material_digests.hpp"
#include "provider-host/yox_production_adapter/package_cache.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"
#include "provider-host/yox_production_adapter/record_lookups.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"

namespace kiv::provider_host {

using orchestrator::AppErrorV1;
using orchestrator::new_yox_production_error;
using orchestrator::ProductionSource;
using orchestrator::RecipeMaterial;

namespace detail_recipe_material_supply {

constexpr std::string_view kBoothPrefix = "booth:";

AppErrorV1 library_failed(const zov_store::ZovStoreError& error) {
  return orchestrator::yox_production_error_from_library_error(error.to_string());
}

AppErrorV1 unavailable(std::string_view operation) {
  return new_yox_production_error("operation_unavailable",
                                  std::string(operation) + " is not available in this build.");
}

// A successful result never holds null, so callers dereference the pointer without a test of their
// own.
Result<const LibraryReads*, AppErrorV1> library_of(const YoxProductionAdapter& adapter, std::string_view operation) {
  if (const LibraryReads* library = adapter.library()) return library;
  return Err(unavailable(operation));
}

// Copy id -> the copy's artifact digest without its "sha256:" prefixes, for
// every item that holds an input.
using LibraryDigests = std::map<std::string, std::string>;

// The item ids go through a set first, so several inputs of one item cause a single copy listing.
// The map covers every copy of those items, and may therefore hold copies that are not inputs
// themselves.
Result<LibraryDigests, AppErrorV1> library_digest_map(const LibraryReads& library,
                                                     const std::vector<ProductionSource>& inputs) {
  std::set<std::string> items;
  for (const ProductionSource& input : inputs) items.insert(input.item_id);
  LibraryDigests digests;
  for (const std::string& item : items) {
    auto copies = library.list_warehouse_item_copies(item);
    if (!copies) return Err(library_failed(copies.error()));
    for (const zov_store::ArtifactCopy& copy : *copies) {
      // Stripped so that the text compares directly with a material's bare digest: "sha256:ab12"
      // is stored as "ab12".
      digests[copy.copy_id] = std::string(orchestrator::strip_all_digest_prefixes(copy.artifact_sha256));
    }
  }
  return digests;
}

// Null when no listed copy has this id. An id with an entry suffix differs from its copy's key, so
// the copy's digest is not found through it. The pointer leads into `digests` and is valid only
// while that map lives.
const std::string* library_digest_of(const LibraryDigests& digests, const std::string& source_id) {
  auto it = digests.find(source_id);
  return it == digests.end() ? nullptr : &it->second;
}

// The digest of the package of `input`, hashed in full (an embedded package
// through the package cache).
Result<std::string, AppErrorV1> hash_package_in_full(const YoxProductionAdapter& adapter,
                                                     const ProductionSource& input) {
  KIV_TRY(const CachedPackage package, cache_embedded_unity_package(adapter.data_folder(), input));
  auto digest = unity_bridge::sha256_file_hex(package.path);
  // A failed read of the package file becomes source_unreadable, while an error from the package
  // cache step above keeps its own code.
  if (!digest) return Err(new_yox_production_error("source_unreadable", digest.error().to_string()));
  return std::string(orchestrator::strip_one_digest_prefix(*digest));
}

// Whether a copy is the one a chosen source id names: the copy itself, or
// an entry of it (the copy id, "-" and 24 more characters).
bool source_names_copy(std::string_view source_id, std::string_view copy_id) {
  if (source_id == copy_id) return true;
  // 25 is the "-" plus the 24 characters after it: for a copy id of 8 characters the source id
  // must have 33, with "-" at index 8. The size test comes first, so that index is in range. The
  // separator test rejects a longer id that merely begins with the same characters.
  return source_id.size() == copy_id.size() + 25 && source_id.starts_with(copy_id) &&
         source_id[copy_id.size()] == '-';
}

}  // namespace detail_recipe_material_supply

// "a/b.unitypackage" gives "b.unitypackage", a name without "/" comes back whole, and one that
// ends in "/" gives an empty view. The result points into the caller's text.
std::string_view package_file_name_of(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Differs from the function above for a name such as "a\b.unitypackage", which gives
// "b.unitypackage" here and stays whole there.
std::string_view package_file_name_of_any_separator(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// "booth:123" becomes "123"; ids with another prefix are dropped and duplicates are kept.
std::vector<std::string> product_numbers_of(const std::vector<std::string>& product_ids) {
  std::vector<std::string> numbers;
  for (const std::string& id : product_ids) {
    if (id.starts_with(detail_recipe_material_supply::kBoothPrefix)) {
      numbers.push_back(id.substr(detail_recipe_material_supply::kBoothPrefix.size()));
    }
  }
  return numbers;
}

std::optional<std::string> usable_availability_text(const std::optional<std::string>& raw) {
  // Trimming serves only this blank test. The text is returned untrimmed, so surrounding white
  // space counts towards the limit below.
  if (!raw || common::trim_white_space(*raw).empty()) return std::nullopt;
  if (common::code_point_count(*raw) > kMaxAvailabilityCodePoints || common::contains_control(*raw)) {
    return std::nullopt;
  }
  return raw;
}

// Walks the inputs in list order for each material; the first one whose full hash equals the
// material's digest wins, and later inputs are not hashed for it.
Result<orchestrator::TextMap, AppErrorV1> supply_recipe_materials(YoxProductionAdapter& adapter,
                                                                 const std::vector<RecipeMaterial>& materials) {
  using namespace detail_recipe_material_supply;
  KIV_TRY(const LibraryReads* library, library_of(adapter, "supply_recipe_materials"));
  KIV_TRY(const std::vector<ProductionSource> inputs, adapter.list_local_package_inputs());
  KIV_TRY(const LibraryDigests digests, library_digest_map(*library, inputs));
  orchestrator::TextMap supplied;
  std::vector<std::string> missing;
  for (const RecipeMaterial& material : materials) {
    bool found = false;
    for (const ProductionSource& input : inputs) {
      const std::string* known = library_digest_of(digests, input.source_id);
      // Either sign only nominates an input for hashing. An embedded entry may also qualify by its
      // exact, case-sensitive file name, while any other input needs a matching library digest and
      // is otherwise skipped unread.
      const bool candidate = (known && *known == material.sha256) ||
                             (input.entry && package_file_name_of(input.name) == material.package_name);
      if (!candidate) continue;
      // An input that cannot be hashed ends the whole supply instead of counting as a mismatch.
      KIV_TRY(const std::string digest, hash_package_in_full(adapter, input));
      if (digest != material.sha256) continue;
      supplied[material.id] = input.source_id;
      found = true;
      break;
    }
    // The second test matters when a material id is listed more than once: a later occurrence
    // without a match is not reported if an earlier one was supplied, and the earlier source id
    // stays.
    if (!found && supplied.find(material.id) == supplied.end()) missing.push_back(material.package_name);
  }
  // Reported after the loop, so one error names all the missing packages instead of just the
  // first.
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    return Err(new_yox_production_error("recipe_material_missing",
                                        "Supply these exact original packages in the library, then retry: " + names));
  }
  return supplied;
}

// Unlike the supply check, this makes one pass over the inputs to collect candidates and leaves
// the choice among them to the Recipe resolver, so a material without a package is no error here.
Result<std::vector<orchestrator::RecipeMaterialResolution>, AppErrorV1> plan_recipe_materials(
    YoxProductionAdapter& adapter, const orchestrator::ProductionRecipe& recipe, const orchestrator::TextMap& choices) {
  using namespace detail_recipe_material_supply;
  KIV_TRY(const LibraryReads* library, library_of(adapter, "plan_recipe_materials"));
  const auto& recipes = adapter.services().recipes;
  if (!recipes) return Err(unavailable("plan_recipe_materials"));
  KIV_TRY(const std::vector<ProductionSource> inputs, adapter.list_local_package_inputs());
  KIV_TRY(const LibraryDigests digests, library_digest_map(*library, inputs));
  MaterialHashSnapshot snapshot = snapshot_material_hashes(adapter.material_hashes(), adapter.data_folder());

  std::vector<orchestrator::RecipeMaterialCandidate> candidates;
  for (const ProductionSource& input : inputs) {
    const std::string* known = library_digest_of(digests, input.source_id);
    const std::vector<std::string> numbers = product_numbers_of(input.product_ids);
    // An embedded entry is always a candidate. Another input needs a matching library digest or a
    // shared product number: one with "booth:123" is kept for a material with product id "123"
    // even if its library digest differs, so the resolver can see it.
    const bool relevant =
        input.entry || std::any_of(recipe.materials.begin(), recipe.materials.end(), [&](const RecipeMaterial& m) {
          if (known && *known == m.sha256) return true;
          return m.booth_product_id && std::find(numbers.begin(), numbers.end(), *m.booth_product_id) != numbers.end();
        });
    if (!relevant) continue;
    KIV_TRY(std::string digest, verify_material_source_hash(snapshot, adapter.data_folder(), input));
    candidates.push_back({input.source_id, std::string(package_file_name_of_any_separator(input.name)),
                          std::move(digest), numbers});
  }
  // An error return in the loop above leaves before this merge, so digests gathered in the
  // snapshot up to then are not saved.
  save_material_hashes(adapter.material_hashes(), adapter.data_folder(), snapshot);

  orchestrator::HeldProducts held;
  for (const RecipeMaterial& material : recipe.materials) {
    if (!material.booth_product_id) continue;
    const std::string key = std::string(kBoothPrefix) + *material.booth_product_id;
    auto types = library->list_product_library_types(key);
    if (!types) return Err(library_failed(types.error()));
    // A product without library types gets no key in `held`. One that has types but no
    // downloadables does get a key, with an empty list, so the resolver can tell the two apart.
    if (types->empty()) continue;
    auto downloadables = library->list_product_downloadables(key);
    if (!downloadables) return Err(library_failed(downloadables.error()));
    std::vector<orchestrator::HeldDownloadable> entries;
    for (const auto& [id, name] : *downloadables) entries.push_back({std::to_string(id), name});
    held[key] = std::move(entries);
  }
  return recipes->resolve_recipe_material_choices(recipe, candidates, held, choices);
}

// An unknown product and a text that may not be shown both give an empty optional; only a missing
// library or a store failure is an error.
Result<std::optional<std::string>, AppErrorV1> read_catalog_product_availability(YoxProductionAdapter& adapter,
                                                                                std::string_view product_number) {
  using namespace detail_recipe_material_supply;
  KIV_TRY(const LibraryReads* library, library_of(adapter, "read_catalog_product_availability"));
  auto products = library->list_all_catalog_products();
  if (!products) return Err(library_failed(products.error()));
  auto product = find_catalog_product_by_number(std::move(*products), product_number);
  if (!product) return std::optional<std::string>();
  return usable_availability_text(product->availability_raw);
}

Result<std::map<std::string, std::vector<std::string>>, AppErrorV1> find_recipe_material_products(
    YoxProductionAdapter& adapter, const std::vector<RecipeMaterial>& materials,
    const std::map<std::string, std::vector<std::string>>& source_ids) {
  using namespace detail_recipe_material_supply;
  KIV_TRY(const LibraryReads* library, library_of(adapter, "find_recipe_material_products"));
  auto items = library->list_warehouse_items_with_artifacts();
  if (!items) return Err(library_failed(items.error()));
  std::map<std::string, std::vector<std::string>> found;
  for (const zov_store::WarehouseEntryCard& item : *items) {
    auto copies = library->list_warehouse_item_copies(item.warehouse_item_id);
    if (!copies) return Err(library_failed(copies.error()));
    auto detail = library->read_warehouse_item_detail(item.warehouse_item_id);
    if (!detail) return Err(library_failed(detail.error()));
    if (!*detail) continue;  // the item vanished meanwhile
    std::optional<std::string> imported_product;
    // Only items of this kind have their entry metadata read; its product id later joins the ids
    // mapped to the artifact.
    if ((*detail)->kind == "imported_material") {
      auto metadata = library->read_library_entry_metadata(item.warehouse_item_id);
      if (!metadata) return Err(library_failed(metadata.error()));
      imported_product = metadata->product_id;
    }
    for (const RecipeMaterial& material : materials) {
      const auto chosen = source_ids.find(material.id);
      for (const zov_store::ArtifactCopy& copy : *copies) {
        if (copy.role != zov_store::CopyRole::Original) continue;
        bool holds = false;
        // Source ids chosen for the material are tried first. A material without any, or whose ids
        // do not name this copy, can still match by digest below.
        if (chosen != source_ids.end()) {
          holds = std::any_of(chosen->second.begin(), chosen->second.end(),
                              [&](const std::string& id) { return source_names_copy(id, copy.copy_id); });
        }
        if (!holds) holds = orchestrator::strip_all_digest_prefixes(copy.artifact_sha256) == material.sha256;
        if (!holds) continue;
        // Creates the material's list even if no number follows. A held material without product
        // numbers thus has an empty list, while one that no original copy holds is absent from the
        // result.
        std::vector<std::string>& numbers = found[material.id];
        std::vector<std::string> texts;
        for (const zov_store::WarehouseArtifactFact& artifact : (*detail)->artifacts) {
          // An item can have several artifacts, and only products mapped to this copy's artifact
          // count. Both digests come from store records and are compared as they stand, without
          // stripping.
          if (artifact.artifact_sha256 != copy.artifact_sha256) continue;
          texts.insert(texts.end(), artifact.mapped_product_ids.begin(), artifact.mapped_product_ids.end());
        }
        if (imported_product) texts.push_back(*imported_product);
        std::vector<std::string> candidates;
        for (const std::string& text : texts) {
          if (text.starts_with(kBoothPrefix)) candidates.push_back(text.substr(kBoothPrefix.size()));
        }
        orchestrator::retain_product_numbers(candidates);
        // Numbers are appended per matching copy and not compared with those already in the list,
        // so the same number can occur more than once.
        numbers.insert(numbers.end(), candidates.begin(), candidates.end());
      }
    }
  }
  return found;
}

Result<std::optional<std::string>, AppErrorV1> hash_local_input_package(YoxProductionAdapter& adapter,
                                                                       std::string_view source_id) {
  KIV_TRY(const std::vector<ProductionSource> inputs, adapter.list_local_package_inputs());
  const auto input = std::find_if(inputs.begin(), inputs.end(),
                                  [&](const ProductionSource& candidate) { return candidate.source_id == source_id; });
  if (input == inputs.end()) return std::optional<std::string>();
  KIV_TRY(std::string digest, detail_recipe_material_supply::hash_package_in_full(adapter, *input));
  return std::optional<std::string>(std::move(digest));
}

}  // namespace kiv::provider_host
