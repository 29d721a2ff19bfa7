// The adapter's Recipe material lookups: finding the exact packages a
// Recipe names among the local package inputs (supply and plan), a catalog
// product's availability, the products of the library items that hold a
// material, and the digest of one input's package.
//
// The library is only read. Package digests of the plan come through the
// material hash cache; the supply check and `hash_local_input_package` hash
// the package in full. Store failures become library_failed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/production_source.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"

namespace kiv::provider_host {

class YoxProductionAdapter;

inline constexpr std::size_t kMaxAvailabilityCodePoints = 240;

// The last "/"-separated component of an input's name (the supply check's
// package file name).
std::string_view package_file_name_of(std::string_view name);
// The last component when "/" and "\" both separate (the plan's).
std::string_view package_file_name_of_any_separator(std::string_view name);
// The numbers of the input's "booth:" product ids, in order.
std::vector<std::string> product_numbers_of(const std::vector<std::string>& product_ids);
// The catalog's availability text when it may be shown: not blank, at most
// 240 code points, no control character.
std::optional<std::string> usable_availability_text(const std::optional<std::string>& raw);

// Material id -> the source id of the first input that holds its exact
// package; recipe_material_missing names the packages none holds.
Result<orchestrator::TextMap, orchestrator::AppErrorV1> supply_recipe_materials(
    YoxProductionAdapter& adapter, const std::vector<orchestrator::RecipeMaterial>& materials);

// The Recipe resolver's resolutions of the Recipe's materials among the
// relevant inputs and the held products.
Result<std::vector<orchestrator::RecipeMaterialResolution>, orchestrator::AppErrorV1> plan_recipe_materials(
    YoxProductionAdapter& adapter, const orchestrator::ProductionRecipe& recipe, const orchestrator::TextMap& choices);

Result<std::optional<std::string>, orchestrator::AppErrorV1> read_catalog_product_availability(
    YoxProductionAdapter& adapter, std::string_view product_number);

Result<std::map<std::string, std::vector<std::string>>, orchestrator::AppErrorV1> find_recipe_material_products(
    YoxProductionAdapter& adapter, const std::vector<orchestrator::RecipeMaterial>& materials,
    const std::map<std::string, std::vector<std::string>>& source_ids);

// The package digest (64 lower-case hex digits) of the input `source_id`;
// none when no input has that id (nothing is hashed then).
Result<std::optional<std::string>, orchestrator::AppErrorV1> hash_local_input_package(YoxProductionAdapter& adapter,
                                                                                     std::string_view source_id);

}  // namespace kiv::provider_host
