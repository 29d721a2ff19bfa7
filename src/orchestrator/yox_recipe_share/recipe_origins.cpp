/*
 * Keeps a JSON record for a saved Recipe that says which sources its materials came from, and ties
 * it to the Recipe's content by digest. Saving from a line and importing a share write the record;
 * sharing and loading use it only while the digest still matches. A rename changes the content and
 * so takes two steps: the new digest is first noted as pending, then promoted once the retitled
 * Recipe is stored. Between the two steps both digests are accepted.
 */
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"

#include <utility>

#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "orchestrator/yox_recipe_share/share_text.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

namespace detail_recipe_origins {

// Origin records are small; anything larger is not one.
constexpr std::uint64_t kMaxOriginFileBytes = 16u * 1024u * 1024u;
constexpr std::string_view kDigestPrefix = "sha256:";

AppErrorV1 reinspect(std::string_view detail) {
  return yox_production_error_from_str("recipe_reinspect_for_share", detail);
}

// The record's text, none when there is no regular file, or the failure.
Result<std::optional<std::string>, common::FsError> read_origin_text(const fs::path& path) {
  auto bytes = common::read_file_bounded(path, kMaxOriginFileBytes);
  if (bytes) return std::optional<std::string>(std::move(bytes).value());
  // A missing file, a non-regular file and a symbolic link all count as no record. Any other error
  // is passed on, so a failed read isn't mistaken for absence.
  switch (bytes.error().kind) {
    case common::FsErrorKind::NotFound:
    case common::FsErrorKind::NotRegularFile:
    case common::FsErrorKind::SymbolicLink:
      return std::optional<std::string>();
    default:
      return Err(std::move(bytes).error());
  }
}

// The parsed record of a present file, none without one.
Result<std::optional<RecipeOrigin>, AppErrorV1> load_origin(const fs::path& data_folder, std::string_view recipe_id) {
  auto text = read_origin_text(recipe_origin_file_path(data_folder, recipe_id));
  if (!text) return Err(new_recipe_store_failed_error(text.error()));
  if (!*text) return std::optional<RecipeOrigin>();
  auto origin = read_recipe_origin_json(**text);
  // A record that is present but can't be parsed is an error here, whereas the rename steps below
  // skip such a record.
  if (!origin) return Err(recipe_store_failed_from_json_error(std::move(origin).error()));
  return std::optional<RecipeOrigin>(std::move(origin).value());
}

// Returns a view into the argument, which must outlive it. A digest without the prefix comes back
// unchanged.
std::string_view without_digest_prefix(std::string_view digest) {
  if (digest.starts_with(kDigestPrefix)) digest.remove_prefix(kDigestPrefix.size());
  return digest;
}

bool line_observed_used_sources(const ProductionRun& line) {
  if (!line.result.is_object()) return false;
  auto facts = line.result.find("facts");
  if (facts == line.result.end() || !facts->is_object()) return false;
  auto used = facts->find("usedSourceIds");
  // An empty array is enough: it shows that the line looked for used sources, even if it found
  // none.
  return used != facts->end() && used->is_array();
}

// Both values must be integers. The library keeps signed and unsigned integers as separate types,
// so a signed 5 and an unsigned 5 have to be compared by value.
bool integers_equal(const json::Value& a, const json::Value& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (a.is_number_unsigned() || b.is_number_unsigned()) {
    // One side is a negative integer; the unsigned side is never negative.
    const json::Value& negative = a.is_number_unsigned() ? b : a;
    // Without this test, -1 read as unsigned would equal 18446744073709551615.
    if (negative.get<std::int64_t>() < 0) return false;
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  return a.get<std::int64_t>() == b.get<std::int64_t>();
}

}  // namespace detail_recipe_origins

bool json_equal_by_kind(const json::Value& a, const json::Value& b) {
  using namespace detail_recipe_origins;
  if (a.is_number_integer() && b.is_number_integer()) return integers_equal(a, b);
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  // Reached by numbers only when the kinds are mixed, so 1 and 1.0 are unequal. It must precede
  // the type comparison, which would also separate signed from unsigned integers.
  if (a.is_number() || b.is_number()) return false;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal_by_kind(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // Equal sizes, with each key of `a` found in `b`, mean the same set of keys; their order plays
    // no part.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal_by_kind(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

fs::path recipe_origin_file_path(const fs::path& data_folder, std::string_view recipe_id) {
  return data_folder / kRecipeOriginsFolder / (std::string(recipe_id) + ".json");
}

Result<void, AppErrorV1> write_recipe_origin_record(const fs::path& data_folder, std::string_view recipe_id,
                                                    const RecipeOrigin& origin) {
  const std::string text = json::to_pretty(origin);
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  // The first record written also creates the origins folder.
  options.create_parent_directories = true;
  auto written = common::write_file_atomic(recipe_origin_file_path(data_folder, recipe_id), text, options);
  if (!written) return Err(new_recipe_store_failed_error(written.error()));
  return ok;
}

// With digest A and pending digest B, content A or B is accepted and C is not. That keeps the
// record usable if a rename stops halfway.
bool recipe_origin_counts_for(const RecipeOrigin& origin, std::string_view digest) {
  return origin.recipe_digest == digest || (origin.pending_rename_digest && *origin.pending_rename_digest == digest);
}

Result<RecipeOrigin, AppErrorV1> load_recipe_origin_for_share(const fs::path& data_folder,
                                                              const ProductionRecipe& recipe) {
  using namespace detail_recipe_origins;
  KIV_TRY(auto origin, load_origin(data_folder, recipe.recipe_id));
  if (!origin) {
    return Err(reinspect(
        "Reinspect the source project and save this Recipe again to establish its referenced materials."));
  }
  const std::string digest = compute_recipe_digest(recipe);
  // Two things are required: the record belongs to this exact content, and it says something about
  // sources, either observed in a line or received with a share.
  if (!recipe_origin_counts_for(*origin, digest) ||
      (!origin->references_observed && origin->received_sources.empty())) {
    return Err(reinspect("Reinspect the source project and save this Recipe again before sharing."));
  }
  // The match may have been through the pending digest, so the returned copy is set to the current
  // one. The file isn't changed.
  origin->recipe_digest = digest;
  return std::move(*origin);
}

Result<ProductionRecipe, AppErrorV1> load_recipe_with_origin(const fs::path& data_folder,
                                                             std::string_view recipe_id) {
  using namespace detail_recipe_origins;
  KIV_TRY(LoadedSavedRecipe loaded, load_saved_recipe(data_folder, recipe_id));
  ProductionRecipe recipe = std::move(loaded.recipe);
  KIV_TRY(auto origin, load_origin(data_folder, recipe_id));
  // A record for other content is ignored, and the Recipe loads without the product ids it could
  // have supplied.
  if (origin && recipe_origin_counts_for(*origin, compute_recipe_digest(recipe))) {
    for (RecipeMaterial& material : recipe.materials) {
      // The Recipe's own product id takes precedence over the received one.
      if (material.booth_product_id) continue;
      auto received = origin->received_sources.find(material.id);
      if (received != origin->received_sources.end()) material.booth_product_id = received->second;
    }
  }
  // Has to come after the fill above, because a Recipe in this format must leave here without
  // product ids.
  if (recipe.format_version == "0.4") {
    for (RecipeMaterial& material : recipe.materials) material.booth_product_id.reset();
  }
  return recipe;
}

Result<void, AppErrorV1> record_saved_recipe_origin(const fs::path& data_folder, const ProductionRun& line,
                                                    const ProductionRecipe& recipe) {
  using namespace detail_recipe_origins;
  // Built from nothing, so saving replaces any earlier record along with its received sources and
  // pending digest.
  RecipeOrigin origin;
  origin.references_observed = line_observed_used_sources(line);
  for (const RecipeMaterial& material : recipe.materials) {
    // Indexing creates the entry, so a material that matches no source is still listed, with no
    // inputs. Several sources with the same digest are all added.
    std::vector<std::string>& inputs = origin.inputs[material.id];
    for (const PreparedSource& source : line.sources) {
      if (without_digest_prefix(source.sha256) == material.sha256) inputs.push_back(source.source_id);
    }
  }
  origin.recipe_digest = compute_recipe_digest(recipe);
  return write_recipe_origin_record(data_folder, recipe.recipe_id, origin);
}

Result<StoredRecipeDocument, AppErrorV1> import_shared_recipe(const ProductionService& service,
                                                              std::string_view text) {
  using namespace detail_recipe_origins;
  KIV_TRY(SharedRecipe shared, read_recipe_share_text(text));
  const std::string share_digest = compute_shared_recipe_digest(shared);
  ProductionRecipe recipe = shared.recipe;
  // The id comes from the digest of the shared content, so importing the same share again leads to
  // the same stored Recipe.
  recipe.recipe_id = std::string(kSharedRecipeIdPrefix) + std::string(without_digest_prefix(share_digest));
  KIV_TRY_VOID(validate_production_recipe(recipe));
  const json::Value value = json::to_value(recipe);

  const StoredRecipeStore store = saved_recipe_store(service);
  auto existing = read_stored_recipe_document(store, recipe.recipe_id);
  if (!existing) return Err(recipe_store_failed_from_store_error(existing.error()));
  if (*existing) {
    // Comparing by kind means a number read back as another integer type doesn't look like a
    // change.
    if (!json_equal_by_kind((*existing)->recipe, value)) {
      return Err(yox_production_error_from_str(
          "recipe_import_conflict", "An existing imported Recipe has changed. Keep it and import a revised declaration."));
    }
    // Importing again succeeds only if the existing Recipe still has an origin record fit for
    // sharing.
    KIV_TRY_VOID(load_recipe_origin_for_share(service.data_folder(), recipe));
    return std::move(**existing);
  }

  RecipeOrigin origin;
  origin.recipe_digest = compute_recipe_digest(recipe);
  for (const auto& [material_id, statement] : shared.sources) {
    if (const auto* plain = std::get_if<std::string>(&statement.form)) {
      origin.received_sources[material_id] = *plain;
    } else {
      origin.received_sources[material_id] = std::get<BoothRecipeSource>(statement.form).booth_product_id;
    }
  }
  origin.received_statements = shared.sources;
  // The record is written before the Recipe. If the save then fails, the next import finds no
  // Recipe and simply overwrites the record. In the opposite order, a failure could leave a Recipe
  // without a record, which the check above would refuse on every later import.
  KIV_TRY_VOID(write_recipe_origin_record(service.data_folder(), recipe.recipe_id, origin));
  auto saved = save_stored_recipe_document(store, recipe.recipe_id, value, 0);
  if (!saved) return Err(recipe_store_failed_from_store_error(saved.error()));
  return std::move(saved).value();
}

// First step of a rename, to be run before the retitled Recipe is stored. It reads the record and
// also writes it back with the new digest as pending.
Result<void, AppErrorV1> read_recipe_origin_record(const fs::path& data_folder, const ProductionRecipe& stored,
                                                   const ProductionRecipe& retitled) {
  using namespace detail_recipe_origins;
  auto text = read_origin_text(recipe_origin_file_path(data_folder, stored.recipe_id));
  if (!text) return Err(new_recipe_store_failed_error(text.error()));
  if (!*text) return ok;
  auto origin = read_recipe_origin_json(**text);
  // An unreadable record, or below one for other content, is left alone and doesn't stop the
  // rename.
  if (!origin) return ok;
  const std::string stored_digest = compute_recipe_digest(stored);
  if (!recipe_origin_counts_for(*origin, stored_digest)) return ok;
  // The stored content becomes the record's digest: after an earlier
  // rename whose last step never ran it is the pending one, and only it
  // still matches the Recipe should this rename's write fail.
  origin->recipe_digest = stored_digest;
  // Renaming content A to B leaves digest A with B pending; the finishing step turns that into
  // digest B with nothing pending.
  origin->pending_rename_digest = compute_recipe_digest(retitled);
  return write_recipe_origin_record(data_folder, stored.recipe_id, *origin);
}

// Second step, to be run after the retitled Recipe is stored. It reports no failure, because a
// record left with its pending digest still counts for the new content.
void finish_recipe_origin_rename(const fs::path& data_folder, const ProductionRecipe& retitled) {
  using namespace detail_recipe_origins;
  auto text = read_origin_text(recipe_origin_file_path(data_folder, retitled.recipe_id));
  if (!text || !*text) return;
  auto origin = read_recipe_origin_json(**text);
  if (!origin) return;
  const std::string digest = compute_recipe_digest(retitled);
  // Promotes only the digest the first step announced; if none is pending, or another one is, the
  // record stays as it is.
  if (!origin->pending_rename_digest || *origin->pending_rename_digest != digest) return;
  origin->recipe_digest = digest;
  origin->pending_rename_digest.reset();
  (void)write_recipe_origin_record(data_folder, retitled.recipe_id, *origin);
}

}  // namespace kiv::orchestrator
